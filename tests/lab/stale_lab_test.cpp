// The sweep of namespaces left by killed lab runs, against a run that lives
// in another pid namespace: its pid means nothing here, only its lock shows
// whether it lives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "lab_fixture.h"

namespace lab {
namespace {

bool listed(const std::string& name) {
  const std::string list = runToEnd({"ip", "netns", "list"}).out;
  return list.starts_with(name + " ") || list.starts_with(name + "\n") ||
         list.find("\n" + name + " ") != std::string::npos ||
         list.find("\n" + name + "\n") != std::string::npos;
}

// Deleted whatever happens.
struct NamespaceName {
  std::string name;
  ~NamespaceName() { runToEnd({"ip", "netns", "delete", name}); }
};

TEST_F(LabTest, TheSweepSparesTheLabsOfRunsThatLive) {
  // No pid here or anywhere: above the largest pid_max.
  const std::string owner = "4194305" + std::to_string(::getpid());
  const std::string lock = std::string(kOwnersDir) + "/" + owner + ".lock";
  const NamespaceName ns{kNamespacePrefix + owner + "-1-client"};
  auto run = std::make_unique<Process>(
      "",
      std::vector<std::string>{"unshare", "--pid", "--fork", "--kill-child", "flock", lock, "sh",
                               "-c", "echo locked >&2; exec sleep 60"},
      environmentWithout({}));
  ASSERT_TRUE(run->waitForErr("locked", 5s)) << run->err();
  runOrThrow({"ip", "netns", "add", ns.name});

  removeStaleRuns();
  EXPECT_TRUE(listed(ns.name)) << "a live run's namespace was removed";

  // Killed: the lock goes with its last holder, a moment after.
  run.reset();
  for (int tries = 0; tries < 50 && listed(ns.name); ++tries) {
    std::this_thread::sleep_for(100ms);
    removeStaleRuns();
  }
  EXPECT_FALSE(listed(ns.name)) << "a killed run's namespace was left";
  EXPECT_FALSE(std::filesystem::exists(lock));
}

}  // namespace
}  // namespace lab

// The impaired link itself: each direction harmed as set, and nothing of it
// left behind, neither by a lab that ends nor by one whose owner died.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>

#include "lab_fixture.h"

namespace lab {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kPort = 7000;

// A UDP socket bound in a namespace, used from the test's thread.
class NamespaceSocket {
 public:
  NamespaceSocket(const Namespace& ns, const char* address)
      : fd_(ns.run([address] {
          const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
          const sockaddr_in local = endpoint(address);
          if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
            ::close(fd);
            return -1;
          }
          return fd;
        })) {}
  ~NamespaceSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  NamespaceSocket(const NamespaceSocket&) = delete;
  NamespaceSocket& operator=(const NamespaceSocket&) = delete;

  bool valid() const noexcept { return fd_ >= 0; }

  void send(const char* address) const {
    const sockaddr_in to = endpoint(address);
    ASSERT_EQ(::sendto(fd_, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to), 1)
        << errno;
  }

  // When each datagram came, until none has come for quiet.
  std::vector<Clock::time_point> arrivals(std::chrono::milliseconds quiet) const {
    std::vector<Clock::time_point> times;
    pollfd readable{fd_, POLLIN, 0};
    char byte;
    while (::poll(&readable, 1, static_cast<int>(quiet.count())) > 0) {
      if (::recv(fd_, &byte, 1, 0) >= 0) times.push_back(Clock::now());
    }
    return times;
  }

 private:
  static sockaddr_in endpoint(const char* address) {
    sockaddr_in result{};
    result.sin_family = AF_INET;
    result.sin_port = htons(kPort);
    ::inet_pton(AF_INET, address, &result.sin_addr);
    return result;
  }

  int fd_;
};

// Upstream delayed, downstream lost: a direction swapped in wirefilter's
// terms shows as datagrams on time one way or arriving the other.
TEST_F(ImpairedLabTest, EachDirectionIsHarmedAsSet) {
  constexpr int kDelayMs = 300;
  constexpr int kDatagrams = 5;
  const Lab lab(
      {}, LinkImpairment{.upstream = {.delayMs = kDelayMs}, .downstream = {.lossPercent = 100}});
  const NamespaceSocket router(lab.router(), "192.0.2.1");
  const NamespaceSocket server(lab.server(), kServerHost);
  ASSERT_TRUE(router.valid() && server.valid());

  const Clock::time_point sent = Clock::now();
  for (int i = 0; i < kDatagrams; ++i) {
    router.send(kServerHost);
    server.send("192.0.2.1");
  }
  const auto upstream = server.arrivals(1000ms);
  ASSERT_EQ(upstream.size(), static_cast<std::size_t>(kDatagrams));
  // wirefilter keeps time in whole milliseconds.
  EXPECT_GE(upstream.front() - sent, std::chrono::milliseconds(kDelayMs - 1));
  EXPECT_TRUE(router.arrivals(100ms).empty());
}

// The programs end with the lab, and their directory, and anything else of
// the lab's name beside it, go with them.
TEST_F(ImpairedLabTest, TheLinkLeavesNothingBehind) {
  std::filesystem::path directory;
  std::vector<pid_t> programs;
  {
    const Lab lab({}, bothWays({.delayMs = 10}));
    ASSERT_NE(lab.link(), nullptr);
    directory = lab.link()->directory();
    programs = linkProcesses(directory);
    ASSERT_EQ(programs.size(), 2u) << "the hub and wirefilter";
  }
  EXPECT_FALSE(std::filesystem::exists(directory));
  const std::string lab = directory.stem().string() + ".";
  for (const auto& entry : std::filesystem::directory_iterator(directory.parent_path())) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(lab)) << entry.path();
  }
  for (const pid_t pid : programs) {
    EXPECT_TRUE(::kill(pid, 0) != 0 && errno == ESRCH) << "pid " << pid << " is still there";
  }
}

// The directory of a link that the run owner made, as a lab names it.
std::filesystem::path linkOf(const std::filesystem::path& base, const std::string& owner) {
  return base / (kNamespacePrefix + owner + "-1.link");
}

// A hub of a link's own in directory, standing for what a lab left.
std::unique_ptr<Process> hubIn(const std::filesystem::path& directory) {
  std::filesystem::create_directories(directory);
  auto hub = std::make_unique<Process>(
      "", std::vector<std::string>{"vde_switch", "--hub", "--sock", (directory / "hub").string()},
      environmentWithout({}), Process::Input::kHeldOpen);
  const auto deadline = Clock::now() + 5s;
  while (linkProcesses(directory).empty() && Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  return hub;
}

// A directory of the test's own under the test temporary directory, named
// for this process, removed at the end.
struct Scratch {
  explicit Scratch(const std::string& name)
      : path(std::filesystem::path(testing::TempDir()) / (name + std::to_string(::getpid()))) {
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~Scratch() { std::filesystem::remove_all(path); }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  std::filesystem::path path;
};

// The sweep reads the arguments of every process on the machine, and any of
// them may exit while it reads: a read that fails (ESRCH then; EISDIR here,
// for a cmdline that is a directory) skips the process, never throws.
TEST(LinkSweep, SkipsAProcessWhoseArgumentsCannotBeRead) {
  const Scratch entry("proc-entry-");
  std::filesystem::create_directories(entry.path / "cmdline");
  std::vector<std::string> arguments{"not read"};
  EXPECT_NO_THROW(arguments = argumentsOf(entry.path));
  EXPECT_TRUE(arguments.empty());
  EXPECT_TRUE(argumentsOf(entry.path / "gone").empty()) << "a process already gone";
  const std::vector<std::string> own = argumentsOf("/proc/self");
  ASSERT_FALSE(own.empty());
  EXPECT_EQ(std::filesystem::path(own[0]).filename(),
            std::filesystem::read_symlink("/proc/self/exe").filename());
}

// The sweep goes by the run's lock: one nobody holds is a dead owner's,
// whatever its name says, and one held is a live run's, in whatever pid
// namespace.
TEST_F(ImpairedLabTest, TheSweepTakesWhatNoLockHoldsAndLeavesTheRest) {
  const Scratch scratch("links-");
  const std::filesystem::path& base = scratch.path;

  // A live run holds its lock (here this process, on a file description of
  // its own, which the sweep's is not).
  struct Held {
    int fd;
    ~Held() { ::close(fd); }
  } const live{::open((base / "live.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600)};
  ASSERT_EQ(::flock(live.fd, LOCK_EX), 0) << errno;
  const auto liveHub = hubIn(linkOf(base, "live"));
  // Left by a dead owner: the lock file is there, and no one holds it.
  const auto deadHub = hubIn(linkOf(base, "dead"));
  ::close(::open((base / "dead.lock").c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600));
  ASSERT_EQ(linkProcesses(linkOf(base, "live")).size(), 1u);
  ASSERT_EQ(linkProcesses(linkOf(base, "dead")).size(), 1u);

  removeStaleRuns(base);
  EXPECT_TRUE(linkProcesses(linkOf(base, "dead")).empty()) << "the dead lab's hub runs on";
  EXPECT_FALSE(std::filesystem::exists(linkOf(base, "dead")));
  EXPECT_FALSE(std::filesystem::exists(base / "dead.lock"));
  EXPECT_EQ(linkProcesses(linkOf(base, "live")).size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(linkOf(base, "live")));
  EXPECT_TRUE(std::filesystem::exists(base / "live.lock"));
}

}  // namespace
}  // namespace lab

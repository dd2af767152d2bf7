// The built window in the client's namespace, on a private X server, against
// the real responder beyond the NAT.
#include <gtest/gtest.h>

#include <regex>

#include "lab_fixture.h"
#include "x_session.h"

namespace lab {
namespace {

TEST_F(LabTest, TheWindowBehindTheNatShowsTheRoutersOutsideAddress) {
  const Lab lab;
  const auto responder = startResponder(lab);
  const e2e::XSession x;
  ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
  // The window reaches the X server through its socket file, which is the
  // same in every network namespace.
  auto env = environmentWithout({"DISPLAY", "QT_QPA_PLATFORM"});
  env.push_back("DISPLAY=" + x.display());
  const Process program(lab.client().name(), {LAB_WINDOW_PATH}, env);
  ASSERT_TRUE(program.started());
  const std::string window = x.waitForWindow("^Form1$");
  ASSERT_FALSE(window.empty()) << "no window \"Form1\"";

  // Press Button1, then copy memo1 whole.
  ASSERT_TRUE(x.run({"xdotool", "mousemove", "--window", window, "333", "28", "click", "1"}));
  ASSERT_TRUE(x.run({"xdotool", "windowfocus", window}));
  ASSERT_TRUE(x.run({"xdotool", "key", "--delay", "50", "Tab", "ctrl+a", "ctrl+c"}));
  const std::regex oneReply(R"(OK 192\.0\.2\.1:[1-9][0-9]*\n)");
  const std::string memo = x.clipboardOnceItMatches(oneReply);
  EXPECT_TRUE(std::regex_match(memo, oneReply)) << memo;
}

}  // namespace
}  // namespace lab

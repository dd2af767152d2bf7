// The built window across a delayed link: it waits one second for a reply.
// One that takes 600 ms shows at its own press; one that takes 1500 ms
// misses it, the empty line shows, and the reply shows at the next press.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "lab_fixture.h"
#include "x_session.h"

namespace lab {
namespace {

class DelayedWindowTest : public ImpairedLabTest {
 protected:
  // The window in the client's namespace, on a private X server; the link
  // delays each way by oneWayMs.
  void start(int oneWayMs) {
    lab_ = std::make_unique<Lab>(RouterSetup{}, bothWays({.delayMs = oneWayMs}));
    responder_ = startResponder(*lab_);
    x_ = std::make_unique<e2e::XSession>();
    ASSERT_FALSE(x_->display().empty()) << "Xvfb did not start";
    auto env = environmentWithout({"DISPLAY", "QT_QPA_PLATFORM"});
    env.push_back("DISPLAY=" + x_->display());
    program_ = std::make_unique<Process>(lab_->client().name(),
                                         std::vector<std::string>{LAB_WINDOW_PATH}, env);
    ASSERT_TRUE(program_->started());
    window_ = x_->waitForWindow("^Form1$");
    ASSERT_FALSE(window_.empty()) << "no window \"Form1\"";
  }

  // Presses Button1, then copies memo1 whole once the press is handled; the
  // memo once it matches expected.
  std::string pressAndCopy(const std::regex& expected) {
    const bool pressed =
        x_->run({"xdotool", "mousemove", "--window", window_, "333", "28", "click", "1"}) &&
        x_->run({"xdotool", "windowfocus", window_}) &&
        x_->run({"xdotool", "key", "--delay", "50", "Tab", "ctrl+a", "ctrl+c"});
    EXPECT_TRUE(pressed);
    return x_->clipboardOnceItMatches(expected);
  }

 private:
  // Ended in this order: the window, its X server, the responder, the lab.
  std::unique_ptr<Lab> lab_;
  std::unique_ptr<Process> responder_;
  std::unique_ptr<e2e::XSession> x_;
  std::unique_ptr<Process> program_;
  std::string window_;
};

TEST_F(DelayedWindowTest, AReplyAfter600MsShowsAtItsPress) {
  ASSERT_NO_FATAL_FAILURE(start(300));
  const std::regex oneReply(R"(OK 192\.0\.2\.1:[1-9][0-9]*\n)");
  const std::string memo = pressAndCopy(oneReply);
  EXPECT_TRUE(std::regex_match(memo, oneReply)) << memo;
}

TEST_F(DelayedWindowTest, AReplyAfter1500MsShowsAtTheNextPress) {
  ASSERT_NO_FATAL_FAILURE(start(750));
  const std::regex emptyLine("\n");
  const std::string first = pressAndCopy(emptyLine);
  ASSERT_TRUE(std::regex_match(first, emptyLine)) << first;
  // The first press's wait ended about a second after it; its reply comes
  // half a second later. Press once it is there.
  std::this_thread::sleep_for(1s);
  const std::regex lateReply(R"(\nOK 192\.0\.2\.1:[1-9][0-9]*\n)");
  const std::string second = pressAndCopy(lateReply);
  EXPECT_TRUE(std::regex_match(second, lateReply)) << second;
}

}  // namespace
}  // namespace lab

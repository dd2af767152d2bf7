// The built program for real: its own X server, a press from outside, the
// probe on the wire, the reply in the memo, the error box, and the close.
#include <gtest/gtest.h>

#include <regex>
#include <thread>
#include <variant>

#include "net/socket_error.h"
#include "net/udp_client.h"
#include "probe/endpoint_text.h"
#include "support/udp_peer.h"
#include "x_session.h"

namespace e2e {
namespace {

// The press lands on Button1 (296,16 75x25 in the client area).
constexpr const char* kButtonX = "333";
constexpr const char* kButtonY = "28";

class WindowE2eTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(x_.display().empty()) << "Xvfb did not start"; }

  void pressButton1(const std::string& window) {
    ASSERT_TRUE(
        x_.run({"xdotool", "mousemove", "--window", window, kButtonX, kButtonY, "click", "1"}));
  }

  // Polls the clipboard until it holds `expected`; what it held last.
  std::string clipboardOnceItHolds(const std::string& expected) {
    return x_.clipboardOnceItMatches(
        std::regex(std::regex_replace(expected, std::regex(R"([.^$|()\[\]{}*+?\\])"), R"(\$&)")));
  }

  void closeAndExpectExitCode0(Process& program, const std::string& window) {
    ASSERT_TRUE(x_.run({CLOSE_WINDOW_PATH, window}));
    EXPECT_EQ(program.waitForExit(kPatience), 0);
  }

  XSession x_;
};

TEST_F(WindowE2eTest, APressFromOutsideSendsTheProbeAndTheMemoShowsTheReply) {
  testsupport::UdpPeer peer("127.0.0.1", E2E_PROBE_PORT);
  ASSERT_EQ(peer.bindError(), 0) << "loopback port " << E2E_PROBE_PORT << " is taken";
  Process program(E2E_PROGRAM_PATH, {}, x_.display());
  ASSERT_TRUE(program.started());
  const std::string window = x_.waitForWindow("^Form1$");
  ASSERT_FALSE(window.empty()) << "no window \"Form1\"";

  pressButton1(window);
  const auto probe = peer.receive(kPatience);
  ASSERT_TRUE(probe) << "no probe arrived";
  EXPECT_EQ(probe->text, "DARED PORT CHECK\r\n");
  // What the responder answers: the address and port the probe came from.
  const std::string answer = "OK " + probe::toText(probe->from);
  peer.sendTo(probe->from, answer);

  // Tab to memo1, select all, copy: the reply on its line, and the empty line
  // below it where the caret is.
  ASSERT_TRUE(x_.run({"xdotool", "windowfocus", window}));
  ASSERT_TRUE(x_.run({"xdotool", "key", "--delay", "50", "Tab", "ctrl+a", "ctrl+c"}));
  EXPECT_EQ(clipboardOnceItHolds(answer + "\n"), answer + "\n");

  closeAndExpectExitCode0(program, window);
}

// The real responder on the port the program was built against: the memo
// shows the address and port it saw.
TEST_F(WindowE2eTest, AgainstTheRealResponderTheMemoShowsWhereTheProbeCameFrom) {
  Process responder(
      E2E_RESPONDER_PATH,
      {"--listen", "127.0.0.1", "--port", std::to_string(E2E_PROBE_PORT), "--media-port", "0"},
      x_.display());
  ASSERT_TRUE(responder.started());
  {
    // Ready once it answers a probe of our own.
    net::TIdUDPClient client(nullptr);
    client.Host = "127.0.0.1";
    client.Port = E2E_PROBE_PORT;
    std::string reply;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (reply.empty() && std::chrono::steady_clock::now() < deadline) {
      try {
        client.send("DARED PORT CHECK\r\n");
        reply = client.receiveString(200);
      } catch (const net::ESocketError& error) {
        // Refused until it listens.
        if (error.code() != net::kWsaEconnreset) throw;
        std::this_thread::sleep_for(50ms);
      }
    }
    // An unbound socket's local address reads 0.0.0.0; its port is the one seen.
    ASSERT_EQ(reply, "OK 127.0.0.1:" + std::to_string(client.localEndpoint().port))
        << "the responder did not answer on port " << E2E_PROBE_PORT;
  }
  Process program(E2E_PROGRAM_PATH, {}, x_.display());
  ASSERT_TRUE(program.started());
  const std::string window = x_.waitForWindow("^Form1$");
  ASSERT_FALSE(window.empty()) << "no window \"Form1\"";

  pressButton1(window);
  ASSERT_TRUE(x_.run({"xdotool", "windowfocus", window}));
  ASSERT_TRUE(x_.run({"xdotool", "key", "--delay", "50", "Tab", "ctrl+a", "ctrl+c"}));
  const std::regex oneReply(R"(OK 127\.0\.0\.1:[1-9][0-9]{3,4}\n)");
  const std::string memo = x_.clipboardOnceItMatches(oneReply);
  EXPECT_TRUE(std::regex_match(memo, oneReply)) << memo;

  closeAndExpectExitCode0(program, window);
}

TEST_F(WindowE2eTest, AnUnresolvableHostShowsTheErrorBoxAndTheWindowStays) {
  Process program(E2E_BADHOST_PROGRAM_PATH, {}, x_.display());
  ASSERT_TRUE(program.started());
  const std::string window = x_.waitForWindow("^Form1$");
  ASSERT_FALSE(window.empty()) << "no window \"Form1\"";

  pressButton1(window);
  // Captioned with the title taken from the program file.
  const std::string box = x_.waitForWindow("^dorodurur-e2e-badhost$");
  ASSERT_FALSE(box.empty()) << "no error box";
  // A message box copies its caption, text and buttons with Ctrl+C.
  ASSERT_TRUE(x_.run({"xdotool", "windowfocus", box}));
  ASSERT_TRUE(x_.run({"xdotool", "key", "ctrl+c"}));
  const std::string expected =
      "---------------------------\ndorodurur-e2e-badhost\n---------------------------\n"
      "Socket Error # 11001\nHost not found.\n---------------------------\nOK\n"
      "---------------------------\n";
  EXPECT_EQ(clipboardOnceItHolds(expected), expected);

  ASSERT_TRUE(x_.run({"xdotool", "key", "Return"}));
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (x_.hasWindow("^dorodurur-e2e-badhost$") && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_FALSE(x_.hasWindow("^dorodurur-e2e-badhost$"));
  EXPECT_TRUE(x_.hasWindow("^Form1$"));
  EXPECT_FALSE(program.waitForExit(0ms)) << "the program ended with the error box";

  closeAndExpectExitCode0(program, window);
}

}  // namespace
}  // namespace e2e

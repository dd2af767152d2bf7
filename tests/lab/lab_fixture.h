#pragma once
// What every lab case shares: the skip where the lab cannot be built, the
// real responder in the server's namespace, and the real check in the
// client's.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lab.h"
#include "process.h"
#include "stun_server.h"

namespace lab {

class LabTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!whyUnavailable().empty()) GTEST_SKIP() << whyUnavailable();
  }
};

// Cases on the impaired link, skipped where it cannot be built.
class ImpairedLabTest : public LabTest {
 protected:
  void SetUp() override {
    LabTest::SetUp();
    if (IsSkipped()) return;
    if (!whyNoImpairedLink().empty()) GTEST_SKIP() << whyNoImpairedLink();
  }
};

// The built responder listening on the server's address (192.0.2.2, or
// 2001:db8::2) at port 5060, with options added; throws when it does not say
// it listens within a few seconds.
std::unique_ptr<Process> startResponder(const Lab& lab, const char* address = kServerHost,
                                        const std::vector<std::string>& options = {});

// --diagnose sends more at once from the one outside address than the
// responder's default burst of 20 takes from one source, and a NAT test's
// answer lost to the limit leaves its kind unmeasured: its runs ask for a
// larger burst, and the second address its NAT tests need.
inline const std::vector<std::string> kDiagnoseResponder{"--alternate", kServerAlternateHost,
                                                         "--burst", "100"};

// What the built check said, with --json, run in the client's namespace.
struct CheckRun {
  int exitCode = -1;
  nlohmann::json report;  // discarded (is_discarded()) when stdout was no JSON
  std::string err;
};

// Killed after patience.
CheckRun runCheck(const Lab& lab, std::vector<std::string> args,
                  std::chrono::milliseconds patience = 20s);

// Whether the report has the finding id, and its severity ("" without it).
bool hasFinding(const nlohmann::json& report, const std::string& id);
std::string findingSeverity(const nlohmann::json& report, const std::string& id);

// A counter of the responder's, from the summary it logs on SIGHUP.
std::uint64_t responderCounter(Process& responder, const std::string& name);

// An ALG case: the router's SIP helper on or off, the check's arguments, and
// what it must find.
struct AlgCase {
  const char* name;
  bool sipHelper;
  std::vector<std::string> args;  // before the server's address
  const char* found;              // in both directions
  const char* server = kServerHost;
};

}  // namespace lab

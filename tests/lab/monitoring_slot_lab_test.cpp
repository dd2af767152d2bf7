// A monitoring slot of 55 s behind a home router that forgets idle UDP
// after 30 s, with and without the kernel's SIP helper: --diagnose plans its
// parts to end within -t (the lifetime search sized to what is left) and
// ends with the state of what it measured, in one status line that leads
// with what set the state, the lifetime in the performance data. Each run
// takes most of its 55 s: a case of its own, in the program whose cases
// have minutes.
#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

#include "lab_fixture.h"

namespace lab {
namespace {

struct Slot {
  const char* name;
  bool sipHelper;
  const char* mustName;  // in the status text, or nullptr
};

class MonitoringSlotTest : public LabTest, public testing::WithParamInterface<Slot> {};

TEST_P(MonitoringSlotTest, DiagnoseNagiosFitsTheSlotOfT) {
  const Slot& c = GetParam();
  const Lab lab(Topology{{{.sipHelper = c.sipHelper, .udpTimeoutSeconds = 30}}});
  const auto responder = startResponder(lab, kServerHost, kDiagnoseResponder);
  const auto began = std::chrono::steady_clock::now();
  const Finished run = runToEnd({CHECK_PATH, "--diagnose", "--nagios", "-t", "55", kServerHost}, "",
                                lab.client().name(), 70s);
  const auto took = std::chrono::steady_clock::now() - began;
  std::cout << run.out;
  EXPECT_LT(took, 55s);
  ASSERT_EQ(run.out.find('\n'), run.out.size() - 1) << "one line: " << run.out;
  const std::string::size_type bar = run.out.find(" | ");
  ASSERT_NE(bar, std::string::npos) << run.out;
  const std::string status = run.out.substr(0, bar);
  const std::string perfdata = run.out.substr(bar + 3);
  // The state measured, not the UNKNOWN of a run cut off.
  const char* const states[] = {"DORODURUR OK - ", "DORODURUR WARNING - ", "DORODURUR CRITICAL - "};
  ASSERT_TRUE(run.exitCode >= 0 && run.exitCode <= 2) << run.out << run.err;
  EXPECT_EQ(status.rfind(states[run.exitCode], 0), 0u) << status;
  for (const char* cut : {"timed out", "not-finished", "so far"}) {
    EXPECT_EQ(status.find(cut), std::string::npos) << cut << ": " << status;
  }
  if (c.mustName) {
    EXPECT_GE(run.exitCode, 1) << status;
    EXPECT_NE(status.find(c.mustName), std::string::npos) << status;
  }
  EXPECT_NE(perfdata.find("binding_lifetime="), std::string::npos) << perfdata;
  EXPECT_EQ(perfdata.find("binding_lifetime=U"), std::string::npos) << perfdata;
}

INSTANTIATE_TEST_SUITE_P(Lab, MonitoringSlotTest,
                         testing::Values(Slot{"PlainRouter", false, nullptr},
                                         Slot{"SipHelper", true, "alg-"}),
                         [](const testing::TestParamInfo<Slot>& info) { return info.param.name; });

}  // namespace
}  // namespace lab

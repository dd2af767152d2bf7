// The built check against the lab's other routers: what --trace reports of
// routers in a line, each hop by its address, and where the probes stop or
// who rejects them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "lab_fixture.h"

namespace lab {
namespace {

// The home router, then two that only forward, the last of which does to UDP
// to 5060 what the case says.
Topology threeInALine(Udp5060 last) {
  return Topology{{{}, {.masquerade = false}, {.udp5060 = last, .masquerade = false}}};
}

struct TraceCase {
  const char* name;
  Udp5060 last;
  // What the hop after the three routers is: "silent" when nothing came.
  const char* outcome;
  std::string address;  // "" for none
};

class CheckTraceTest : public LabTest, public testing::WithParamInterface<TraceCase> {};

TEST_P(CheckTraceTest, EachRouterByItsAddress) {
  const Topology topology = threeInALine(GetParam().last);
  const Lab lab(topology);
  const auto responder = startResponder(lab);
  const CheckRun run = runCheck(lab, {"-c", "1", "-W", "1", "--trace", kServerHost}, 60s);
  ASSERT_FALSE(run.report.is_discarded()) << run.err;
  const nlohmann::json& trace = run.report["trace"];
  ASSERT_TRUE(trace.is_array() && trace.size() > topology.routers.size()) << run.report.dump(2);
  for (std::size_t i = 0; i < topology.routers.size(); ++i) {
    EXPECT_EQ(trace[i]["ttl"], i + 1) << trace[i];
    EXPECT_EQ(trace[i]["address"], routerInsideAddress(topology, i)) << trace[i];
    EXPECT_EQ(trace[i]["outcome"], "time-exceeded") << trace[i];
    EXPECT_TRUE(trace[i]["rtt_ms"].is_number()) << trace[i];
  }
  const nlohmann::json& after = trace[topology.routers.size()];
  EXPECT_EQ(after["outcome"], GetParam().outcome) << after;
  if (GetParam().address.empty()) {
    EXPECT_TRUE(after["address"].is_null()) << after;
    // Nothing further answers: the probes stop after the last router.
    for (std::size_t i = topology.routers.size(); i < trace.size(); ++i) {
      EXPECT_EQ(trace[i]["outcome"], "silent") << trace[i];
    }
  } else {
    EXPECT_EQ(after["address"], GetParam().address) << after;
    EXPECT_EQ(trace.size(), topology.routers.size() + 1) << "the trace ends there";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Lab, CheckTraceTest,
    testing::Values(TraceCase{"Forwarded", Udp5060::kForward, "answered", kServerHost},
                    TraceCase{"Dropped", Udp5060::kDrop, "silent", ""},
                    // The last router rejects, naming itself by its inside.
                    TraceCase{"PortUnreachable", Udp5060::kRejectPortUnreachable, "rejected",
                              "10.77.2.1"},
                    TraceCase{"Prohibited", Udp5060::kRejectProhibited, "prohibited", "10.77.2.1"}),
    [](const testing::TestParamInfo<TraceCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lab

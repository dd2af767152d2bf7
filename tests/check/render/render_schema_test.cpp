// The renderer's JSON for what only the plan makes (a lifetime search sized
// to fit -t) against the schema: here, beside the program's tests, where the
// schema's validator runs.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "check/render/json.h"
#include "judged.h"
#include "support/report_schema.h"

namespace {

TEST(CheckJsonSchema, AFittedSearchIsInTheSchema) {
  check::Report report;
  report.target = "sip.example.net:5060";
  report.address = "192.0.2.10:5060";
  check::ProbeResult probe;
  probe.outcome = check::Outcome::kAnswered;
  probe.rttMs = 10;
  probe.reply = "OK 198.51.100.7:4000";
  probe.mapped = "198.51.100.7:4000";
  report.probes = {probe};
  report.bindingLifetimeRun = true;
  report.bindingLifetime = check::BindingLifetime{28, std::nullopt};
  report.bindingLifetimeFit = check::LifetimeFit{49, 49, 55};
  const nlohmann::json object =
      nlohmann::json::parse(check::renderJson(judgedAs(report, check::State::kOk)));
  ASSERT_TRUE(object["binding_lifetime_fit"].is_object()) << object.dump(2);
  EXPECT_EQ(testsupport::schemaErrors(object), "");
}

}  // namespace

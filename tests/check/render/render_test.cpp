/*
 * Checks the three renderers of a finished check (JSON, human text, and the one-line monitoring
 * status with perfdata) against exact strings and keys. Each test builds a Report by hand, mostly
 * from twoMappings or dnsFailure, and passes it through judgedAs with a chosen State. It then
 * reads the output of renderJson, textSummary, textProbeLine or renderNagios. A few tests also
 * call judge, verdictOf and findingsOf directly, to tie the verdict and findings to what the
 * renderers print. The lifetime search's progress lines, from textLifetimeFlight and
 * lifetimeCountdown, are checked here as well.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "check/lifetime/lifetime_render.h"
#include "check/render/json.h"
#include "check/render/nagios.h"
#include "check/render/text.h"
#include "check/report/verdict.h"
#include "check/series/series_render.h"
#include "judged.h"

namespace {

using check::Outcome;
using check::ProbeResult;
using check::Report;
using check::State;
using nlohmann::json;

// Builds an answered probe whose reply carries the mapped address after "OK ". The renderers treat
// that shape as a probe responder's reply, and the foreign-reply test shows that any other shape
// is named as not one.
ProbeResult answered(double rttMs, const std::string& mapped) {
  ProbeResult probe;
  probe.outcome = Outcome::kAnswered;
  probe.rttMs = rttMs;
  probe.reply = "OK " + mapped;
  probe.mapped = mapped;
  return probe;
}

// Three probes (answered, default, answered) give one loss in three: sent 3, received 2, loss
// 33.33 in JSON and 33.3 in text. The two mappings differ in port, 4000 then 4001, which makes
// mapping_changed true. The middle default ProbeResult renders with outcome "silent".
Report twoMappings() {
  Report report;
  report.target = "sip.example.net:5060";
  report.address = "192.0.2.10:5060";
  ProbeResult silent;
  report.probes = {answered(10, "198.51.100.7:4000"), silent, answered(20, "198.51.100.7:4001")};
  return report;
}

// A run that failed at name lookup has no probes and no address. JSON therefore gives a null
// address and rtt_ms and an empty mapped list, and the text summary leaves out the figures block.
Report dnsFailure() {
  Report report;
  report.target = "nonexistent..invalid:5060";
  report.dnsFailure = true;
  report.error = "Socket Error # 11001: Host not found.";
  return report;
}

// The two answered round trips of 10 and 20 ms give min 10, max 20, avg 15 and mdev 5.
TEST(CheckJson, KeysOfAnAnsweredRun) {
  const json object = json::parse(check::renderJson(judgedAs(twoMappings(), State::kCritical)));
  EXPECT_EQ(object["target"], "sip.example.net:5060");
  EXPECT_EQ(object["address"], "192.0.2.10:5060");
  EXPECT_EQ(object["verdict"], "answered");
  EXPECT_EQ(object["status"], "CRITICAL");
  EXPECT_EQ(object["sent"], 3);
  EXPECT_EQ(object["received"], 2);
  EXPECT_DOUBLE_EQ(object["loss_percent"].get<double>(), 33.33);
  EXPECT_DOUBLE_EQ(object["rtt_ms"]["min"].get<double>(), 10);
  EXPECT_DOUBLE_EQ(object["rtt_ms"]["avg"].get<double>(), 15);
  EXPECT_DOUBLE_EQ(object["rtt_ms"]["max"].get<double>(), 20);
  EXPECT_DOUBLE_EQ(object["rtt_ms"]["mdev"].get<double>(), 5);
  EXPECT_EQ(object["mapped"], json({"198.51.100.7:4000", "198.51.100.7:4001"}));
  EXPECT_EQ(object["mapping_changed"], true);
  // With no ALG test run, both directions read "not-tested" and rewrites is an empty array rather
  // than a missing key.
  EXPECT_EQ(object["alg"], json({{"upstream", "not-tested"},
                                 {"downstream", "not-tested"},
                                 {"rewrites", json::array()}}));
  EXPECT_TRUE(object["binding_lifetime_s"].is_null());
  ASSERT_EQ(object["probes"].size(), 3u);
  // A silent probe's JSON object holds only its outcome, with no rtt_ms or reply key.
  EXPECT_EQ(object["probes"][1], json({{"outcome", "silent"}}));
  EXPECT_EQ(object["probes"][2]["reply"], "OK 198.51.100.7:4001");
  EXPECT_EQ(object["probes"][0]["rtt_ms"], 10);
  EXPECT_EQ(object["probes"][2]["rtt_ms"], 20);
  // This answered run with a lost probe raises no finding, so findings is an empty array, not
  // null.
  EXPECT_EQ(object["findings"], json::array());
  EXPECT_TRUE(object["error"].is_null());
}

// A reply of another shape is shown as what it is, cut short, and named in
// every form of the report.
TEST(CheckRender, ForeignRepliesAndFindingsInEveryForm) {
  Report report = twoMappings();
  ProbeResult foreign;
  foreign.outcome = Outcome::kAnswered;
  foreign.rttMs = 1;
  // The reply is 9000 bytes that are not a probe responder's. The text line gives the full byte
  // count but shows only the first 32 bytes, followed by "...".
  foreign.reply = std::string(9000, 'X');
  EXPECT_EQ(check::textProbeLine(foreign, 1, 1),
            "seq=1 not a probe responder's reply (9000 bytes): " + std::string(32, 'X') +
                "... time=1.000 ms\n");
  // The embedded zero byte prints as \x00, so an 11-byte reply containing a NUL still shows whole
  // on one line.
  foreign.reply = std::string("HELLO\0there", 11);
  EXPECT_EQ(check::textProbeLine(foreign, 2, 1),
            "seq=2 not a probe responder's reply (11 bytes): HELLO\\x00there time=1.000 ms\n");
  // With the foreign probe as the only reply, the verdict, the probe's outcome and the single
  // finding all read foreign-reply.
  report.probes = {foreign};
  const json object = json::parse(check::renderJson(judgedAs(report, State::kWarning)));
  EXPECT_EQ(object["verdict"], "foreign-reply");
  EXPECT_EQ(object["probes"][0]["outcome"], "foreign-reply");
  ASSERT_EQ(object["findings"].size(), 1u) << object["findings"];
  EXPECT_EQ(object["findings"][0]["id"], "foreign-reply");
  EXPECT_EQ(object["findings"][0]["severity"], "warning");
  EXPECT_NE(object["findings"][0]["text"].get<std::string>().find("something else answers"),
            std::string::npos);
  EXPECT_NE(object["findings"][0]["advice"].get<std::string>().find("probe responder"),
            std::string::npos);
  // The text carries the finding's advice once, as action 1, and the note refers to it by number
  // and id instead of repeating it.
  const std::string text = check::textSummary(judgedAs(report, State::kWarning));
  EXPECT_NE(text.find("\nnote: 1 of 1 replies were not a probe responder's"), std::string::npos)
      << text;
  EXPECT_NE(text.find(", such as a SIP server [warning]\n"), std::string::npos) << text;
  // The advice once, in the summary's actions, and the note points at it.
  EXPECT_NE(text.find("\nactions:\n  1. point the check at a probe responder, or run one on "
                      "another port [warning: foreign-reply]\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("[warning]\n  advice: action 1 (foreign-reply)\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("verdict: foreign-reply\n"), std::string::npos) << text;
  // rfind with position 0 returns 0 only when the status line begins with the given text, so this
  // checks the prefix up to the perfdata separator.
  EXPECT_EQ(check::renderNagios(judgedAs(report, State::kWarning), check::Options{})
                .rfind("DORODURUR WARNING - foreign-reply, 1/1 received, 0% loss, rtt avg 1.000 "
                       "ms | ",
                       0),
            0u)
      << check::renderNagios(judgedAs(report, State::kWarning), check::Options{});
}

// The search asked but learned nothing: said, not left out.
TEST(CheckRender, BindingLifetimeUnknownAndTheSearchLines) {
  Report report = twoMappings();
  // The search ran but bindingLifetime stays empty. The text says unknown and gives the reason,
  // while JSON keeps binding_lifetime_s null, the same as when no search ran.
  report.bindingLifetimeRun = true;
  const std::string text = check::textSummary(judgedAs(report, State::kWarning));
  EXPECT_NE(text.find("binding lifetime: unknown (no delay request acknowledged)\n"),
            std::string::npos)
      << text;
  EXPECT_TRUE(
      json::parse(check::renderJson(judgedAs(report, State::kWarning)))["binding_lifetime_s"]
          .is_null());

  // Each outcome a line of its own; a start or a request given up none.
  check::LifetimeFlight flight;
  // The 8 s delay is what each result line names; inFlight, waitUntilS and soFar feed only the
  // countdown further down.
  flight.delayS = 8;
  flight.inFlight = 3;
  // waitUntilS is a point in time. Asked at 2, the countdown has 18.5 s left and shows 19; asked
  // at 30 it shows 0 rather than a negative wait.
  flight.waitUntilS = 20.5;
  // Both bounds are set, so the countdown reads "so far between 5 and 10 s".
  flight.soFar = check::BindingLifetime{5, 10};
  struct Case {
    check::LifetimeFlight::Kind kind;
    std::string line;
  };
  using Kind = check::LifetimeFlight::Kind;
  // Only the kEarly line uses earlyAfterS, printing it as "after 0.25 s" and adding that it gives
  // no evidence.
  flight.earlyAfterS = 0.25;
  // kStarted and kAbandoned map to an empty string, so nothing is written for them; every other
  // kind gives one line naming the delay.
  for (const Case& c :
       {Case{Kind::kStarted, ""}, Case{Kind::kAbandoned, ""},
        Case{Kind::kAnswered, "binding lifetime: 8 s answered\n"},
        Case{Kind::kLost, "binding lifetime: 8 s lost\n"},
        Case{Kind::kUnacknowledged, "binding lifetime: 8 s not acknowledged\n"},
        Case{Kind::kEarly, "binding lifetime: 8 s answered early (after 0.25 s): no evidence\n"}}) {
    flight.kind = c.kind;
    EXPECT_EQ(check::textLifetimeFlight(flight), c.line);
  }
  // The countdown: whole seconds left, never below none.
  EXPECT_EQ(
      check::lifetimeCountdown(flight, 2),
      "binding lifetime: 3 requests in flight, waiting up to 19 s; so far between 5 and 10 s");
  // One request in flight takes the singular "request", and an empty soFar reads "so far nothing
  // known".
  flight.inFlight = 1;
  flight.soFar = {};
  EXPECT_EQ(check::lifetimeCountdown(flight, 30),
            "binding lifetime: 1 request in flight, waiting up to 0 s; so far nothing known");
}

// A search the plan sized to fit -t says so beside its range, and its
// figures are in the perfdata, U where not known.
TEST(CheckRender, AFittedSearchAndTheLifetimeInThePerfdata) {
  Report report = twoMappings();
  report.bindingLifetimeRun = true;
  // A lower bound of 28 with no upper bound prints as "longer than 28 s".
  report.bindingLifetime = check::BindingLifetime{28, std::nullopt};
  // The fit's figures 49, 49 and 55 come out in JSON as max_s, budget_s and timeout_s. The text
  // names the first and the last: "searched up to 49 s to fit -t 55".
  report.bindingLifetimeFit = check::LifetimeFit{49, 49, 55};
  const check::Judged judged = judgedAs(report, State::kOk);
  EXPECT_NE(check::textSummary(judged).find("binding lifetime: longer than 28 s\n"
                                            "binding lifetime searched up to 49 s to fit -t 55\n"),
            std::string::npos)
      << check::textSummary(judged);
  const json object = json::parse(check::renderJson(judged));
  EXPECT_EQ(object["binding_lifetime_fit"],
            json({{"max_s", 49}, {"budget_s", 49}, {"timeout_s", 55}}));

  struct Case {
    const char* name;
    std::optional<check::BindingLifetime> lifetime;
    const char* perfdata;
  };
  // Each case maps to two perfdata figures in seconds with a minimum of 0. A missing upper bound,
  // or a missing lifetime, is written as U.
  const Case cases[] = {
      {"outlived the longest delay", check::BindingLifetime{28, std::nullopt},
       " binding_lifetime=28s;;;0 binding_lifetime_max=U;;;0"},
      {"bounded", check::BindingLifetime{7, 8},
       " binding_lifetime=7s;;;0 binding_lifetime_max=8s;;;0"},
      {"nothing learned", std::nullopt, " binding_lifetime=U;;;0 binding_lifetime_max=U;;;0"},
  };
  // The fit is cleared before the loop, so every case also checks that without a fit neither the
  // JSON nor the text mentions a fitted search.
  report.bindingLifetimeFit.reset();
  for (const Case& c : cases) {
    report.bindingLifetime = c.lifetime;
    const check::Judged each = judgedAs(report, State::kOk);
    EXPECT_NE(check::renderNagios(each, {}).find(c.perfdata), std::string::npos)
        << c.name << ": " << check::renderNagios(each, {});
    const json plain = json::parse(check::renderJson(each));
    EXPECT_TRUE(plain["binding_lifetime_fit"].is_null()) << c.name;
    EXPECT_EQ(check::textSummary(each).find("searched up to"), std::string::npos) << c.name;
  }
  // No search, no lifetime figures.
  EXPECT_EQ(check::renderNagios(judgedAs(twoMappings(), State::kOk), {}).find("binding_lifetime"),
            std::string::npos);
}

// Thresholds as large as accepted still print whole in the perfdata.
TEST(CheckNagios, LargestLimitsFitThePerfdata) {
  check::Options options;
  // The limits are 60000 ms and 100 %. The perfdata must print them in full, the rta limits with
  // three decimals and the loss limits as integers.
  options.warning = {60000, 100};
  options.critical = {60000, 100};
  const std::string line = check::renderNagios(judgedAs(twoMappings(), State::kOk), options);
  // rta 15.000 is the average of 10 and 20 ms, and pl 33.3 is one lost probe of three.
  EXPECT_NE(line.find("rta=15.000ms;60000.000;60000.000;0 pl=33.3%;100;100;0;100\n"),
            std::string::npos)
      << line;
}

// Figures to the microsecond, written as such: 0.287, never
// 0.28700000000000003.
TEST(CheckJson, FiguresKeepTheirShortDecimalForm) {
  // The report has no target or address, which shows JSON rendering needs only the probes.
  Report report;
  // The average of 0.302 and 0.272 is 0.287, but the double arithmetic leaves a trailing binary
  // error. The JSON must still print the short form, directly followed by the next key's comma.
  report.probes = {answered(0.302, "192.0.2.1:1"), answered(0.272, "192.0.2.1:1")};
  const std::string text = check::renderJson(judgedAs(report, State::kOk));
  EXPECT_NE(text.find("\"avg\":0.287,"), std::string::npos) << text;
  // A default third probe makes one loss in three, 33.333..., which is written with two decimals
  // as 33.33.
  report.probes = {answered(1, "192.0.2.1:1"), answered(2, "192.0.2.1:1"), ProbeResult{}};
  const std::string loss = check::renderJson(judgedAs(report, State::kOk));
  EXPECT_NE(loss.find("\"loss_percent\":33.33,"), std::string::npos) << loss;
}

TEST(CheckJson, DnsFailureAlgAndBindingLifetime) {
  Report report = dnsFailure();
  // The ALG states and the rewrite are rendered even though DNS failed, so JSON carries what the
  // report holds whatever the verdict.
  report.alg.upstream = check::AlgState::kRewritten;
  report.alg.downstream = check::AlgState::kNoAnswer;
  // A Rewrite's four fields are direction, header, the value as sent and the value as seen. They
  // become the JSON keys direction, header, sent and seen.
  report.alg.rewrites = {
      {"upstream", "Via", "SIP/2.0/UDP 10.1.0.2:5060", "SIP/2.0/UDP 192.0.2.1:5060"}};
  report.bindingLifetime = check::BindingLifetime{7, 8};
  const json object = json::parse(check::renderJson(judgedAs(report, State::kCritical)));
  EXPECT_EQ(object["verdict"], "dns-failure");
  EXPECT_TRUE(object["address"].is_null());
  EXPECT_TRUE(object["rtt_ms"].is_null());
  EXPECT_EQ(object["mapped"], json::array());
  EXPECT_EQ(object["mapping_changed"], false);
  EXPECT_EQ(object["error"], "Socket Error # 11001: Host not found.");
  EXPECT_EQ(object["alg"]["upstream"], "rewritten");
  EXPECT_EQ(object["alg"]["downstream"], "no-answer");
  EXPECT_EQ(object["alg"]["rewrites"][0], json({{"direction", "upstream"},
                                                {"header", "Via"},
                                                {"sent", "SIP/2.0/UDP 10.1.0.2:5060"},
                                                {"seen", "SIP/2.0/UDP 192.0.2.1:5060"}}));
  // The bounds come out as floating numbers next to an uncertain flag. The flag is false unless
  // the BindingLifetime's third field is set.
  EXPECT_EQ(object["binding_lifetime_s"],
            json({{"at_least", 7.0}, {"at_most", 8.0}, {"uncertain", false}}));

  // With no upper bound, at_most is present as null rather than left out.
  report.bindingLifetime = check::BindingLifetime{120, std::nullopt};
  const json outlived = json::parse(check::renderJson(judgedAs(report, State::kCritical)));
  EXPECT_TRUE(outlived["binding_lifetime_s"]["at_most"].is_null());

  // With the third field true, JSON sets uncertain and the text adds that the answers contradict
  // each other.
  report.bindingLifetime = check::BindingLifetime{5, 30, true};
  EXPECT_EQ(
      json::parse(check::renderJson(judgedAs(report, State::kCritical)))["binding_lifetime_s"],
      json({{"at_least", 5.0}, {"at_most", 30.0}, {"uncertain", true}}));
  EXPECT_NE(check::textSummary(judgedAs(report, State::kCritical))
                .find("binding lifetime: uncertain, between 5 and 30 s (answers contradict each "
                      "other)\n"),
            std::string::npos);
}

// A SIP helper's lab as the admin reads it: the cause and the ALG's advice
// once on top, the rewrites header by header only with -v.
TEST(CheckText, SummaryOnTopAndTheRewritesOnlyWhenVerbose) {
  Report report = twoMappings();
  // Removing the silent probe leaves two answered probes with no loss, so the cause line comes
  // from the ALG findings alone.
  report.probes.erase(report.probes.begin() + 1);
  const check::Rewrite via{"upstream", "Via", "SIP/2.0/UDP 10.1.0.2:5060",
                           "SIP/2.0/UDP 192.0.2.1:5060"};
  const check::Rewrite contact{"upstream", "Contact", "<sip:u@10.1.0.2:5060>",
                               "<sip:u@192.0.2.1:5060>"};
  report.alg.upstream = check::AlgState::kRewritten;
  report.alg.downstream = check::AlgState::kUnchanged;
  report.alg.rewrites = {via};
  check::AlgResult registered = report.alg;
  // REGISTER sees both Via and Contact rewritten, while OPTIONS sees only Via. Counted together,
  // that is the "3 header rewrites" the plain summary reports.
  registered.rewrites = {via, contact};
  report.algMethods = check::AlgMethods{};
  // Each method entry holds its name, its own AlgResult and a flag. The cause line lists both
  // methods, each followed by the direction that was rewritten.
  report.algMethods->methods = {{"OPTIONS", report.alg, false}, {"REGISTER", registered, true}};
  report.algMethods->unparsablePassed = true;
  report.algMethods->contentLengthOk = true;
  const check::Judged judged = judgedAs(report, State::kWarning);

  const std::string text = check::textSummary(judged);
  // The summary must begin with verdict, cause and actions, then the check's header line, all
  // before any figures.
  EXPECT_EQ(
      text.rfind("verdict: answered\n"
                 "cause: a SIP helper on the way rewrote OPTIONS upstream, REGISTER upstream: "
                 "turn the router's SIP ALG off\n"
                 "actions:\n"
                 "  1. turn the router's SIP ALG off; where it cannot be, use SIP over TCP or "
                 "another port [warning: alg-rewrites, alg-hides-nat]\n"
                 "--- sip.example.net:5060 check ---\n",
                 0),
      0u)
      << text;
  // The advice whole once; each note points at it.
  const std::string advice = "use SIP over TCP or another port";
  // find and rfind return the same position only when the advice text appears exactly once.
  EXPECT_EQ(text.find(advice), text.rfind(advice)) << text;
  EXPECT_NE(text.find("  advice: action 1 (alg-rewrites)\n"), std::string::npos) << text;
  EXPECT_NE(text.find("  advice: action 1 (alg-hides-nat)\n"), std::string::npos) << text;
  // " became " appears only in the per-header lines, so without verbose none of them is printed.
  EXPECT_EQ(text.find(" became "), std::string::npos) << text;
  EXPECT_NE(text.find("alg: 3 header rewrites not shown: -v shows each, as sent and as seen\n"),
            std::string::npos)
      << text;

  // Passing true gives the verbose text. Each rewrite gets its own line, quoted as sent and as
  // seen, and the "not shown" note is dropped.
  const std::string verbose = check::textSummary(judged, true);
  EXPECT_NE(verbose.find("alg: upstream rewritten, downstream unchanged\n"
                         "  upstream Via: \"SIP/2.0/UDP 10.1.0.2:5060\" became \"SIP/2.0/UDP "
                         "192.0.2.1:5060\"\n"),
            std::string::npos)
      << verbose;
  EXPECT_NE(verbose.find("  upstream Contact: \"<sip:u@10.1.0.2:5060>\" became "
                         "\"<sip:u@192.0.2.1:5060>\"\n"),
            std::string::npos)
      << verbose;
  EXPECT_EQ(verbose.find("not shown"), std::string::npos) << verbose;
}

// A reply is whatever bytes came back; the object must still be JSON.
TEST(CheckJson, RepliesThatAreNotUtf8StillGiveAnObject) {
  Report report = twoMappings();
  // The reply holds bytes that are not valid UTF-8 and an embedded NUL, yet the output must still
  // be valid JSON on one line ending in a newline.
  report.probes[0].reply = std::string("OK \xff\xfe\0z", 7);
  const std::string text = check::renderJson(judgedAs(report, State::kOk));
  EXPECT_EQ(text.back(), '\n');
  // The only newline is the last character, so the object sits on a single line.
  EXPECT_EQ(text.find('\n'), text.size() - 1);  // one line
  EXPECT_TRUE(json::accept(text));
}

TEST(CheckText, ProbeLinesAndSummaryLikePing) {
  const Report report = twoMappings();
  EXPECT_EQ(check::textProbeLine(report.probes[0], 1, 1),
            "seq=1 OK 198.51.100.7:4000 time=10.000 ms\n");
  // The third argument is the wait in seconds, which a silent probe prints as "no reply within 0.5
  // s".
  EXPECT_EQ(check::textProbeLine(report.probes[1], 2, 0.5), "seq=2 no reply within 0.5 s\n");
  ProbeResult refused;
  refused.outcome = Outcome::kRefused;
  EXPECT_EQ(check::textProbeLine(refused, 3, 1), "seq=3 refused (ICMP port unreachable)\n");
  ProbeResult unreachable;
  unreachable.outcome = Outcome::kUnreachable;
  // offender is the address the ICMP error came from; the unreachable, rejected and prohibited
  // lines each name it.
  unreachable.offender = "10.1.0.1";
  EXPECT_EQ(check::textProbeLine(unreachable, 4, 1),
            "seq=4 unreachable (ICMP host or network unreachable from 10.1.0.1)\n");
  ProbeResult rejected;
  rejected.outcome = Outcome::kRejected;
  rejected.offender = "10.1.0.1";
  EXPECT_EQ(check::textProbeLine(rejected, 6, 1),
            "seq=6 rejected by 10.1.0.1 on the way (ICMP port unreachable)\n");
  ProbeResult prohibited = rejected;
  prohibited.outcome = Outcome::kProhibited;
  EXPECT_EQ(check::textProbeLine(prohibited, 7, 1),
            "seq=7 prohibited (ICMP administratively prohibited from 10.1.0.1: a firewall "
            "forbids it)\n");
  ProbeResult odd = report.probes[0];
  // CR, LF, backslash and NUL are each written as \x plus two hex digits. A reply therefore cannot
  // break the line, and a literal backslash cannot be read as an escape.
  odd.reply = std::string("x\r\n\\\0", 5);
  EXPECT_EQ(check::textProbeLine(odd, 5, 1), "seq=5 x\\x0d\\x0a\\x5c\\x00 time=10.000 ms\n");

  // What to read first, then the figures it comes from.
  EXPECT_EQ(check::textSummary(judgedAs(report, State::kCritical)),
            "verdict: answered\n"
            "cause: no finding names a cause: the round trips or the loss reached the limits of "
            "-w or -C\n"
            "actions: none\n"
            "--- sip.example.net:5060 check ---\n"
            "3 sent, 2 received, 33.3% loss\n"
            "rtt min/avg/max/mdev = 10.000/15.000/20.000/5.000 ms\n"
            "mapped 198.51.100.7:4000, 198.51.100.7:4001 (changed)\n"
            "status: CRITICAL\n");
  // With nothing measured, the cause says so and the figures block is left out, with the error
  // line in its place.
  EXPECT_EQ(check::textSummary(judgedAs(dnsFailure(), State::kCritical)),
            "verdict: dns-failure\n"
            "cause: not known: nothing was measured\n"
            "actions: none\n"
            "error: Socket Error # 11001: Host not found.\n"
            "status: CRITICAL\n");
}

TEST(CheckNagios, OneStatusLineWithPerfdata) {
  const check::Options options;
  // Default Options give rta limits of 200 and 500 ms and loss limits of 20 and 60 %, as the
  // perfdata after the "|" shows.
  EXPECT_EQ(check::renderNagios(judgedAs(twoMappings(), State::kCritical), options),
            "DORODURUR CRITICAL - answered, 2/3 received, 33.3% loss, rtt avg 15.000 ms, mapped "
            "198.51.100.7:4000, 198.51.100.7:4001 (changed) | rta=15.000ms;200.000;500.000;0 "
            "pl=33.3%;20;60;0;100\n");
  // With no round trips, rta and pl are written as U while their limits still print.
  EXPECT_EQ(check::renderNagios(judgedAs(dnsFailure(), State::kCritical), options),
            "DORODURUR CRITICAL - dns-failure: Socket Error # 11001: Host not found. | "
            "rta=U;200.000;500.000;0 pl=U;20;60;0;100\n");
  Report rewritten = twoMappings();
  // Keeping only the first probe gives 1/1 received, 0 % loss and rtt avg 10 ms.
  rewritten.probes.erase(rewritten.probes.begin() + 1, rewritten.probes.end());
  rewritten.alg.rewrites = {{"upstream", "Contact", "a", "b"}};
  // A bounded lifetime appears both in the status text and as two perfdata figures.
  rewritten.bindingLifetime = check::BindingLifetime{7, 8};
  EXPECT_EQ(check::renderNagios(judgedAs(rewritten, State::kWarning), options),
            "DORODURUR WARNING - answered, 1/1 received, 0% loss, rtt avg 10.000 ms, mapped "
            "198.51.100.7:4000, ALG rewrote upstream Contact, binding lifetime between 7 and 8 s "
            "| rta=10.000ms;200.000;500.000;0 pl=0%;20;60;0;100 "
            "binding_lifetime=7s;;;0 binding_lifetime_max=8s;;;0\n");
  // Each direction once, its headers after it.
  rewritten.alg.rewrites = {{"upstream", "Via", "a", "b"},
                            {"upstream", "Contact", "a", "b"},
                            {"downstream", "To", "a", "b"}};
  // Headers in the same direction are joined with "/" after one direction word, and the next
  // direction follows after a comma.
  EXPECT_NE(check::renderNagios(judgedAs(rewritten, State::kWarning), options)
                .find(", ALG rewrote upstream Via/Contact, downstream To, binding lifetime"),
            std::string::npos)
      << check::renderNagios(judgedAs(rewritten, State::kWarning), options);
}

// A trace in each form: traceroute's lines, a silent hop as "*" and as
// nulls, and the hop that stopped the probes named in the status line and
// in a finding.
TEST(CheckRender, TraceHopsAndWhereTheyStop) {
  using check::Hop;
  using check::HopOutcome;
  Report report = twoMappings();
  // A Hop holds its ttl, an optional address, an optional rtt and an outcome. A silent hop has
  // neither address nor rtt, and prints as "*".
  report.trace =
      check::Trace{{Hop{1, probe::IpAddress::fromIpv4(0x0A000001), 1.5, HopOutcome::kTimeExceeded},
                    Hop{2, std::nullopt, std::nullopt, HopOutcome::kSilent},
                    Hop{3, probe::IpAddress::fromIpv4(0xC6336409), 3.25, HopOutcome::kRejected}}};
  const std::string text = check::textSummary(judgedAs(report, State::kCritical));
  EXPECT_NE(text.find("trace to 192.0.2.10:5060:\n"
                      "    1  10.0.0.1  1.500 ms\n"
                      "    2  *\n"
                      "    3  198.51.100.9  3.250 ms  rejects the probe (ICMP port unreachable)\n"),
            std::string::npos)
      << text;
  // A last hop that rejects the probe stops the trace, and the text adds a note naming that hop
  // and its address.
  EXPECT_NE(text.find("note: the probes stop at hop 3: 198.51.100.9 rejects them"),
            std::string::npos)
      << text;
  // A run of silent hops is one line, from where the silence begins.
  Report silent = twoMappings();
  silent.trace = check::Trace{
      {Hop{1, probe::IpAddress::fromIpv4(0x0A000001), 1.5, HopOutcome::kTimeExceeded}}};
  // Silent hops run from ttl 2 up to kMaxHops. The expected text folds them into one "2-30" line
  // of 29 hops, followed by a line saying the server gave no answer within 30 hops.
  for (int ttl = 2; ttl <= check::kMaxHops; ++ttl) {
    silent.trace->hops.push_back(Hop{ttl, std::nullopt, std::nullopt, HopOutcome::kSilent});
  }
  const std::string folded = check::textSummary(judgedAs(silent, State::kCritical));
  EXPECT_NE(folded.find("    1  10.0.0.1  1.500 ms\n"
                        "    2-30  *  (29 hops silent)\n"
                        "  no answer from the server within 30 hops\n"),
            std::string::npos)
      << folded;
  // JSON keeps every hop as its own object, and the silent one has null address and rtt_ms.
  const json object = json::parse(check::renderJson(judgedAs(report, State::kCritical)));
  EXPECT_EQ(object["trace"],
            json::parse(R"([{"ttl":1,"address":"10.0.0.1","rtt_ms":1.5,"outcome":"time-exceeded"},
                            {"ttl":2,"address":null,"rtt_ms":null,"outcome":"silent"},
                            {"ttl":3,"address":"198.51.100.9","rtt_ms":3.25,"outcome":"rejected"}])"));
  // timed_out is false when timedOutAfterS is not set.
  EXPECT_EQ(object["timed_out"], false);
  const std::string nagios =
      check::renderNagios(judgedAs(report, State::kCritical), check::Options());
  // trace-stopped is a note of info: the text's and the JSON's, not the
  // status line's, which names the hop itself.
  EXPECT_NE(nagios.find(", trace 3 hops to hop 3 (198.51.100.9) |"), std::string::npos) << nagios;
  // The status line names the stopping hop itself, so the trace-stopped finding's id does not
  // appear there.
  EXPECT_EQ(nagios.find("trace-stopped"), std::string::npos) << nagios;
  // Reached: no finding, and the status line says so.
  report.trace->hops.back() =
      Hop{3, probe::IpAddress::fromIpv4(0xC000020A), 3.25, HopOutcome::kAnswered};
  // Once the last hop answers, findingsOf returns nothing for this report, and the status line
  // says the trace reached the server.
  EXPECT_TRUE(check::findingsOf(report).empty());
  EXPECT_NE(check::renderNagios(judgedAs(report, State::kOk), check::Options())
                .find(", trace 3 hops to the server |"),
            std::string::npos);
}

// Cut short by -t: said in every form, the state that of what came back;
// UNKNOWN once no probe ended.
TEST(CheckRender, TimedOutRunSaysSoInEveryForm) {
  Report report = twoMappings();
  // timedOutAfterS marks a run cut short by -t after 2.5 s.
  report.timedOutAfterS = 2.5;
  const check::Options options;
  // The timeout leaves judge's state unchanged for the same probes. The renderings below are given
  // UNKNOWN and must still show both the timeout and what was measured.
  EXPECT_EQ(check::judge(report, options.warning, options.critical).state,
            check::judge(twoMappings(), options.warning, options.critical).state);
  EXPECT_EQ(check::verdictOf(report), check::Verdict::kAnswered);
  EXPECT_NE(check::textSummary(judgedAs(report, State::kUnknown))
                .find("timed out after 2.5 s (-t): what was measured until then\n"),
            std::string::npos);
  EXPECT_EQ(check::renderNagios(judgedAs(report, State::kUnknown), options)
                .rfind("DORODURUR UNKNOWN - timed out after 2.5 s (-t), answered, 2/3 received", 0),
            0u);
  EXPECT_EQ(json::parse(check::renderJson(judgedAs(report, State::kUnknown)))["timed_out"], true);
  // With every probe cleared, no probe ended, so the verdict becomes not-probed and judge gives
  // UNKNOWN.
  report.probes.clear();
  EXPECT_EQ(check::verdictOf(report), check::Verdict::kNotProbed);
  EXPECT_EQ(check::judge(report, options.warning, options.critical).state, State::kUnknown);
}

}  // namespace

/*
 * Tests the command-line reader of the check program: parseTarget, parseStunTarget,
 * parseThresholds and parsePortRange on single strings, and parseCommandLine on whole argument
 * lists through the local parse helper. A refused list is expected to leave options empty, exit
 * with code 3, and carry a reason and the usage line on stderr; in the --json and --nagios modes
 * the reason also goes to stdout. Accepted lists check the filled Options, including the defaults
 * that stand when an option is left out. Version and help output are checked as text, the help
 * against LifetimeSchedule's constants, so the numbers it quotes follow the code.
 */
#include "check/cli/options.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "check/lifetime/lifetime_result.h"
#include "check/lifetime/lifetime_schedule.h"
#include "net/socket.h"

namespace {

using check::Options;
using check::Target;
using check::Thresholds;
using probe::Family;

// Puts a program name in front as argv[0], so the listed words start at argv[1] as they would from
// the system.
check::CommandLine parse(std::vector<const char*> args) {
  args.insert(args.begin(), "dorodurur-check");
  return check::parseCommandLine(static_cast<int>(args.size()), args.data());
}

TEST(CheckTarget, HostPortAndBracketedIpv6) {
  struct Case {
    const char* text;
    std::optional<Target> expected;
  };
  // A target without a port gets 5060. A bare IPv6 address keeps its colons as part of the host,
  // so only the bracketed form can carry a port. The port must be 1 to 65535 and all digits, so
  // "host:+5" and "host:50x" are refused. Brackets must close, and must be followed by nothing or
  // by ":" and a port.
  const std::vector<Case> cases = {
      {"example.net", Target{"example.net", 5060}},
      {"example.net:5061", Target{"example.net", 5061}},
      {"192.0.2.7:1", Target{"192.0.2.7", 1}},
      {"[2001:db8::7]", Target{"2001:db8::7", 5060}},
      {"[2001:db8::7]:65535", Target{"2001:db8::7", 65535}},
      {"2001:db8::7", Target{"2001:db8::7", 5060}},  // bare IPv6: no port in it
      {"", std::nullopt},
      {":5060", std::nullopt},
      {"host:", std::nullopt},
      {"host:0", std::nullopt},
      {"host:65536", std::nullopt},
      {"host:50x", std::nullopt},
      {"host:+5", std::nullopt},
      {"[::1", std::nullopt},
      {"[::1]5060", std::nullopt},
      {"[::1]:", std::nullopt},
      {"[]:5060", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(check::parseTarget(c.text), c.expected) << c.text;
}

TEST(CheckTarget, StunServersKeepWhetherAPortWasGiven) {
  using check::StunTarget;
  struct Case {
    const char* text;
    std::optional<StunTarget> expected;
  };
  // Unlike a SIP target, a STUN target keeps nullopt when no port is written, so a port left out
  // stays distinguishable from any port given. The same port rules apply: an empty port or port 0
  // is refused.
  const std::vector<Case> cases = {
      {"stun.example.net", StunTarget{"stun.example.net", std::nullopt}},
      {"stun.example.net:3479", StunTarget{"stun.example.net", 3479}},
      {"[2001:db8::7]", StunTarget{"2001:db8::7", std::nullopt}},
      {"[2001:db8::7]:5060", StunTarget{"2001:db8::7", 5060}},
      {"2001:db8::7", StunTarget{"2001:db8::7", std::nullopt}},
      {"host:", std::nullopt},
      {"[::1]:0", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(check::parseStunTarget(c.text), c.expected) << c.text;
}

// --stun may be given once or twice, and the two spellings "--stun X" and "--stun=X" count alike.
// A third one, or a bad port, is refused with exit code 3 and the reason quoted.
TEST(CheckCommandLine, StunOnceOrTwice) {
  const auto once = parse({"--stun", "stun.example.net", "sip.example.net"});
  ASSERT_TRUE(once.options) << once.err;
  EXPECT_EQ(once.options->stun, (std::vector<check::StunTarget>{{"stun.example.net", {}}}));
  EXPECT_EQ(once.options->host, "sip.example.net");
  const auto twice = parse({"--stun", "192.0.2.9:3478", "--stun=[2001:db8::9]", "h"});
  ASSERT_TRUE(twice.options) << twice.err;
  EXPECT_EQ(twice.options->stun,
            (std::vector<check::StunTarget>{{"192.0.2.9", 3478}, {"2001:db8::9", std::nullopt}}));
  for (const auto& [args, says] :
       {std::pair{std::vector<const char*>{"--stun", "a", "--stun", "b", "--stun", "c", "h"},
                  "--stun given more than twice"},
        std::pair{std::vector<const char*>{"--stun", "host:99999", "h"},
                  "--stun takes HOST[:PORT], not host:99999"}}) {
    const auto refused = parse(args);
    EXPECT_FALSE(refused.options);
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_NE(refused.err.find(says), std::string::npos) << refused.err;
  }
}

TEST(CheckThresholds, RttAndLossWithOrWithoutPercent) {
  struct Case {
    const char* text;
    std::optional<Thresholds> expected;
  };
  // Both fields are required. RTT must be above 0, so "0,20%" is refused while "0.5,0" passes.
  // Loss runs from 0 to 100 with one optional "%". Units, a doubled "%" and "inf" are refused.
  const std::vector<Case> cases = {
      {"200,20%", Thresholds{200, 20}},
      {"0.5,0", Thresholds{0.5, 0}},
      {"1000,100%", Thresholds{1000, 100}},
      {"200", std::nullopt},
      {"200,", std::nullopt},
      {",20%", std::nullopt},
      {"0,20%", std::nullopt},
      {"-1,20%", std::nullopt},
      {"200,101%", std::nullopt},
      {"200,-1%", std::nullopt},
      {"200ms,20%", std::nullopt},
      {"200,20%%", std::nullopt},
      {"inf,20", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(check::parseThresholds(c.text), c.expected) << c.text;
}

// With only a host given: four probes one second apart with a one-second wait, no mode or extra
// test switched on, and warning and critical limits of 200 ms/20% and 500 ms/60%.
TEST(CheckCommandLine, DefaultsAreFourProbesASecondApartWithPingLimits) {
  const auto parsed = parse({"example.net"});
  ASSERT_TRUE(parsed.options) << parsed.err;
  const Options& o = *parsed.options;
  EXPECT_EQ(o.host, "example.net");
  EXPECT_EQ(o.port, 5060);
  EXPECT_EQ(o.count, 4);
  EXPECT_EQ(o.intervalS, 1);
  EXPECT_EQ(o.timeoutS, 1);
  EXPECT_FALSE(o.fromPort);
  EXPECT_EQ(o.family, std::nullopt);
  EXPECT_FALSE(o.json || o.nagios || o.alg || o.nat || o.sizes);
  EXPECT_FALSE(o.bindingLifetimeMaxS);
  EXPECT_FALSE(o.runTimeoutS);  // no bound beyond the run's own
  EXPECT_FALSE(o.trace || o.diagnose || o.verbose);
  EXPECT_EQ(o.warning, (Thresholds{200, 20}));
  EXPECT_EQ(o.critical, (Thresholds{500, 60}));
}

TEST(CheckCommandLine, ReadsEveryOption) {
  // Every short and long option in one list, with the target's own port 5062 replacing the default
  // 5060.
  const auto parsed = parse({"-c",          "10",
                             "-i",          "0.2",
                             "-W",          "0.5",
                             "--from-port", "5060",
                             "-4",          "--json",
                             "--alg",       "--binding-lifetime=30",
                             "-w",          "100,10%",
                             "--critical",  "300,50",
                             "-t",          "2.5",
                             "--nat",       "--sizes",
                             "-v",          "sip.example.net:5062"});
  ASSERT_TRUE(parsed.options) << parsed.err;
  const Options& o = *parsed.options;
  EXPECT_EQ(o.host, "sip.example.net");
  EXPECT_EQ(o.port, 5062);
  EXPECT_EQ(o.count, 10);
  EXPECT_DOUBLE_EQ(o.intervalS, 0.2);
  EXPECT_DOUBLE_EQ(o.timeoutS, 0.5);
  EXPECT_EQ(o.fromPort, 5060);
  EXPECT_EQ(o.family, Family::kIpv4);
  EXPECT_TRUE(o.json);
  EXPECT_TRUE(o.alg);
  EXPECT_EQ(o.bindingLifetimeMaxS, 30);
  EXPECT_TRUE(o.nat);
  EXPECT_TRUE(o.sizes);
  EXPECT_EQ(o.warning, (Thresholds{100, 10}));
  EXPECT_EQ(o.critical, (Thresholds{300, 50}));
  // runTimeoutS is optional: given "-t 2.5" it holds the value, and it is empty when -t is left
  // out.
  EXPECT_EQ(o.runTimeoutS, 2.5);
  EXPECT_TRUE(o.verbose);
}

// Where the system hands the program no time-exceeded report (Windows),
// --trace is refused, and --diagnose runs without it.
TEST(CheckCommandLine, TraceOnlyWhereTheSystemTellsOfTheHops) {
  // The expectation depends on net::reportsTimeExceeded, so this test passes on systems with and
  // without hop reports, checking whichever branch applies.
  const auto parsed = parse({"--trace", "h"});
  if (net::reportsTimeExceeded()) {
    ASSERT_TRUE(parsed.options) << parsed.err;
    EXPECT_TRUE(parsed.options->trace);
  } else {
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.exitCode, 3);
    EXPECT_NE(parsed.err.find("--trace is not available on this system"), std::string::npos)
        << parsed.err;
  }
}

// --sip takes the target as a phone does, with or without a responder.
TEST(CheckCommandLine, SipWithOrWithoutAResponder) {
  // With --sip and no responder host, host stays empty. The SIP target's host is lowercased
  // ("Provider.Example" becomes "provider.example") while the original text is kept as written,
  // and the sips scheme marks it secure.
  const auto alone = parse({"--sip", "sips:Provider.Example", "--ca-file", "ca.pem"});
  ASSERT_TRUE(alone.options) << alone.err;
  EXPECT_EQ(alone.options->host, "");
  ASSERT_TRUE(alone.options->sip);
  EXPECT_EQ(alone.options->sip->text, "sips:Provider.Example");
  EXPECT_EQ(alone.options->sip->target.host, "provider.example");
  EXPECT_TRUE(alone.options->sip->target.secure);
  EXPECT_EQ(alone.options->caFile, "ca.pem");
  const auto beside = parse({"--sip", "provider.example", "h:5070"});
  ASSERT_TRUE(beside.options) << beside.err;
  EXPECT_EQ(beside.options->host, "h");
  EXPECT_TRUE(beside.options->sip);
  // --diagnose without a responder is --sip's alone, the rest named later.
  EXPECT_TRUE(parse({"--diagnose", "--sip", "provider.example"}).options);
  // These lists are refused: a domain with an empty label, sips with transport=udp, --ca-file
  // without --sip, and --alg or --media with only --sip, since those tests need a responder host.
  for (const auto& [args, says] : std::vector<std::pair<std::vector<const char*>, const char*>>{
           {{"--sip", "provider..example"}, "--sip takes a SIP domain"},
           {{"--sip", "sips:p.example;transport=udp"}, "not sips:p.example;transport=udp"},
           {{"--ca-file", "ca.pem", "h"}, "--ca-file is for --sip"},
           {{"--alg", "--sip", "p.example"}, "need a responder"},
           {{"--media", "--sip", "p.example"}, "need a responder"},
       }) {
    const auto refused = parse(args);
    EXPECT_FALSE(refused.options) << args[0];
    EXPECT_EQ(refused.exitCode, 3);
    EXPECT_NE(refused.err.find(says), std::string::npos) << refused.err;
  }
}

// --diagnose switches every test on; a lifetime limit given stays.
TEST(CheckCommandLine, DiagnoseTurnsEveryTestOn) {
  // --diagnose turns on --alg, --nat and --sizes, turns on --trace only where the system reports
  // hops, and sets the binding lifetime limit to 120 seconds when none is given; an explicit
  // --binding-lifetime=30 wins.
  const auto plain = parse({"--diagnose", "h"});
  ASSERT_TRUE(plain.options) << plain.err;
  EXPECT_TRUE(plain.options->alg);
  EXPECT_TRUE(plain.options->nat);
  EXPECT_TRUE(plain.options->sizes);
  EXPECT_EQ(plain.options->trace, net::reportsTimeExceeded());
  EXPECT_EQ(plain.options->bindingLifetimeMaxS, 120);
  EXPECT_EQ(parse({"--diagnose", "--binding-lifetime=30", "h"}).options->bindingLifetimeMaxS, 30);
}

// --media as --binding-lifetime: a value only after "="; its ports and the
// MOS limits, the third field of -w and -C, which the two fields alone keep.
TEST(CheckCommandLine, MediaAndItsLimits) {
  // Media defaults: no media test, port 5004, the range 16384 to 32767, and MOS limits of 3.6 for
  // warning and 3.1 for critical.
  const auto plain = parse({"h"});
  ASSERT_TRUE(plain.options) << plain.err;
  EXPECT_FALSE(plain.options->mediaSeconds);
  EXPECT_EQ(plain.options->mediaPort, 5004);
  EXPECT_EQ(plain.options->mediaPorts, (check::PortRange{16384, 32767}));
  EXPECT_EQ(plain.options->mosWarning, 3.6);
  EXPECT_EQ(plain.options->mosCritical, 3.1);

  // A bare --media does not take the next word "h" as its value: h stays the host and the run
  // length is kDefaultMediaSeconds. A two-field -w leaves the MOS warning at its default of 3.6.
  const auto bare = parse({"--media", "h", "-w", "100,10"});
  ASSERT_TRUE(bare.options) << bare.err;
  EXPECT_EQ(bare.options->host, "h");
  EXPECT_EQ(bare.options->mediaSeconds, check::kDefaultMediaSeconds);
  EXPECT_EQ(bare.options->mosWarning, 3.6);

  // A third field in -w or -C sets the MOS limit, while the first two fields still read as RTT and
  // loss.
  const auto given = parse({"--media=60", "--media-port", "40000", "--media-ports", "5000-5001",
                            "-w", "100,10%,4", "-C", "300,50,2.5", "h"});
  ASSERT_TRUE(given.options) << given.err;
  EXPECT_EQ(given.options->mediaSeconds, 60);
  EXPECT_EQ(given.options->mediaPort, 40000);
  EXPECT_EQ(given.options->mediaPorts, (check::PortRange{5000, 5001}));
  EXPECT_EQ(given.options->warning, (Thresholds{100, 10}));
  EXPECT_EQ(given.options->mosWarning, 4);
  EXPECT_EQ(given.options->critical, (Thresholds{300, 50}));
  EXPECT_EQ(given.options->mosCritical, 2.5);
}

TEST(CheckCommandLine, MediaPortRangeHoldsAnEvenPort) {
  struct Case {
    const char* text;
    std::optional<check::PortRange> expected;
  };
  // A range is refused unless LOW is at most HIGH, both are 1 to 65535, and an even port lies
  // between them: "20001-20001" has none, while "20001-20002" holds 20002. Only "-" separates the
  // two numbers.
  const std::vector<Case> cases = {
      {"16384-32767", check::PortRange{16384, 32767}},
      {"20000-20000", check::PortRange{20000, 20000}},
      {"20001-20002", check::PortRange{20001, 20002}},
      {"1-65535", check::PortRange{1, 65535}},
      {"20001-20001", std::nullopt},
      {"20002-20001", std::nullopt},
      {"0-100", std::nullopt},
      {"100-65536", std::nullopt},
      {"100-", std::nullopt},
      {"-100", std::nullopt},
      {"100:200", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(check::parsePortRange(c.text), c.expected) << c.text;
}

// The value of --binding-lifetime attaches only with "=": without it the
// next word stays the target.
TEST(CheckCommandLine, BindingLifetimeValueOnlyAfterEquals) {
  // Without "=" the next word is not taken as the limit, so example.net stays the host and the
  // limit is kDefaultBindingLifetimeS.
  const auto bare = parse({"--binding-lifetime", "example.net"});
  ASSERT_TRUE(bare.options) << bare.err;
  EXPECT_EQ(bare.options->host, "example.net");
  EXPECT_EQ(bare.options->bindingLifetimeMaxS, check::kDefaultBindingLifetimeS);
  EXPECT_EQ(parse({"-6", "--nagios", "h"}).options->family, Family::kIpv6);
}

TEST(CheckCommandLine, BadArgumentsExit3WithTheUsageLineOnStderr) {
  // Each list breaks one rule: no host or two hosts, out-of-range values, clashing families or
  // modes, or a lone RTT field. -w above the default critical limits (600 ms over 500, 70% over
  // 60%) is refused even without -C. Stdout must stay empty here, since none of these lists asks
  // for --json or --nagios.
  const std::vector<std::vector<const char*>> cases = {
      {},
      {"a", "b"},
      {"-c", "0", "h"},
      {"-c", "3x", "h"},
      {"-i", "0.1", "h"},
      {"-W", "0", "h"},
      {"--from-port", "0", "h"},
      {"--from-port", "65536", "h"},
      {"-4", "-6", "h"},
      {"--json", "--nagios", "h"},
      {"--binding-lifetime=0", "h"},
      {"--binding-lifetime=601", "h"},
      {"--binding-lifetime=x", "h"},
      {"-w", "200", "h"},
      {"--critical", "500,160%", "h"},
      {"-w", "600,20%", "h"},  // above the default critical RTT
      {"-w", "100,70%", "h"},  // above the default critical loss
      {"--bogus", "h"},
      {"h:0"},
  };
  for (const auto& args : cases) {
    const auto parsed = parse(args);
    const std::string shown = args.empty() ? "(none)" : args[0];
    EXPECT_FALSE(parsed.options) << shown;
    EXPECT_EQ(parsed.exitCode, 3) << shown;
    EXPECT_EQ(parsed.out, "") << shown;
    EXPECT_NE(parsed.err.find("\nusage: dorodurur-check "), std::string::npos) << parsed.err;
  }
}

// Every number is read whole or refused in the program's words: no NaN or
// infinity past a range check, no exponent or unit silently dropped, no
// value too large for the reader, no option counted twice.
TEST(CheckCommandLine, EveryValueReadWholeOrRefusedWithTheReason) {
  struct Case {
    std::vector<const char*> args;
    const char* says;
  };
  // Each reason names the option, its range and the refused text after "not", so "1e2", "5s" or
  // "+5" show as typed. A value with nothing after "=" is reported as "nothing". The same option
  // twice, even in two spellings, is refused. Source ports below 1024 are refused, as are 1900 and
  // 37810 with a reason about services that answer short datagrams with long ones. -4 or -6 with
  // an address of the other family is refused. The MOS limits must be 1 to 4.5, with the -w one
  // not under the -C one.
  const std::vector<Case> cases = {
      {{"-W", "nan", "-c", "2", "h"}, "-W/--wait takes seconds from 0.001 to 60, not nan"},
      {{"-W", "inf", "h"}, "not inf"},
      {{"-i", "nan", "h"}, "-i/--interval takes seconds from 0.2 to 3600, not nan"},
      {{"-i", "-inf", "h"}, "not -inf"},
      {{"-i", "0.1", "h"}, "-i/--interval takes seconds from 0.2 to 3600, not 0.1"},
      {{"-W", "61", "h"}, "from 0.001 to 60"},
      {{"-i", "1s", "h"}, "not 1s"},
      {{"-c", "nan", "h"}, "-c/--count"},
      {{"-c", "1e2", "h"}, "not 1e2"},
      {{"-c", "200,50%", "h"}, "the critical limit is -C/--critical"},
      {{"-c", "100001", "h"}, "from 1 to 100000"},
      {{"--binding-lifetime=1000000000000000000000", "h"}, "whole seconds from 1 to 600"},
      {{"--binding-lifetime=1e9", "h"}, "not 1e9"},
      {{"--binding-lifetime=1e2", "h"}, "not 1e2"},
      {{"--binding-lifetime=5s", "h"}, "not 5s"},
      {{"--binding-lifetime=600abc", "h"}, "not 600abc"},
      {{"--binding-lifetime=+5", "h"}, "not +5"},
      {{"--binding-lifetime=", "h"}, "whole seconds from 1 to 600"},
      {{"--alg=3", "h"}, "--alg takes no value"},
      {{"--json=0", "h"}, "--json takes no value"},
      {{"--nat=1", "h"}, "--nat takes no value"},
      {{"--sizes=4000", "h"}, "--sizes takes no value"},
      {{"--binding-lifetime=5", "--binding-lifetime=6", "h"}, "given more than once"},
      {{"-t", "0", "h"}, "-t/--timeout takes seconds from 0.1 to 86400, not 0"},
      {{"-t", "0.05", "h"}, "not 0.05"},
      {{"--timeout", "86401", "h"}, "not 86401"},
      {{"-t", "nan", "h"}, "not nan"},
      {{"-t", "10s", "h"}, "not 10s"},
      {{"--trace=1", "h"}, "--trace takes no value"},
      {{"--diagnose=yes", "h"}, "--diagnose takes no value"},
      {{"-c", "2", "-c", "3", "h"}, "--count given more than once"},
      {{"-w", "1e100,20", "h"}, "at most 60000 ms"},
      {{"-w", "nan,20", "h"}, "not nan,20"},
      {{"-C", "200,inf", "h"}, "not 200,inf"},
      {{"--from-port", "80", "h"}, "never answers a source port below 1024"},
      {{"--from-port", "1023", "h"}, "below 1024"},
      {{"--from-port", "1900", "h"}, "a service that answers short datagrams with long ones"},
      {{"--from-port", "37810", "h"}, "a service that answers short datagrams with long ones"},
      {{"--from-port", "5060x", "h"}, "not 5060x"},
      {{"-6", "127.0.0.1"}, "-6 and an IPv4 address: 127.0.0.1"},
      {{"-4", "::1"}, "-4 and an IPv6 address: ::1"},
      {{"-c"}, "--count needs a value"},
      {{"--bogus", "h"}, "unknown option or a second HOST: --bogus"},
      {{}, "no HOST[:PORT] given"},
      {{"--media=0", "h"}, "--media=SECONDS takes whole seconds from 1 to 60, not 0"},
      {{"--media=61", "h"}, "from 1 to 60, not 61"},
      {{"--media=", "h"}, "from 1 to 60, not nothing"},
      {{"--media=1.5", "h"}, "not 1.5"},
      {{"--media", "--media=5", "h"}, "--media given more than once"},
      {{"--media-port", "0", "h"}, "--media-port takes a port from 1 to 65535, not 0"},
      {{"--media-ports", "20001-20001", "h"}, "with an even one from LOW to HIGH"},
      {{"--media-ports", "30000-20000", "h"}, "not 30000-20000"},
      {{"--media-ports", "20000", "h"}, "not 20000"},
      {{"-w", "200,20%,0.5", "h"}, "a call's MOS (with --media) 1 to 4.5"},
      {{"-C", "500,60%,", "h"}, "not 500,60%,"},
      {{"-w", "200,20%,3.6,1", "h"}, "not 200,20%,3.6,1"},
      {{"-w", "200,20%,3", "h"}, "nor the -w MOS be under the -C one"},
  };
  for (const Case& c : cases) {
    const auto parsed = parse(c.args);
    const std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_FALSE(parsed.options) << shown;
    EXPECT_EQ(parsed.exitCode, 3) << shown;
    EXPECT_NE(parsed.err.find(c.says), std::string::npos) << parsed.err;
    // Each refused list also shows the usage line, and the reader's own range wording must never
    // show through.
    EXPECT_NE(parsed.err.find("\nusage: dorodurur-check "), std::string::npos) << parsed.err;
    // CLI11's own wording never shows through.
    EXPECT_EQ(parsed.err.find("not in range"), std::string::npos) << parsed.err;
  }
}

TEST(CheckCommandLine, LongFormsAndTheBoundsThemselves) {
  // Each range's end values are accepted: 100000 probes, an interval of 3600 s, a wait of 0.001 s,
  // 60000 ms, 0% and 100% loss, source port 1024 and a binding lifetime of 600.
  const auto parsed =
      parse({"--count", "100000", "--interval", "3600", "--wait", "0.001", "--warning", "60000,0",
             "-C", "60000,100%", "--from-port", "1024", "--ipv6", "h"});
  ASSERT_TRUE(parsed.options) << parsed.err;
  const Options& o = *parsed.options;
  EXPECT_EQ(o.count, 100000);
  EXPECT_EQ(o.intervalS, 3600);
  EXPECT_EQ(o.timeoutS, 0.001);
  EXPECT_EQ(o.warning, (Thresholds{60000, 0}));
  EXPECT_EQ(o.critical, (Thresholds{60000, 100}));
  EXPECT_EQ(o.fromPort, 1024);
  EXPECT_EQ(o.family, Family::kIpv6);
  EXPECT_EQ(parse({"--ipv4", "--binding-lifetime=600", "h"}).options->bindingLifetimeMaxS, 600);
}

// A monitoring system shows stdout: after a bad argument it must say why.
TEST(CheckCommandLine, ArgumentErrorsInMonitoringModesAnswerOnStdoutToo) {
  // In --nagios mode the reason goes to stdout as a single UNKNOWN line, while the usage still
  // goes to stderr.
  const auto nagios = parse({"--nagios", "-i", "0.1", "h"});
  EXPECT_EQ(nagios.exitCode, 3);
  EXPECT_EQ(nagios.out,
            "DORODURUR UNKNOWN - -i/--interval takes seconds from 0.2 to 3600, not 0.1\n");
  EXPECT_NE(nagios.err.find("\nusage: dorodurur-check "), std::string::npos);

  const auto json = parse({"-W", "nan", "--json", "h"});
  EXPECT_EQ(json.exitCode, 3);
  // The --json mode's stdout parses as one JSON object holding the status and the same reason
  // text.
  const nlohmann::json object = nlohmann::json::parse(json.out);
  EXPECT_EQ(object["status"], "UNKNOWN");
  EXPECT_EQ(object["error"], "-W/--wait takes seconds from 0.001 to 60, not nan");
  // Even an unknown option after --json gets its error object at the very start of stdout.
  EXPECT_EQ(parse({"--json", "--bogus", "h"}).out.find("{\"error\":\"unknown option"), 0u);
  // After "--" a word is a target, not a mode.
  EXPECT_EQ(parse({"-c", "0", "--", "--json"}).out, "");
}

TEST(CheckCommandLine, VersionForHelp2man) {
  for (const char* flag : {"-V", "--version"}) {
    const auto parsed = parse({flag});
    EXPECT_FALSE(parsed.options);
    EXPECT_EQ(parsed.exitCode, 0);
    // help2man takes the name and the version from the first line.
    EXPECT_EQ(parsed.out.rfind("dorodurur-check ", 0), 0u) << parsed.out;
    // The only newline is the last character, so the version output is exactly one line, and that
    // line holds a digit.
    EXPECT_EQ(parsed.out.find('\n'), parsed.out.size() - 1) << parsed.out;
    EXPECT_NE(parsed.out.find_first_of("0123456789"), std::string::npos) << parsed.out;
  }
}

TEST(CheckCommandLine, HelpDocumentsEveryOption) {
  const auto parsed = parse({"--help"});
  EXPECT_FALSE(parsed.options);
  EXPECT_EQ(parsed.exitCode, 0);
  // The help must show every option's synopsis, the short and long pair of each option, every
  // range the reader enforces, and the names the reports use.
  for (const char* option :
       {"-c N", "-i SEC", "-W SEC", "--from-port N", "-4", "-6", "--json", "--nagios", "--alg",
        "--binding-lifetime[=MAX]", "--nat", "--stun HOST[:PORT]", "--sizes", "-w RTT_MS,LOSS%",
        "--critical RTT_MS,LOSS%", "HOST[:PORT]", "Exit status"}) {
    EXPECT_NE(parsed.out.find(option), std::string::npos) << option;
  }
  // Each short form's long one, and every limit, in the help.
  for (const char* text : {"-c,--count N",
                           "-i,--interval SEC",
                           "-W,--wait SEC",
                           "-w,--warning RTT_MS,LOSS%",
                           "-C,--critical RTT_MS,LOSS%",
                           "-4,--ipv4",
                           "-6,--ipv6",
                           "-V,--version",
                           "1 to 100000",
                           "0.2 to 3600",
                           "0.001 to 60",
                           "1024 to 65535",
                           "1 to 600",
                           "at most 60000 ms",
                           "as in ping",
                           "up to about 8",
                           "Ctrl-C",
                           "not-probed",
                           "foreign-reply",
                           "port_preserved",
                           "fragments_dropped",
                           "upstream_max",
                           "address-and-port-dependent",
                           "cgnat",
                           "pmtu-black-hole",
                           "stun-disagrees-with-nat",
                           "OTHER-ADDRESS",
                           "--sip TARGET",
                           "--ca-file FILE",
                           "sip-tls-certificate",
                           "large_tcp",
                           "--alternate"}) {
    EXPECT_NE(parsed.out.find(text), std::string::npos) << text;
  }
  // The lifetime search's budget, in the minutes the help quotes, and how
  // often it asks a delay.
  using check::LifetimeSchedule;
  // The budget is quoted in whole minutes: budgetS is divided by 60 with integer division, so the
  // help must name that truncated figure for the limits of 120 and 600.
  for (const unsigned max : {120u, 600u}) {
    const std::string budget = " past " + std::to_string(LifetimeSchedule::budgetS(max) / 60);
    EXPECT_NE(parsed.out.find(budget), std::string::npos) << budget;
  }
  // The help's counts are built from kLossesToBound and kMaxAsks, so changing either constant
  // changes the help text this test expects.
  for (const std::string& text :
       {"lost " + std::to_string(LifetimeSchedule::kLossesToBound) + " times",
        "up to " + std::to_string(LifetimeSchedule::kMaxAsks) + " times"}) {
    EXPECT_NE(parsed.out.find(text), std::string::npos) << text;
  }
}

}  // namespace

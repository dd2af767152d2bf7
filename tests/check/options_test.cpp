/*
 * Unit tests for the check's command-line parsing. parseTarget splits HOST[:PORT], including
 * bracketed IPv6. parseThresholds reads an "RTT_MS,LOSS%" pair. parseCommandLine combines them
 * into Options, or else returns an exit code with out and err text. The tests cover the defaults,
 * every option, the inputs that must be refused with exit 3 and the usage line, and the --help
 * text.
 */
#include "check/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using check::Options;
using check::Target;
using check::Thresholds;
using probe::Family;

check::CommandLine parse(std::vector<const char*> args) {
  // Puts a program name in front, as argv[0] holds in a real run, so the test's own words start at
  // index 1.
  args.insert(args.begin(), "dorodurur-check");
  return check::parseCommandLine(static_cast<int>(args.size()), args.data());
}

// A missing port means 5060, and only ports 1 to 65535 are taken. A sign, a trailing colon, an
// empty host or an unclosed bracket is refused. An unbracketed IPv6 address is read whole as the
// host.
TEST(CheckTarget, HostPortAndBracketedIpv6) {
  struct Case {
    const char* text;
    std::optional<Target> expected;
  };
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
  // Streaming c.text names the failing case in the message.
  for (const Case& c : cases) EXPECT_EQ(check::parseTarget(c.text), c.expected) << c.text;
}

// RTT must be above zero (0.5 passes, 0 fails), and loss must lie from 0 to 100 with its percent
// sign optional. Units, a doubled sign or "inf" are refused.
TEST(CheckThresholds, RttAndLossWithOrWithoutPercent) {
  struct Case {
    const char* text;
    std::optional<Thresholds> expected;
  };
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
  EXPECT_FALSE(o.json || o.nagios || o.alg);
  EXPECT_FALSE(o.bindingLifetimeMaxS);
  // The extra parentheses keep the brace list's comma from splitting the macro's arguments.
  EXPECT_EQ(o.warning, (Thresholds{200, 20}));
  EXPECT_EQ(o.critical, (Thresholds{500, 60}));
}

// The loss in --critical has no percent sign, so both forms are read in one run.
TEST(CheckCommandLine, ReadsEveryOption) {
  const auto parsed = parse({"-c", "10", "-i", "0.2", "-W", "0.5", "--from-port", "5060", "-4",
                             "--json", "--alg", "--binding-lifetime=30", "-w", "100,10%",
                             "--critical", "300,50", "sip.example.net:5062"});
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
  EXPECT_EQ(o.warning, (Thresholds{100, 10}));
  EXPECT_EQ(o.critical, (Thresholds{300, 50}));
}

// The value of --binding-lifetime attaches only with "=": without it the
// next word stays the target.
TEST(CheckCommandLine, BindingLifetimeValueOnlyAfterEquals) {
  const auto bare = parse({"--binding-lifetime", "example.net"});
  ASSERT_TRUE(bare.options) << bare.err;
  EXPECT_EQ(bare.options->host, "example.net");
  EXPECT_EQ(bare.options->bindingLifetimeMaxS, check::kDefaultBindingLifetimeS);
  // With -6 and --nagios before it, "h" is still taken as the host.
  EXPECT_EQ(parse({"-6", "--nagios", "h"}).options->family, Family::kIpv6);
}

// A warning limit above the default critical one (600 ms against 500, or 70% against 60%) is
// refused like any malformed value. Every case gives no Options, exit 3 and empty out.
TEST(CheckCommandLine, BadArgumentsExit3WithTheUsageLineOnStderr) {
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
    // The first word stands for the case, and the empty case is shown as "(none)" since args[0]
    // would not exist.
    const std::string shown = args.empty() ? "(none)" : args[0];
    EXPECT_FALSE(parsed.options) << shown;
    EXPECT_EQ(parsed.exitCode, 3) << shown;
    EXPECT_EQ(parsed.out, "") << shown;
    // The leading newline requires the usage line to follow the error text in err rather than open
    // it.
    EXPECT_NE(parsed.err.find("\nusage: dorodurur-check "), std::string::npos) << parsed.err;
  }
}

// --help returns no Options with exit 0, and out must spell each option as it appears in the help
// text.
TEST(CheckCommandLine, HelpDocumentsEveryOption) {
  const auto parsed = parse({"--help"});
  EXPECT_FALSE(parsed.options);
  EXPECT_EQ(parsed.exitCode, 0);
  for (const char* option : {"-c N", "-i SEC", "-W SEC", "--from-port N", "-4", "-6", "--json",
                             "--nagios", "--alg", "--binding-lifetime[=MAX]", "-w RTT_MS,LOSS%",
                             "--critical RTT_MS,LOSS%", "HOST[:PORT]", "Exit status"}) {
    EXPECT_NE(parsed.out.find(option), std::string::npos) << option;
  }
}

}  // namespace

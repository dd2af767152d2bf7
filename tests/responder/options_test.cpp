/*
 * Tests of parseOptions, which takes the arguments after the program name and returns a
 * ParsedOptions: either filled options with an empty error, or a one-line error naming the option
 * in its long spelling. The tests cover the defaults, long options given as separate or "="
 * values, short aliases with attached values and grouped flags, help taking precedence over
 * errors, the "--" end marker, exact error texts, repeated --listen, and the rules tying
 * --alternate and --alternate-port to the listen address and port. Every case parses on its own,
 * so no state is shared between cases.
 */
#include "responder/options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using probe::IpAddress;
using responder::Options;
using responder::parseOptions;

// Takes a braced list so cases stay short; an empty list means no arguments at all, which is why
// parse({}) yields the defaults.
responder::ParsedOptions parse(const std::vector<const char*>& args) { return parseOptions(args); }

TEST(Options, DefaultsServeEveryIpv4AddressOnPort5060) {
  const auto parsed = parse({});
  ASSERT_EQ(parsed.error, "");
  EXPECT_EQ(parsed.options.action, Options::Action::kServe);
  ASSERT_EQ(parsed.options.listen.size(), 1u);
  EXPECT_EQ(parsed.options.listen[0].address, IpAddress::fromIpv4(0));
  EXPECT_FALSE(parsed.options.listen[0].ipv6);
  EXPECT_EQ(parsed.options.port, 5060);
  EXPECT_EQ(parsed.options.rate, 10u);
  EXPECT_EQ(parsed.options.burst, 20u);
  EXPECT_EQ(parsed.options.totalRate, 1000u);
  EXPECT_EQ(parsed.options.mediaSessions, 64u);
  EXPECT_FALSE(parsed.options.verbose);
}

TEST(Options, ReadsEveryOptionInBothSpellings) {
  // "--port=0" checks both the "=" spelling and that 0 sits inside the accepted range of 0 to
  // 65535.
  const auto parsed = parse({"--listen", "127.0.0.2", "--port=0", "--rate", "3", "--burst=7",
                             "--total-rate", "50", "--verbose"});
  ASSERT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.options.listen.size(), 1u);
  EXPECT_EQ(parsed.options.listen[0].address, IpAddress::fromIpv4(0x7f000002));
  EXPECT_EQ(parsed.options.port, 0);
  EXPECT_EQ(parsed.options.rate, 3u);
  EXPECT_EQ(parsed.options.burst, 7u);
  EXPECT_EQ(parsed.options.totalRate, 50u);
  EXPECT_TRUE(parsed.options.verbose);

  // IPv6 is accepted both bare and in brackets, and either way the entry's ipv6 flag is set.
  for (const char* address : {"::", "[::1]", "2001:db8::5"}) {
    const auto v6 = parse({"--listen", address});
    ASSERT_EQ(v6.error, "") << address;
    EXPECT_TRUE(v6.options.listen.at(0).ipv6) << address;
  }
  EXPECT_EQ(parse({"--help"}).options.action, Options::Action::kHelp);
  EXPECT_EQ(parse({"--version"}).options.action, Options::Action::kVersion);
  EXPECT_EQ(parse({"--metrics", "127.0.0.1:9560"}).options.metrics, "127.0.0.1:9560");
  // An empty metrics string is how "off" is represented.
  EXPECT_EQ(parse({}).options.metrics, "") << "metrics are off by default";
  EXPECT_EQ(parse({"--media-sessions", "4096"}).options.mediaSessions, 4096u);
}

TEST(Options, ShortAliasesAsGnuToolsTakeThem) {
  // "-p5061" checks that a short option can carry its value attached, with no space or "=".
  const auto parsed = parse({"-l", "127.0.0.3", "-p5061", "-v"});
  ASSERT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.options.listen.size(), 1u);
  EXPECT_EQ(parsed.options.listen[0].address, IpAddress::fromIpv4(0x7f000003));
  EXPECT_EQ(parsed.options.port, 5061);
  EXPECT_TRUE(parsed.options.verbose);
  EXPECT_EQ(parse({"-h"}).options.action, Options::Action::kHelp);
  EXPECT_EQ(parse({"-V"}).options.action, Options::Action::kVersion);
  // Within a flag group every letter counts, so the V in "-vV" still selects the version action.
  EXPECT_EQ(parse({"-vV"}).options.action, Options::Action::kVersion);
  // -h among grouped flags is help too, as it is alone.
  EXPECT_EQ(parse({"-vh"}).options.action, Options::Action::kHelp);
  // "-v" is verbose, "-V" the version: the two never swap.
  EXPECT_EQ(parse({"-v"}).options.action, Options::Action::kServe);
}

TEST(Options, HelpWinsOverErrorsUntilTheEndOfOptions) {
  // Each vector holds either a bad argument or a missing value, and --help sits before or after
  // it; help still wins with an empty error. {"--version", "--help"} also shows that help outranks
  // version.
  for (const std::vector<const char*>& args :
       std::vector<std::vector<const char*>>{{"--bogus", "--help"},
                                             {"--port", "abc", "-h"},
                                             {"--help", "--port"},
                                             {"--version", "--help"}}) {
    const auto parsed = parse(args);
    EXPECT_EQ(parsed.error, "") << args[0];
    EXPECT_EQ(parsed.options.action, Options::Action::kHelp) << args[0];
  }
  // After "--" nothing is an option any more, and nothing else is taken.
  EXPECT_EQ(parse({"--port", "7", "--"}).error, "");
  EXPECT_EQ(parse({"--port", "7", "--"}).options.port, 7);
  // After "--", "--help" is an ordinary argument, and an unexpected one, so the result is an error
  // rather than the help action.
  EXPECT_EQ(parse({"--", "--help"}).error, "unknown argument '--help' (see --help)");
}

TEST(Options, BadArgumentsGiveOneLineNamingThem) {
  struct Case {
    std::vector<const char*> args;
    const char* error;
  };
  // The long name appears even when the short alias was given ("-p x" is reported as "--port:").
  // Values are not trimmed, so "50 " fails. Rate, burst and total rate accept 1 to 1000000; media
  // sessions accept 1 to 4096.
  const std::vector<Case> cases = {
      {{"--port", "abc"}, "--port: 'abc' is not a port number from 0 to 65535"},
      {{"--port", "65536"}, "--port: '65536' is not a port number from 0 to 65535"},
      {{"--port=-1"}, "--port: '-1' is not a port number from 0 to 65535"},
      {{"--port", "50 "}, "--port: '50 ' is not a port number from 0 to 65535"},
      {{"--port="}, "--port needs a value"},
      {{"-p", "x"}, "--port: 'x' is not a port number from 0 to 65535"},
      {{"-l", "::g"}, "--listen: '::g' is not an IPv4 or IPv6 address"},
      {{"--metrics", "127.0.0.1"}, "--metrics: '127.0.0.1' is not an IPv4 ADDR:PORT"},
      {{"--metrics", "127.0.0.1:65536"}, "--metrics: '127.0.0.1:65536' is not an IPv4 ADDR:PORT"},
      {{"--metrics", "[::1]:9560"}, "--metrics: '[::1]:9560' is not an IPv4 ADDR:PORT"},
      {{"-x"}, "unknown argument '-x' (see --help)"},
      {{"--rate", "0"}, "--rate: '0' is not a number from 1 to 1000000"},
      {{"--burst", "1000001"}, "--burst: '1000001' is not a number from 1 to 1000000"},
      {{"--total-rate", "x"}, "--total-rate: 'x' is not a number from 1 to 1000000"},
      {{"--media-sessions", "0"}, "--media-sessions: '0' is not a number from 1 to 4096"},
      {{"--media-sessions=4097"}, "--media-sessions: '4097' is not a number from 1 to 4096"},
      {{"--listen", "localhost"}, "--listen: 'localhost' is not an IPv4 or IPv6 address"},
      {{"--listen", "256.0.0.1"}, "--listen: '256.0.0.1' is not an IPv4 or IPv6 address"},
      {{"--port"}, "--port needs a value"},
      {{"-p"}, "--port needs a value"},
      {{"--verbose=yes"}, "--verbose takes no value"},
      {{"--version=1"}, "--version takes no value"},
      {{"--bogus"}, "unknown argument '--bogus' (see --help)"},
      {{"5060"}, "unknown argument '5060' (see --help)"},
  };
  // Streaming the first argument labels which case failed.
  for (const Case& c : cases) EXPECT_EQ(parse(c.args).error, c.error) << c.args[0];
}

// A host that leaves 5060 on one address to its SIP server answers on the
// others: each --listen adds one, in order, and each takes one value only.
TEST(Options, ListensOnEveryAddressGiven) {
  // The three spellings each append one entry, and the order given is kept.
  const auto parsed = parse({"-l", "127.0.0.2", "--listen=::1", "--listen", "192.0.2.5"});
  ASSERT_EQ(parsed.error, "");
  ASSERT_EQ(parsed.options.listen.size(), 3u);
  EXPECT_EQ(parsed.options.listen[0].address, IpAddress::fromIpv4(0x7f000002));
  EXPECT_FALSE(parsed.options.listen[0].ipv6);
  EXPECT_TRUE(parsed.options.listen[1].ipv6);
  EXPECT_EQ(parsed.options.listen[2].address, IpAddress::fromIpv4(0xc0000205));
  // -l consumes exactly one value, so a second address right after it is reported as a stray
  // argument.
  EXPECT_EQ(parse({"-l", "127.0.0.2", "127.0.0.3"}).error,
            "unknown argument '127.0.0.3' (see --help)");
  EXPECT_EQ(parse({"-l", "127.0.0.2", "-l", "nowhere"}).error,
            "--listen: 'nowhere' is not an IPv4 or IPv6 address");
}

// Nothing sent to a group or a broadcast address is answered, so listening
// there is refused at once rather than ignoring everything for ever.
TEST(Options, AGroupOrBroadcastAddressIsNoPlaceToListen) {
  // A valid -l comes first, so the refusal shown can only come from the second --listen. The list
  // covers IPv4 multicast, the limited broadcast address and IPv6 multicast, in bare and bracketed
  // forms.
  for (const char* address :
       {"224.0.0.1", "239.255.255.250", "255.255.255.255", "ff02::1", "[ff05::1:3]"}) {
    EXPECT_EQ(parse({"-l", "127.0.0.1", "--listen", address}).error,
              std::string("--listen: '") + address +
                  "' is a multicast or broadcast address, where nothing is answered: give one "
                  "of the host's own addresses");
  }
  // Its neighbours are ordinary addresses.
  for (const char* address : {"223.255.255.255", "255.255.255.254", "fe80::1", "::"})
    EXPECT_EQ(parse({"-l", address}).error, "") << address;
}

// A second address for the NAT behaviour tests is served beside exactly one
// primary address of the same family, and with it a second port.
TEST(Options, AlternateAddressAndPort) {
  // An empty optional means the field is unset. For example, no arguments leave both alternate and
  // alternatePort empty.
  struct Case {
    std::vector<const char*> args;
    std::optional<IpAddress> alternate;
    std::optional<std::uint16_t> alternatePort;
  };
  // These bytes spell 2001:db8::2, the bracketed alternate used below.
  const IpAddress documentation2 =
      IpAddress::fromIpv6({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2});
  // --alternate without --alternate-port implies port 5062. --alternate-port alone sets the port
  // and leaves the address unset, even when a listen address is the wildcard.
  const std::vector<Case> cases = {
      {{}, std::nullopt, std::nullopt},
      {{"-l", "127.0.0.1", "--alternate", "127.0.0.2"}, IpAddress::fromIpv4(0x7f000002), 5062},
      {{"-l", "127.0.0.1", "--alternate=127.0.0.2", "--alternate-port", "6000"},
       IpAddress::fromIpv4(0x7f000002),
       6000},
      {{"-l", "2001:db8::1", "--alternate", "[2001:db8::2]"}, documentation2, 5062},
      // A second port alone, on every address given (a wildcard too).
      {{"--alternate-port", "5070"}, std::nullopt, 5070},
      {{"-l", "::", "-l", "127.0.0.1", "--alternate-port", "5070"}, std::nullopt, 5070},
      // Port 0 twice: two free ports.
      {{"-p", "0", "--alternate-port", "0"}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const auto parsed = parseOptions(c.args);
    ASSERT_EQ(parsed.error, "") << parsed.error;
    // The argument count labels the failing case, since the first argument repeats across cases.
    EXPECT_EQ(parsed.options.alternate, c.alternate) << c.args.size();
    EXPECT_EQ(parsed.options.alternatePort, c.alternatePort);
  }
}

TEST(Options, AlternateRefusals) {
  struct Case {
    std::vector<const char*> args;
    const char* error;
  };
  // Each alternate case is built to fail exactly one rule. The rules are: one non-wildcard listen
  // address, the same family, a different address, not a wildcard, not multicast, and a parsable
  // address. A port of 5061 is refused as SIP over TLS, and a port equal to --port is refused. In
  // the last case "-p 5062" collides with the implied alternate port 5062.
  const std::vector<Case> cases = {
      {{"--alternate", "127.0.0.2"}, "--alternate needs exactly one --listen, the primary address"},
      {{"-l", "127.0.0.1", "-l", "127.0.0.3", "--alternate", "127.0.0.2"},
       "--alternate needs exactly one --listen, the primary address"},
      {{"-l", "0.0.0.0", "--alternate", "127.0.0.2"},
       "--alternate needs a --listen address of the host's own, not 0.0.0.0"},
      {{"-l", "::", "--alternate", "::1"},
       "--alternate needs a --listen address of the host's own, not ::"},
      {{"-l", "::1", "--alternate", "127.0.0.2"},
       "--alternate must be of the --listen address's family (both IPv4 or both IPv6)"},
      {{"-l", "127.0.0.1", "--alternate", "::1"},
       "--alternate must be of the --listen address's family (both IPv4 or both IPv6)"},
      {{"-l", "127.0.0.1", "--alternate", "127.0.0.1"}, "--alternate must differ from --listen"},
      {{"-l", "127.0.0.1", "--alternate", "0.0.0.0"},
       "--alternate needs one of the host's own addresses"},
      {{"-l", "127.0.0.1", "--alternate", "224.0.0.1"},
       "--alternate: '224.0.0.1' is a multicast or broadcast address, where nothing is answered: "
       "give one of the host's own addresses"},
      {{"-l", "127.0.0.1", "--alternate", "nowhere"},
       "--alternate: 'nowhere' is not an IPv4 or IPv6 address"},
      {{"--alternate-port", "5061"},
       "--alternate-port: '5061' is SIP over TLS: give another port (default 5062)"},
      {{"--alternate-port", "65536"},
       "--alternate-port: '65536' is not a port number from 0 to 65535"},
      {{"--alternate-port", "5060"},
       "--alternate-port 5060 is the --port too: give them different "
       "ports"},
      {{"-p", "5062", "-l", "127.0.0.1", "--alternate", "127.0.0.2"},
       "--alternate-port 5062 is the --port too: give them different ports"},
  };
  // Every case has at least two arguments, so the second one can safely label the failure.
  for (const Case& c : cases) EXPECT_EQ(parseOptions(c.args).error, c.error) << c.args[1];
}

}  // namespace

/*
 * Turns the check's argv into a CommandLine: the Options to run with, help or version text for
 * stdout, or a usage error with exit code 3. parseCommandLine first picks the output format from a
 * raw scan of argv (modeAsked), so that even a refused command line answers in the format a
 * monitoring system asked for. It then registers every option with CLI11 as plain text and lets
 * CLI11 split the words. After that it reads each text itself with strict from_chars parsers,
 * stopping at the first bad value. Every refusal goes through usageError, and HelpFormatter
 * reshapes CLI11's help and usage output to the program's own wording.
 */
#include "check/options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>
#include <sstream>
#include <tuple>

#include "net/resolve.h"
#include "probe/source_ports.h"

namespace check {

namespace {

// Printed under every usage error on stderr. make_usage swaps its first six characters for
// "Usage:", so the string must keep starting with "usage:".
constexpr const char* kUsageLine =
    "usage: dorodurur-check [-c N] [-i SEC] [-W SEC] [--from-port N] [-4|-6] [--json|--nagios] "
    "[--alg] [--binding-lifetime[=MAX]] [-w RTT_MS,LOSS%] [-C RTT_MS,LOSS%] HOST[:PORT]";

// Only shown at the end of --help output through app.footer; nothing here reads it, so it must be
// kept in step with the checks by hand.
constexpr const char* kFooter = R"(
-c is the count of probes, as in ping; the critical limit, -c in many
monitoring plugins, is -C or --critical here.

Exit status (as monitoring plugins use it):
  0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (bad arguments, or a local failure).
  The average round trip and the loss are judged against -w and -C
  (at or above a limit is that state); no answer at all, and a name that does
  not resolve, are CRITICAL. WARNING also when: --alg finds a rewrite, a
  dropped method, a Content-Length that no longer matches the body, or gets
  no answer to its SIP request (something on the way may drop SIP);
  --binding-lifetime gets no delay request acknowledged (nothing measured);
  replies come that are not a probe responder's (something else answers on
  the port). A local failure (the --from-port in use, no socket) is UNKNOWN,
  never a network verdict. Ctrl-C ends the run with the summary of what was
  measured so far, and the exit status it earns.

Findings, each a "note:" line, an entry of the JSON's findings and its id
in the status line: foreign-reply, per-source-limit (the first probes
answered, later ones not: the responder's limit of 10 replies a second per
source address, burst 20, shared by every check from one address or NAT),
alg-no-answer, alg-unchanged-fixed-port, alg-rewrites, alg-dropped,
alg-content-length, alg-hides-nat, alg-unparsable-dropped (each WARNING),
alg-media-pinhole-open, alg-media-pinhole-closed, alg-options-only,
binding-lifetime-unknown,
sip-helper-lifetime (120 s or more on port 5060: a SIP helper's doing).

Verdicts: answered, silent (nothing came back), refused (ICMP port
unreachable from the server), rejected (ICMP port unreachable from a router on
the way), prohibited (ICMP administratively prohibited), unreachable (ICMP host
or network unreachable), foreign-reply (answers, but none of them a probe
responder's), dns-failure, not-probed (nothing was sent: a failure on this
machine, or a group or broadcast target, which the check refuses).

--binding-lifetime takes rounds of up to four delays at once, each round as
long as its longest delay (or its first lost one) and -W. With the default
MAX of 120 a search takes up to about 8 minutes (about 4 when the mapping
outlives 120 s); with 600, up to about 50 minutes (about 21 when it outlives
600 s). On a terminal, stderr shows each round as it starts: the delays, how
long it waits, and the range so far.

--json prints one object: target, address, verdict, status, sent, received,
loss_percent, rtt_ms {min, avg, max, mdev} or null, mapped (the addresses the
server saw), mapping_changed, alg {upstream, downstream, rewrites (the
OPTIONS's), and with --alg methods {OPTIONS|REGISTER|INVITE: {upstream,
downstream, rewrites}}, unparsable_passed, media_pinhole, content_length_ok
(each true, false or null when not measured)},
binding_lifetime_s {at_least, at_most} or null, probes, findings [{id, text}],
error. After a bad argument, --json prints {"status": "UNKNOWN", "error": ...}
and --nagios "DORODURUR UNKNOWN - ...".)";

// The limits of each number, in the help and the checks alike.
constexpr int kMaxCount = 100000;
// Each range is closed: readSeconds refuses only below min or above max, so 0.2, 3600, 0.001 and
// 60 themselves are accepted.
constexpr double kMinIntervalS = 0.2;
constexpr double kMaxIntervalS = 3600;
constexpr double kMinWaitS = 0.001;
constexpr double kMaxWaitS = 60;
// No round trip can be longer than the longest wait.
constexpr double kMaxRttLimitMs = kMaxWaitS * 1000;
// The responder answers no source port below 1024, nor those of reflecting
// services (probe/source_ports.h).
constexpr std::uint16_t kLowestFromPort = 1024;

// The whole text must be one finite number. from_chars stops at the first character it cannot use,
// so "0.5s" ends at 's' and fails the end test. Exponents pass ("1e-3" is 0.001). "inf" and "nan"
// parse but are refused by isfinite, and an empty text or a leading '+' gives an error.
std::optional<double> parseNumber(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() ||
      !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Digits only, read whole: no sign, no exponent, no unit.
std::optional<unsigned> parseWhole(std::string_view text, unsigned max) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow of unsigned comes back as result_out_of_range and is refused like any error. For
  // example, parseWhole("70000", 65535) fails on value > max, and "12a" fails the end test.
  if (text.empty() || text.front() == '+' || error != std::errc() ||
      end != text.data() + text.size() || value > max) {
    return std::nullopt;
  }
  return value;
}

// Ports run 1 to 65535: "0" is refused here, and "65536" is refused by parseWhole's max.
std::optional<std::uint16_t> parsePort(std::string_view text) {
  const std::optional<unsigned> value = parseWhole(text, 65535);
  if (!value || *value == 0) return std::nullopt;
  return static_cast<std::uint16_t>(*value);
}

// Default stream formatting, so the limits print as "0.2", "3600", "0.001" and "60000". The help
// and the error messages built from these constants then show the same figures.
std::string seconds(double value) {
  std::ostringstream text;
  text << value;
  return text.str();
}

// Names and value shapes only: the descriptions say the ranges and defaults
// in words.
class HelpFormatter : public CLI::Formatter {
 public:
  // Erases from the first '{' through the next '}' in the name. With no '}', find returns npos and
  // npos + 1 wraps to 0, so everything from the '{' to the end is erased.
  std::string make_option_name(const CLI::Option* option, bool positional) const override {
    std::string name = CLI::Formatter::make_option_name(option, positional);
    if (const std::size_t brace = name.find('{'); brace != std::string::npos) {
      name.erase(brace, name.find('}', brace) + 1 - brace);
    }
    return name;
  }
  // The usage line the errors print, every option's short form in it.
  std::string make_usage(const CLI::App*, std::string) const override {
    // Ignores the app and the name it is given. CLI11's own usage output shows the same line as
    // the error messages, only capitalised.
    return std::string(kUsageLine).replace(0, 6, "Usage:") + "\n";
  }
  // A type name starting with '[' (the "[=MAX]" of --binding-lifetime) is attached with no space,
  // so help shows "--binding-lifetime[=MAX]". Every other type name follows after a space, as in
  // "-c,--count N". Positional and untyped options show no value shape.
  std::string make_option_opts(const CLI::Option* option) const override {
    const std::string& type = option->get_type_name();
    if (type.empty() || option->get_positional()) return "";
    return type.starts_with('[') ? type : " " + type;
  }
};

// Where the output of a run would go, so that a monitoring system shows why
// the run did not happen. Both flags, or neither: the usage alone.
enum class Mode { kText, kJson, kNagios };

// Runs before CLI11 so that a parse failure still knows the format. Only exact words count:
// "--json=1" sets nothing, and words after "--" are positionals. With both flags the text mode is
// chosen here, and parseCommandLine refuses the pair later.
Mode modeAsked(int argc, const char* const* argv) {
  bool json = false;
  bool nagios = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--") break;
    json = json || word == "--json";
    nagios = nagios || word == "--nagios";
  }
  if (json == nagios) return Mode::kText;
  return json ? Mode::kJson : Mode::kNagios;
}

// Exit code 3 is UNKNOWN. err always carries the message and the usage line, while out is filled
// only in JSON or Nagios mode, so in text mode stdout stays empty.
CommandLine usageError(Mode mode, const std::string& message) {
  CommandLine result;
  result.exitCode = 3;
  result.err = "dorodurur-check: " + message + "\n" + kUsageLine + "\n";
  if (mode == Mode::kNagios) result.out = "DORODURUR UNKNOWN - " + message + "\n";
  if (mode == Mode::kJson) {
    result.out = nlohmann::json({{"status", "UNKNOWN"}, {"error", message}}).dump() + "\n";
  }
  return result;
}

// CLI11's errors in the program's words; those it words well enough pass.
std::string wordsFor(const CLI::ParseError& error) {
  const std::string what = error.what();
  // HOST[:PORT] is the one option marked required, so a RequiredError can only mean it is absent.
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) return "no HOST[:PORT] given";
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    // Keeps what follows the first ": " of CLI11's message, the extra words themselves; with no ":
    // " the whole message is kept.
    const std::size_t colon = what.find(": ");
    const std::string extras = colon == std::string::npos ? what : what.substr(colon + 2);
    return "unknown option or a second HOST: " + extras;
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    // The flags are registered with disable_flag_override, so "--json=1" ends up here. For
    // example, a name of "json" becomes "--json takes no value", and "4" becomes "-4 takes no
    // value".
    if (what.find("disallowed flag override") != std::string::npos) {
      // CLI11 names the flag without its dashes.
      const std::string name = what.substr(0, what.find(' '));
      return (name.size() == 1 ? "-" : "--") + name + " takes no value";
    }
    // Other mismatches: the option name is what precedes the first ':' in the message. "At Most"
    // means the option was repeated; any other mismatch is worded as a missing value.
    const std::string name = what.substr(0, what.find(':'));
    return what.find("At Most") != std::string::npos ? name + " given more than once"
                                                     : name + " needs a value";
  }
  return error.what();
}

}  // namespace

// Two forms are read. Bracketed, the host is what lies between '[' and the first ']', optionally
// followed by ":PORT"; "[::1]x" and "[::1]:" are refused. Unbracketed, exactly one colon splits
// host and port, while two or more mean a bare IPv6 address with no port, so "2001:db8::2" stays
// whole and keeps Target's default port.
std::optional<Target> parseTarget(std::string_view text) {
  Target target;
  std::string_view portText;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    target.host = std::string(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return std::nullopt;
      portText = rest.substr(1);
      if (portText.empty()) return std::nullopt;
    }
  } else {
    const std::size_t colon = text.find(':');
    if (colon != std::string_view::npos && text.find(':', colon + 1) == std::string_view::npos) {
      target.host = std::string(text.substr(0, colon));
      portText = text.substr(colon + 1);
      if (portText.empty()) return std::nullopt;
    } else {
      target.host = std::string(text);
    }
  }
  // "[]" or ":5060" leave an empty host, which is refused.
  if (target.host.empty()) return std::nullopt;
  if (!portText.empty()) {
    const std::optional<std::uint16_t> port = parsePort(portText);
    if (!port) return std::nullopt;
    target.port = *port;
  }
  return target;
}

// Splits at the first comma and drops one trailing '%' from the loss only. "200,20%" gives 200 ms
// and 20 %. "200" with no comma is refused, and "200,20,5" fails because "20,5" is not a number.
// RTT must be above 0 and at most 60000 ms; loss runs 0 to 100 inclusive.
std::optional<Thresholds> parseThresholds(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view loss = text.substr(comma + 1);
  if (loss.ends_with('%')) loss.remove_suffix(1);
  const std::optional<double> rtt = parseNumber(text.substr(0, comma));
  const std::optional<double> lossValue = parseNumber(loss);
  if (!rtt || !lossValue || *rtt <= 0 || *rtt > kMaxRttLimitMs || *lossValue < 0 ||
      *lossValue > 100) {
    return std::nullopt;
  }
  return Thresholds{*rtt, *lossValue};
}

// Order matters: mode, then CLI11 setup and parse, then the value checks in sequence. The first
// failure returns, so at most one reason is ever reported.
CommandLine parseCommandLine(int argc, const char* const* argv) {
  const Mode mode = modeAsked(argc, argv);
  Options options;
  CLI::App app{
      "Checks that UDP to a server's port (5060 by default) gets through, like ping:\n"
      "a series of probes, each answered with the address and port the server saw.",
      "dorodurur-check"};
  app.formatter(std::make_shared<HelpFormatter>());
  app.get_formatter()->column_width(30);
  app.footer(kFooter);
  // help2man reads the program's name and version from this line.
  app.set_version_flag("-V,--version", std::string("dorodurur-check ") + DORODURUR_VERSION,
                       "Print the version and exit");

  // Every value is taken as text and read here, whole, so that a value is
  // either what it says or refused with the reason.
  std::string targetText;
  std::string countText;
  std::string intervalText;
  std::string waitText;
  std::string fromPortText;
  std::string bindingText;
  std::string warningText;
  std::string criticalText;

  // Leaving this out makes CLI11 throw RequiredError, which wordsFor turns into "no HOST[:PORT]
  // given".
  app.add_option("HOST[:PORT]", targetText,
                 "The probe server: a name, an IPv4 or an IPv6 address; port 5060 unless "
                 "given (an IPv6 address with a port in brackets: [2001:db8::2]:5060)")
      ->required();
  app.add_option("-c,--count", countText,
                 "Probes to send, 1 to " + std::to_string(kMaxCount) + " (default 4)")
      ->type_name("N");
  app.add_option("-i,--interval", intervalText,
                 "Seconds from one probe to the next, " + seconds(kMinIntervalS) + " to " +
                     seconds(kMaxIntervalS) + " (default 1)")
      ->type_name("SEC");
  app.add_option("-W,--wait", waitText,
                 "Seconds to wait for each reply, " + seconds(kMinWaitS) + " to " +
                     seconds(kMaxWaitS) + " (default 1)")
      ->type_name("SEC");
  app.add_option("--from-port", fromPortText,
                 "Local UDP port to send from, " + std::to_string(kLowestFromPort) +
                     " to 65535 but not the ports of services that answer short datagrams with "
                     "long ones (1900, 11211 and others), which the responder never answers "
                     "(default: one the system picks); SIP helpers in routers look for 5060")
      ->type_name("N");
  bool onlyIpv4 = false;
  bool onlyIpv6 = false;
  // disable_flag_override turns a value given to these flags, such as "--ipv4=1", into an
  // ArgumentMismatch.
  app.add_flag("-4,--ipv4", onlyIpv4, "IPv4 only")->disable_flag_override();
  app.add_flag(
         "-6,--ipv6", onlyIpv6,
         "IPv6 only (with neither: a name's IPv4 address where it has one, else its IPv6 one)")
      ->disable_flag_override();
  app.add_flag("--json", options.json, "Print one JSON object instead of text")
      ->disable_flag_override();
  app.add_flag("--nagios", options.nagios, "Print one status line with performance data")
      ->disable_flag_override();
  app.add_flag("--alg", options.alg,
               "Also test for a SIP helper (ALG) rewriting a SIP request or its response")
      ->disable_flag_override();
  // A flag, so that a value attaches only with "=": "--binding-lifetime HOST"
  // keeps HOST as the target.
  auto* binding = app.add_flag(
      "--binding-lifetime{" + std::to_string(static_cast<int>(kDefaultBindingLifetimeS)) + "}",
      bindingText,
      "Also find how long the NAT keeps an idle mapping, up to MAX whole seconds, 1 to " +
          std::to_string(probe::kMaxDelaySeconds) + " (default 120)");
  // The leading '[' makes make_option_opts print this shape with no space before it.
  binding->type_name("[=MAX]");
  const std::string thresholdLimits =
      "RTT above 0 and at most " + seconds(kMaxRttLimitMs) + " ms (the longest -W), loss 0 to 100%";
  app.add_option(
         "-w,--warning", warningText,
         "WARNING at or above this average RTT or loss (default 200,20%; " + thresholdLimits + ")")
      ->type_name("RTT_MS,LOSS%");
  app.add_option("-C,--critical", criticalText,
                 "CRITICAL at or above this average RTT or loss (default 500,60%; the same "
                 "limits)")
      ->type_name("RTT_MS,LOSS%");

  // Help and version are CLI11 exceptions. They return at once with only out set, before any value
  // is checked.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    CommandLine result;
    result.out = app.help();
    // CLI11's help text may end without a newline; one is added so the output ends cleanly.
    if (!result.out.ends_with('\n')) result.out += '\n';
    return result;
  } catch (const CLI::CallForVersion&) {
    CommandLine result;
    result.out = app.version() + "\n";
    return result;
  } catch (const CLI::ParseError& error) {
    return usageError(mode, wordsFor(error));
  }
  // Captures the mode found before parsing, so every refusal below answers in the requested
  // format.
  auto refuse = [mode](const std::string& message) { return usageError(mode, message); };
  // CLI11 reads "--binding-lifetime=" as the flag alone, with its default.
  for (int i = 1; i < argc; ++i) {
    // Checked ahead of the other values, so this message takes precedence over any later one.
    if (std::string_view(argv[i]) == "--binding-lifetime=") {
      return refuse("--binding-lifetime=MAX takes whole seconds from 1 to " +
                    std::to_string(probe::kMaxDelaySeconds) + ", not nothing");
    }
  }

  const std::optional<Target> target = parseTarget(targetText);
  if (!target) return refuse("not a HOST[:PORT]: " + targetText);
  options.host = target->host;
  options.port = target->port;
  // parseWhole accepts 0, so zero is refused separately. The message points to -C because many
  // monitoring plugins use -c for the critical limit.
  if (!countText.empty()) {
    const std::optional<unsigned> count = parseWhole(countText, kMaxCount);
    if (!count || *count == 0) {
      return refuse(
          "-c/--count (the number of probes, as in ping) takes a whole number from 1 to " +
          std::to_string(kMaxCount) + ", not " + countText +
          " (the critical limit is -C/--critical)");
    }
    options.count = static_cast<int>(*count);
  }
  // Empty: not given, the default stays.
  auto readSeconds = [](const std::string& text, double min, double max, double& into) {
    // An empty text leaves into untouched, so the Options default holds. "-i 0.1" is refused
    // (below 0.2), while "-W 1e-3" is read as 0.001 and accepted.
    if (text.empty()) return true;
    const std::optional<double> value = parseNumber(text);
    if (!value || *value < min || *value > max) return false;
    into = *value;
    return true;
  };
  if (!readSeconds(intervalText, kMinIntervalS, kMaxIntervalS, options.intervalS)) {
    return refuse("-i/--interval takes seconds from " + seconds(kMinIntervalS) + " to " +
                  seconds(kMaxIntervalS) + ", not " + intervalText);
  }
  if (!readSeconds(waitText, kMinWaitS, kMaxWaitS, options.timeoutS)) {
    return refuse("-W/--wait takes seconds from " + seconds(kMinWaitS) + " to " +
                  seconds(kMaxWaitS) + ", not " + waitText);
  }
  // parsePort only checks 1 to 65535; the narrower rule comes from probe::isRefusedSourcePort and
  // has a message of its own.
  if (!fromPortText.empty()) {
    const std::optional<std::uint16_t> port = parsePort(fromPortText);
    if (!port) return refuse("--from-port takes a port from 1 to 65535, not " + fromPortText);
    if (probe::isRefusedSourcePort(*port)) {
      return refuse("--from-port " + fromPortText +
                    ": the responder never answers a source port below 1024, nor one of a "
                    "service that answers short datagrams with long ones (SSDP's 1900, "
                    "memcached's 11211 and others): its reply could be aimed at one");
    }
    options.fromPort = *port;
  }
  // The exclusions come after parsing, once every flag has been seen, whatever their order on the
  // command line.
  if (onlyIpv4 && onlyIpv6) return refuse("-4 and -6 exclude each other");
  if (options.json && options.nagios) return refuse("--json and --nagios exclude each other");
  // An address of the other family is a contradiction in the arguments,
  // whichever way round.
  if (onlyIpv4 && options.host.find(':') != std::string::npos) {
    // A colon left in host means an IPv6 literal: parseTarget keeps colons in host only when there
    // are two or more, or when the host was bracketed.
    return refuse("-4 and an IPv6 address: " + targetText);
  }
  // Only a dotted IPv4 literal, as net::parseDottedAddress reads it, conflicts with -6; a name
  // passes with either flag.
  if (onlyIpv6 && net::parseDottedAddress(options.host)) {
    return refuse("-6 and an IPv4 address: " + targetText);
  }
  // With neither flag the family stays at the Options default.
  if (onlyIpv4) options.family = probe::Family::kIpv4;
  if (onlyIpv6) options.family = probe::Family::kIpv6;
  // count() is the number of times the flag appeared. Given once, bindingText holds either the
  // "=MAX" value or, for the bare flag, the braced default (kDefaultBindingLifetimeS as an int).
  if (binding->count() > 1) return refuse("--binding-lifetime given more than once");
  if (binding->count() == 1) {
    const std::optional<unsigned> max = parseWhole(bindingText, probe::kMaxDelaySeconds);
    if (!max || *max == 0) {
      return refuse("--binding-lifetime=MAX takes whole seconds from 1 to " +
                    std::to_string(probe::kMaxDelaySeconds) + ", not " + bindingText);
    }
    options.bindingLifetimeMaxS = *max;
  }
  // One loop for both limits: each tuple pairs the text read, the name used in messages, and the
  // Options field to fill. A limit left empty keeps its default.
  for (const auto& [text, name, into] :
       {std::tuple{&warningText, "-w/--warning", &options.warning},
        std::tuple{&criticalText, "-C/--critical", &options.critical}}) {
    if (text->empty()) continue;
    const std::optional<Thresholds> limits = parseThresholds(*text);
    if (!limits) {
      return refuse(std::string(name) + " takes RTT_MS,LOSS% (e.g. 200,20%), " + thresholdLimits +
                    ", not " + *text);
    }
    *into = *limits;
  }
  // Runs after both limits are read, so a default takes part. "-w 600,10 -C 500,60" is refused
  // because 600 > 500, and equal limits pass.
  if (options.warning.rttMs > options.critical.rttMs ||
      options.warning.lossPercent > options.critical.lossPercent) {
    return refuse("the -w limits must not exceed the -C/--critical limits");
  }

  // Success: only options is set, and out, err and exitCode keep their defaults.
  CommandLine result;
  result.options = options;
  return result;
}

}  // namespace check

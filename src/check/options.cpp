#include "check/options.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>

namespace check {

namespace {

constexpr const char* kUsageLine =
    "usage: dorodurur-check [-c N] [-i SEC] [-W SEC] [--from-port N] [-4|-6] [--json|--nagios] "
    "[--alg] [--binding-lifetime[=MAX]] [-w RTT_MS,LOSS%] [--critical RTT_MS,LOSS%] HOST[:PORT]";

constexpr const char* kFooter = R"(
Exit status (as monitoring plugins use it):
  0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (bad arguments, or a local failure).
  The average round trip and the loss are judged against -w and --critical
  (at or above a limit is that state); no answer at all, and a name that does
  not resolve, are CRITICAL; a rewrite found by --alg is at least WARNING.

Verdicts: answered, silent (nothing came back), refused (ICMP port
unreachable from the server), rejected (ICMP port unreachable from a router on
the way), prohibited (ICMP administratively prohibited), unreachable (ICMP host
or network unreachable), dns-failure.

--json prints one object: target, address, verdict, status, sent, received,
loss_percent, rtt_ms {min, avg, max, mdev} or null, mapped (the addresses the
server saw), mapping_changed, alg {upstream, downstream, rewrites},
binding_lifetime_s {at_least, at_most} or null, probes, error.)";

std::optional<double> parseNumber(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value == 0 ||
      value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

// CLI11 validators: "" when the text is good, else why not.
std::string checkThresholds(const std::string& text) {
  return parseThresholds(text) ? "" : "expects RTT_MS,LOSS% (e.g. 200,20%)";
}

// Names and value shapes only: the descriptions say the ranges and defaults
// in words.
class HelpFormatter : public CLI::Formatter {
 public:
  std::string make_option_name(const CLI::Option* option, bool positional) const override {
    std::string name = CLI::Formatter::make_option_name(option, positional);
    if (const std::size_t brace = name.find('{'); brace != std::string::npos) {
      name.erase(brace, name.find('}', brace) + 1 - brace);
    }
    return name;
  }
  std::string make_option_opts(const CLI::Option* option) const override {
    // CLI11 appends the validators' ranges after a colon.
    const std::string type = option->get_type_name().substr(0, option->get_type_name().find(':'));
    if (type.empty() || option->get_positional()) return "";
    return type.starts_with('[') ? type : " " + type;
  }
};

CommandLine usageError(const std::string& message) {
  CommandLine result;
  result.exitCode = 3;
  result.err = "dorodurur-check: " + message + "\n" + kUsageLine + "\n";
  return result;
}

}  // namespace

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
  if (target.host.empty()) return std::nullopt;
  if (!portText.empty()) {
    const std::optional<std::uint16_t> port = parsePort(portText);
    if (!port) return std::nullopt;
    target.port = *port;
  }
  return target;
}

std::optional<Thresholds> parseThresholds(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view loss = text.substr(comma + 1);
  if (loss.ends_with('%')) loss.remove_suffix(1);
  const std::optional<double> rtt = parseNumber(text.substr(0, comma));
  const std::optional<double> lossValue = parseNumber(loss);
  if (!rtt || !lossValue || *rtt <= 0 || *lossValue < 0 || *lossValue > 100) return std::nullopt;
  return Thresholds{*rtt, *lossValue};
}

CommandLine parseCommandLine(int argc, const char* const* argv) {
  Options options;
  CLI::App app{
      "Checks that UDP to a server's port (5060 by default) gets through, like ping:\n"
      "a series of probes, each answered with the address and port the server saw.",
      "dorodurur-check"};
  app.formatter(std::make_shared<HelpFormatter>());
  app.get_formatter()->column_width(30);
  app.footer(kFooter);

  std::string targetText;
  std::string warningText;
  std::string criticalText;
  int fromPort = 0;
  double bindingMax = 0;

  app.add_option("HOST[:PORT]", targetText,
                 "The probe server: a name, an IPv4 or an IPv6 address; port 5060 unless "
                 "given (an IPv6 address with a port in brackets: [2001:db8::2]:5060)")
      ->required();
  app.add_option("-c", options.count, "Probes to send (default 4)")
      ->check(CLI::Range(1, 100000))
      ->type_name("N");
  app.add_option("-i", options.intervalS,
                 "Seconds from one probe to the next (default 1, at least 0.2)")
      ->check(CLI::Range(0.2, 3600.0))
      ->type_name("SEC");
  app.add_option("-W", options.timeoutS, "Seconds to wait for each reply (default 1)")
      ->check(CLI::Range(0.001, 60.0))
      ->type_name("SEC");
  app.add_option("--from-port", fromPort,
                 "Local UDP port to send from (default: one the system picks); SIP helpers in "
                 "routers look for 5060")
      ->check(CLI::Range(1, 65535))
      ->type_name("N");
  bool onlyIpv4 = false;
  bool onlyIpv6 = false;
  auto* ipv4 = app.add_flag("-4", onlyIpv4, "IPv4 only");
  auto* ipv6 = app.add_flag(
      "-6", onlyIpv6,
      "IPv6 only (with neither: a name's IPv4 address where it has one, else its IPv6 one)");
  ipv4->excludes(ipv6);
  auto* json = app.add_flag("--json", options.json, "Print one JSON object instead of text");
  auto* nagios =
      app.add_flag("--nagios", options.nagios, "Print one status line with performance data");
  json->excludes(nagios);
  app.add_flag("--alg", options.alg,
               "Also test for a SIP helper (ALG) rewriting a SIP request or its response");
  // A flag, so that a value attaches only with "=": "--binding-lifetime HOST"
  // keeps HOST as the target.
  auto* binding = app.add_flag(
      "--binding-lifetime{" + std::to_string(static_cast<int>(kDefaultBindingLifetimeS)) + "}",
      bindingMax,
      "Also find how long the NAT keeps an idle mapping, up to MAX seconds (default 120, at most "
      "600)");
  binding->type_name("[=MAX]");
  app.add_option("-w", warningText,
                 "WARNING at or above this average RTT or loss (default 200,20%)")
      ->type_name("RTT_MS,LOSS%")
      ->check(checkThresholds);
  app.add_option("--critical", criticalText,
                 "CRITICAL at or above this average RTT or loss (default 500,60%)")
      ->type_name("RTT_MS,LOSS%")
      ->check(checkThresholds);

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    CommandLine result;
    result.out = app.help();
    return result;
  } catch (const CLI::ParseError& error) {
    return usageError(error.what());
  }

  const std::optional<Target> target = parseTarget(targetText);
  if (!target) return usageError("not a HOST[:PORT]: " + targetText);
  options.host = target->host;
  options.port = target->port;
  if (fromPort != 0) options.fromPort = static_cast<std::uint16_t>(fromPort);
  if (onlyIpv4 && options.host.find(':') != std::string::npos) {
    return usageError("-4 and an IPv6 address: " + targetText);
  }
  if (onlyIpv4) options.family = probe::Family::kIpv4;
  if (onlyIpv6) options.family = probe::Family::kIpv6;
  if (binding->count() > 0) {
    if (!(bindingMax >= 1 && bindingMax <= probe::kMaxDelaySeconds)) {
      return usageError("--binding-lifetime: MAX must be from 1 to " +
                        std::to_string(probe::kMaxDelaySeconds) + " seconds");
    }
    options.bindingLifetimeMaxS = bindingMax;
  }
  if (!warningText.empty()) options.warning = *parseThresholds(warningText);
  if (!criticalText.empty()) options.critical = *parseThresholds(criticalText);
  if (options.warning.rttMs > options.critical.rttMs ||
      options.warning.lossPercent > options.critical.lossPercent) {
    return usageError("the -w limits must not exceed the --critical limits");
  }

  CommandLine result;
  result.options = options;
  return result;
}

}  // namespace check

#include "responder/options.h"

#include <arpa/inet.h>

#include <CLI/CLI.hpp>
#include <string_view>
#include <vector>

#include "rtl/numbers.h"

namespace responder {

namespace {

constexpr std::uint32_t kMaxRate = 1000000;

// An IPv4 or IPv6 address, the latter also in brackets.
bool parseAddress(std::string_view text, probe::IpAddress& address, bool& ipv6) {
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  const std::string zeroTerminated(text);
  in_addr v4{};
  if (inet_pton(AF_INET, zeroTerminated.c_str(), &v4) == 1) {
    address = probe::IpAddress::fromIpv4(ntohl(v4.s_addr));
    ipv6 = false;
    return true;
  }
  std::array<std::uint8_t, 16> v6{};
  if (inet_pton(AF_INET6, zeroTerminated.c_str(), v6.data()) == 1) {
    address = probe::IpAddress::fromIpv6(v6);
    ipv6 = true;
    return true;
  }
  return false;
}

// "ADDR:PORT" with an IPv4 address: the HTTP server under the metrics takes
// no IPv6 one.
bool isMetricsEndpoint(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == text.npos) return false;
  probe::IpAddress address;
  bool ipv6 = false;
  return rtl::parsePort(text.substr(colon + 1), 0) &&
         parseAddress(text.substr(0, colon), address, ipv6) && !ipv6;
}

std::string inQuotes(std::string_view text) { return "'" + std::string(text) + "'"; }

// A CLI11 check whose complaint reads "'VALUE' is not ...".
CLI::Validator check(bool (*accepts)(const std::string&), const std::string& what) {
  return CLI::Validator(
      [accepts, what](std::string& value) {
        return accepts(value) ? std::string() : inQuotes(value) + " is not " + what;
      },
      "");
}

bool isPort(const std::string& text) { return rtl::parsePort(text, 0).has_value(); }

bool isRate(const std::string& text) { return rtl::parseWhole(text, 1, kMaxRate).has_value(); }

// Nothing sent to a group or broadcast address is answered (any responder
// listening would answer the one datagram), so a socket there would only
// ever ignore.
std::string checkListen(std::string& text) {
  probe::IpAddress address;
  bool ipv6 = false;
  if (!parseAddress(text, address, ipv6)) return inQuotes(text) + " is not an IPv4 or IPv6 address";
  if (address.isMulticastOrBroadcast()) {
    return inQuotes(text) +
           " is a multicast or broadcast address, where nothing is answered: give one of the "
           "host's own addresses";
  }
  return "";
}

bool isMetrics(const std::string& text) { return isMetricsEndpoint(text); }

// 5061 is SIP over TLS: a firewall or a router's helper may treat it apart,
// which would tell nothing about the NAT.
std::string checkAlternatePort(std::string& text) {
  const std::optional<std::uint16_t> value = rtl::parsePort(text, 0);
  if (!value) return inQuotes(text) + " is not a port number from 0 to 65535";
  if (*value == 5061) return "'5061' is SIP over TLS: give another port (default 5062)";
  return "";
}

// What --alternate needs of the other options; empty when it has it.
std::string checkAlternate(const Options& options, bool listenGiven, bool alternateIpv6) {
  if (!options.alternate) return "";
  if (!listenGiven || options.listen.size() != 1) {
    return "--alternate needs exactly one --listen, the primary address";
  }
  const ListenAddress& primary = options.listen.front();
  if (primary.address.isUnspecified()) {
    return "--alternate needs a --listen address of the host's own, not " +
           std::string(primary.ipv6 ? "::" : "0.0.0.0");
  }
  if (primary.ipv6 != alternateIpv6 || primary.address.family() != options.alternate->family()) {
    return "--alternate must be of the --listen address's family (both IPv4 or both IPv6)";
  }
  if (options.alternate->isUnspecified())
    return "--alternate needs one of the host's own addresses";
  if (*options.alternate == primary.address) return "--alternate must differ from --listen";
  return "";
}

bool asksForHelp(std::span<const char* const> args) {
  for (const char* arg : args) {
    const std::string_view text = arg;
    if (text == "--") return false;
    if (text == "--help" || text == "-h") return true;
  }
  return false;
}

// CLI11 words a missing value as "--port: 1 required TEXT missing" and a
// value given to a flag as "verbose was given a disallowed flag override";
// the line says them as people do.
std::string describe(const CLI::ParseError& error) {
  std::string text = error.what();
  if (const auto missing = text.find(": 1 required"); missing != text.npos) {
    return text.substr(0, missing) + " needs a value";
  }
  if (const auto flag = text.find(" was given a disallowed flag override"); flag != text.npos) {
    return "--" + text.substr(0, flag) + " takes no value";
  }
  return text;
}

}  // namespace

namespace {

// The help as GNU tools lay it out: "  -l, --listen=ADDR", the text from the
// 25th column (two spaces at least between, so that man page generators read
// the option and its text apart), the usage line first, no group headings.
class GnuHelp : public CLI::Formatter {
 public:
  GnuHelp() { column_width(24); }

  std::string make_description(const CLI::App* /*app*/) const override { return ""; }
  std::string make_usage(const CLI::App* app, std::string name) const override {
    return "Usage: " + name + " [OPTION]...\n" + app->get_description() + "\n";
  }
  std::string make_group(std::string /*group*/, bool /*positional*/,
                         std::vector<const CLI::Option*> options) const override {
    std::string text = "\n";
    for (const CLI::Option* option : options) text += make_option(option, false);
    return text;
  }
  std::string make_option_name(const CLI::Option* option, bool /*positional*/) const override {
    const auto& shorts = option->get_snames();
    std::string name = shorts.empty() ? "    " : "-" + shorts.front() + ", ";
    return name + "--" + option->get_lnames().front();
  }
  std::string make_option_opts(const CLI::Option* option) const override {
    // A flag has no type name.
    return option->get_type_name().empty() ? "" : "=" + option->get_type_name();
  }
  std::string make_option(const CLI::Option* option, bool positional) const override {
    std::string name = "  " + make_option_name(option, positional) + make_option_opts(option);
    name += std::string(name.size() + 2 < column_width_ ? column_width_ - name.size() : 2, ' ');
    std::string text = name;
    for (const char c : option->get_description()) {
      text += c;
      if (c == '\n') text += std::string(column_width_, ' ');
    }
    return text + "\n";
  }
};

// What CLI11 fills in that Options holds in another shape.
struct Taken {
  std::vector<std::string> listen;
  std::string alternate;
  std::string alternatePort;
  bool version = false;
};

CLI::App& define(CLI::App& app, Options& options, Taken& taken) {
  app.name("dorodurur-responder");
  app.description(
      "Answers each \"DARED PORT CHECK\" probe datagram with \"OK <address>:<port>\",\n"
      "the source the probe came from. On the media port, echoes a call's RTP\n"
      "stream to a source that first asked for a cookie there.");
  app.formatter(std::make_shared<GnuHelp>());
  app.footer(
      "SIGINT and SIGTERM end it with a summary of the counters; SIGHUP logs them.\n"
      "Exit status: 0 after a stop signal, 1 when it cannot listen, 2 for a bad\n"
      "command line.");
  app.allow_extras();
  // The checks run on the text, before CLI11 converts it to the number.
  app.add_option("-l,--listen", taken.listen,
                 "local address to listen on (default 0.0.0.0; :: also\n"
                 "serves IPv6); again for more addresses, on the\n"
                 "same port")
      ->check(CLI::Validator(checkListen, ""))
      ->allow_extra_args(false)
      ->type_name("ADDR");
  app.add_option("-p,--port", options.port, "UDP port, 0 for any free one (default 5060)")
      ->check(check(isPort, "a port number from 0 to 65535"))
      ->type_name("N");
  const std::string rateRange = "a number from 1 to " + std::to_string(kMaxRate);
  app.add_option("--rate", options.rate, "replies a second to one source (default 10)")
      ->check(check(isRate, rateRange))
      ->type_name("N");
  app.add_option("--burst", options.burst, "replies one source may draw at once (default 20)")
      ->check(check(isRate, rateRange))
      ->type_name("N");
  app.add_option("--total-rate", options.totalRate,
                 "replies a second over all sources, and their burst\n(default 1000)")
      ->check(check(isRate, rateRange))
      ->type_name("N");
  app.add_option("--media-port", options.mediaPort,
                 "UDP port of the media echo, on the same addresses,\n"
                 "0 for any free one (default 5004)")
      ->check(check(isPort, "a port number from 0 to 65535"))
      ->type_name("N");
  app.add_option("--media-rate", options.mediaRate,
                 "media echoes a second over all sessions, and their\nburst (default 2000)")
      ->check(check(isRate, rateRange))
      ->type_name("N");
  app.add_option("--metrics", options.metrics,
                 "serve the counters for Prometheus over HTTP on this\n"
                 "IPv4 address and TCP port (off by default; for\n"
                 "example 127.0.0.1:9560)")
      ->check(check(isMetrics, "an IPv4 ADDR:PORT"))
      ->type_name("ADDR:PORT");
  app.add_option("--alternate", taken.alternate,
                 "a second address of the host, of the --listen\n"
                 "address's family, for the NAT behaviour tests\n"
                 "(needs exactly one --listen, not a wildcard)")
      ->check(CLI::Validator(checkListen, ""))
      ->type_name("ADDR");
  app.add_option("--alternate-port", taken.alternatePort,
                 "a second port on each address served, for the\n"
                 "NAT behaviour tests (default 5062 with\n"
                 "--alternate; not 5061 nor the --port)")
      ->check(CLI::Validator(checkAlternatePort, ""))
      ->type_name("N");
  app.add_flag("-v,--verbose", options.verbose, "one line on stderr for every request")
      ->disable_flag_override();
  app.set_help_flag("-h,--help", "show this text and exit");
  app.add_flag("-V,--version", taken.version, "show the version and exit")->disable_flag_override();
  return app;
}

}  // namespace

std::string usage() {
  CLI::App app;
  Options options;
  Taken taken;
  return define(app, options, taken).help();
}

ParsedOptions parseOptions(std::span<const char* const> args) {
  ParsedOptions parsed;
  Options& options = parsed.options;
  // CLI11 checks each value before it looks for --help, and stops at the
  // first bad one: GNU tools show their help whatever else is wrong.
  if (asksForHelp(args)) {
    options.action = Options::Action::kHelp;
    return parsed;
  }

  CLI::App app;
  Taken taken;
  define(app, options, taken);
  // As main has them, with a program name first.
  std::vector<const char*> line = {"dorodurur-responder"};
  line.insert(line.end(), args.begin(), args.end());
  try {
    app.parse(static_cast<int>(line.size()), line.data());
  } catch (const CLI::CallForHelp&) {  // "-vh": help among grouped flags
    options.action = Options::Action::kHelp;
    return parsed;
  } catch (const CLI::ParseError& error) {
    parsed.error = describe(error);
    return parsed;
  }
  // CLI11 keeps the "--" that ends the options among what it did not take.
  for (const std::string& extra : app.remaining()) {
    if (extra == "--") continue;
    parsed.error = "unknown argument " + inQuotes(extra) + " (see --help)";
    return parsed;
  }
  if (!taken.listen.empty()) {
    options.listen.clear();
    for (const std::string& text : taken.listen) {
      ListenAddress& address = options.listen.emplace_back();
      parseAddress(text, address.address, address.ipv6);
    }
  }
  bool alternateIpv6 = false;
  if (!taken.alternate.empty()) {
    probe::IpAddress alternate;
    parseAddress(taken.alternate, alternate, alternateIpv6);
    options.alternate = alternate;
    options.alternatePort = kDefaultAlternatePort;
  }
  if (!taken.alternatePort.empty()) {
    options.alternatePort = rtl::parsePort(taken.alternatePort, 0);
  }
  // Port 0 twice is two free ports, not one.
  if (options.alternatePort && *options.alternatePort == options.port && options.port != 0) {
    parsed.error = "--alternate-port " + std::to_string(options.port) +
                   " is the --port too: give them different ports";
    return parsed;
  }
  parsed.error = checkAlternate(options, !taken.listen.empty(), alternateIpv6);
  if (taken.version) options.action = Options::Action::kVersion;
  return parsed;
}

}  // namespace responder

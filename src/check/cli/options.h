#pragma once
// The command line: dorodurur-check [options] HOST[:PORT].

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "check/sip/sip_target.h"
#include "probe/delay_format.h"
#include "probe/ip_address.h"
#include "probe/media_format.h"

namespace check {

// Nagios-style limits: the average round trip in milliseconds and the share
// of probes lost, in percent. A run at or above either is in that state.
struct Thresholds {
  double rttMs = 0;
  double lossPercent = 0;
  friend bool operator==(const Thresholds&, const Thresholds&) = default;
};

inline constexpr std::uint16_t kDefaultPort = 5060;
inline constexpr double kDefaultBindingLifetimeS = 120;
inline constexpr int kDefaultMediaSeconds = 10;
inline constexpr int kMaxMediaSeconds = 60;
// RTP's registered port, where the responder listens for media by default.
inline constexpr std::uint16_t kDefaultMediaPort = probe::kDefaultMediaPort;

// The local ports a call's media may come from: an even one among them.
struct PortRange {
  std::uint16_t low = 16384;
  std::uint16_t high = 32767;
  friend bool operator==(const PortRange&, const PortRange&) = default;
};

// --stun HOST[:PORT]: a STUN server; without a port a name is looked up by
// its _stun._udp SRV record first, then at 3478.
struct StunTarget {
  std::string host;
  std::optional<std::uint16_t> port;
  friend bool operator==(const StunTarget&, const StunTarget&) = default;
};
inline constexpr std::size_t kMaxStunServers = 2;

struct Options {
  std::string host;
  std::uint16_t port = kDefaultPort;
  int count = 4;
  double intervalS = 1;
  double timeoutS = 1;
  std::optional<std::uint16_t> fromPort;  // ephemeral when empty
  std::optional<probe::Family> family;    // either when empty
  bool json = false;
  bool nagios = false;
  bool verbose = false;  // -v: the text shows each header a SIP helper rewrote
  bool alg = false;
  std::optional<double> bindingLifetimeMaxS;  // the search runs when set
  Thresholds warning{200, 20};
  Thresholds critical{500, 60};
  // -t/--timeout: the whole run's bound; when it runs out the run ends
  // UNKNOWN with what was measured. Empty: no bound beyond the run's own.
  std::optional<double> runTimeoutS;
  bool trace = false;  // --trace: the probe with rising TTLs, hop by hop
  // --diagnose: every test at once (it switches the others on), each part on
  // sockets of its own, side by side.
  bool diagnose = false;
  bool nat = false;    // the NAT's mapping, filtering, hairpinning
  bool sizes = false;  // the datagram sizes that pass each way
  // --stun: the NAT as STUN servers see it; a second one only for the
  // mapping.
  std::vector<StunTarget> stun;
  std::optional<int> mediaSeconds;  // the call's media is streamed when set
  std::uint16_t mediaPort = kDefaultMediaPort;
  PortRange mediaPorts{};
  // A call's MOS under these is WARNING, CRITICAL (the third field of -w, -C).
  double mosWarning = 3.6;
  double mosCritical = 3.1;
  // --sip TARGET: the provider's own SIP servers; with it HOST may be left
  // out (host stays empty), and then only what needs no responder runs.
  struct Sip {
    std::string text;  // as given
    SipTarget target;
  };
  std::optional<Sip> sip;
  std::string caFile;  // --ca-file: the CAs TLS trusts instead of the system's
  // --report FILE: the run's text and its JSON, written there as well.
  std::string reportPath;
};

struct Target {
  std::string host;
  std::uint16_t port = kDefaultPort;
  friend bool operator==(const Target&, const Target&) = default;
};

// "HOST", "HOST:PORT", "[IPV6]" or "[IPV6]:PORT"; a bare IPv6 address (two
// or more colons) is all host. nullopt for an empty host or a bad port.
std::optional<Target> parseTarget(std::string_view text);

// parseTarget's shapes, the port left empty where the text has none.
std::optional<StunTarget> parseStunTarget(std::string_view text);

// "RTT_MS,LOSS%" (the % may be left out). nullopt unless both are finite
// numbers, the RTT above 0 and at most 60000 (no round trip outlasts the
// longest wait) and the loss from 0 to 100.
std::optional<Thresholds> parseThresholds(std::string_view text);

// "LOW-HIGH": two ports, LOW at most HIGH, with an even port between them.
std::optional<PortRange> parsePortRange(std::string_view text);

struct CommandLine {
  std::optional<Options> options;  // empty: exit with exitCode
  int exitCode = 0;
  // --help, --version; after an error, what --nagios or --json print then.
  std::string out;
  std::string err;  // the error and the usage line
};

CommandLine parseCommandLine(int argc, const char* const* argv);

}  // namespace check

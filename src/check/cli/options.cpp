/*
 * Turns the check program's arguments into an Options value, or into the text and exit status of a
 * refusal, help or version. modeAsked reads the raw arguments first, so that a failed parse can
 * still answer in JSON or in the monitoring status line that was asked for. CLI11 takes every
 * value as plain text through a HelpFormatter that shapes the help. parseCommandLine then checks
 * each value in turn with the parse helpers, returning usageError at the first bad one. It then
 * applies --diagnose's defaults and finally checks -w against -C.
 */
#include "check/cli/options.h"

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>
#include <tuple>

#include "net/resolve.h"
#include "net/socket.h"
#include "probe/source_ports.h"
#include "rtl/numbers.h"

namespace check {

namespace {

// Printed after every refusal by usageError. make_usage reuses it with its first six characters,
// "usage:", replaced by "Usage:".
constexpr const char* kUsageLine =
    "usage: dorodurur-check [-c N] [-i SEC] [-W SEC] [--from-port N] [-4|-6] [-v] "
    "[--json|--nagios] "
    "[--alg] [--binding-lifetime[=MAX]] [--nat] [--stun HOST[:PORT]]... [--sizes] [--trace] "
    "[--diagnose] [-t SEC] "
    "[--media[=SECONDS]] [--media-port N] "
    "[--media-ports LOW-HIGH] [--sip TARGET [--ca-file FILE]] [-w RTT_MS,LOSS%[,MOS]] "
    "[-C RTT_MS,LOSS%[,MOS]] HOST[:PORT]\n"
    "       dorodurur-check --sip TARGET [options]";

// Given to CLI11 as the help's footer, so it appears only in --help output, after the option list.
constexpr const char* kFooter = R"(
-c is the count of probes, as in ping; the critical limit, -c in many
monitoring plugins, is -C or --critical here.

Exit status (as monitoring plugins use it):
  0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (bad arguments, or a local failure).
  The average round trip and the loss are judged against -w and -C
  (at or above a limit is that state); no answer at all, and a name that does
  not resolve, are CRITICAL. WARNING also when: --alg finds a rewrite, a
  dropped method, a Content-Length that no longer matches the body, a
  Contact rewritten to the public address, a message a strict helper cannot
  parse dropped, or gets no answer to its SIP request (something on the way
  may drop SIP);
  --binding-lifetime gets no delay request acknowledged (nothing measured);
  replies come that are not a probe responder's (something else answers on
  the port); --nat finds an address-and-port-dependent (or address-dependent)
  mapping, an address-and-port-dependent filtering or a carrier-grade NAT, or
  gets no answer; --sizes finds fragments or large datagrams dropped, a
  path-MTU black hole, or gets no answer. A local failure (the --from-port in
  use, no socket) is UNKNOWN, never a network verdict. Ctrl-C ends the run
  with the summary of what was measured so far, and the exit status it earns;
  -t/--timeout running out ends it the same way (it says "timed out after SEC
  s"). A part cut short says not-finished and draws no finding; a run cut
  before any probe ended is UNKNOWN. --trace on Windows is
  refused, exit 3. With --media, blocked or one-way media is CRITICAL, no
  media port there (refused) WARNING, and the call's MOS under the third
  field of -w (3.6) WARNING, under that of -C (3.1) CRITICAL; a responder
  with no media session free for this source (responder-busy) is UNKNOWN
  where nothing else measured is worse.

The text says at its start how long the run may take, from each part's
bound. After the probe lines come the verdict, the most likely cause in one
line (the heaviest finding; "nothing was found wrong" with none above info)
and what to do, each action once, critical first, naming the findings it
answers; then the details. A SIP helper's rewrites header by header only
with -v. The JSON's summary holds the cause and the actions.

Findings, each a "note:" line, an entry of the JSON's findings and its id
in the status line: foreign-reply, responder-limited (after probes went
unanswered the check asks the responder once, and it says how many requests
from this address its limits dropped in the last minute, shared by every
check from one address or NAT: that many missing probes are not counted as
the network's loss),
alg-no-answer, alg-unchanged-fixed-port, alg-rewrites, alg-dropped,
alg-content-length, alg-hides-nat, alg-unparsable-dropped (each of these
five a warning), alg-media-pinhole-open, alg-media-pinhole-closed,
alg-options-only, binding-lifetime-unknown, keep-alive-interval (the binding
lifetime's advice: keep-alives at most every half of it),
sip-helper-lifetime (120 s or more on port 5060: a SIP helper's doing),
trace-stopped (a router on the way rejects or forbids the probe, or finds no
way on), trace-not-reached (no hop up to 30 reached the server, and none
turned the probe back); with --nat: nat-present, nat-port-changed,
nat-mapping-address-dependent, nat-mapping-address-and-port-dependent,
nat-filtering-address-dependent, nat-filtering-address-and-port-dependent,
nat-filtering-unknown, nat-no-alternate, nat-no-hairpin,
nat-hairpin-inside-source, cgnat, nat-unknown; with --stun: the same
nat-... and cgnat ids where --nat did not run, and stun-no-answer (warning),
stun-no-other-address, stun-change-ignored, stun-filtering-unknown,
stun-answers-dropped, stun-mapping-varies (warning), stun-disagrees-with-nat
(warning, when both ran), stun-not-probed (warning); with --sizes:
fragments-dropped, large-datagrams-lost-upstream,
large-datagrams-lost-downstream, pmtu-black-hole, sizes-unknown; with
--media: media-blocked, media-one-way, media-refused, media-quality (the
call's grade and what to do), media-dscp-bleached, media-responder-busy
(unknown). Each has a severity (info, warning, critical or unknown: a
warning or critical one makes the run at least that, an unknown one, a part
that could not measure, makes an otherwise OK run UNKNOWN) and, where
something is to be done, advice.

--nat runs every test at once, each on a socket of its own, so that one
test's pinhole never opens another's: the mapping socket asks the server,
then its other port and its other address, which source they see
(endpoint-independent: the same everywhere; address-dependent: another for
another address; address-and-port-dependent: another for another port); three
fresh sockets ask the server for an answer from itself, from its other port,
and from its other address and port (filtering: which of them come in); a
fifth socket sends to the first one's mapped address (hairpinning). The NAT is
present when the server sees another address than the check's own; a
carrier-grade NAT is likely when the check's own or the mapped address is in
100.64.0.0/10, or a NAT maps to a private address. Each request is sent up to
three times within -W; the tests take about -W seconds. What needs the
responder's second address (dorodurur-responder --alternate) is not measured
without it.

--stun asks a STUN server (RFC 8489 Binding requests, each with a fresh
transaction id and FINGERPRINT, sent again after 500 ms and then after twice
as long each time, within -W) from five sockets at once: the mapping socket
asks the server and, once it names its OTHER-ADDRESS (RFC 5780), that
address at the same port and at its other port; three fresh sockets ask for
an answer unchanged, from the other address and port, and from the other port
(CHANGE-REQUEST); a fifth sends to the mapped address (hairpinning). An
answer counts only from the endpoint asked (or the one a CHANGE-REQUEST
names), with its request's transaction id and a right FINGERPRINT; anything
else is dropped and said so. Without OTHER-ADDRESS the filtering is not
measured, nor the mapping unless --stun is given twice: the second server is
asked from the mapping socket, and the same mapping at another address is
endpoint-independent. The classes are --nat's; with both, a class they name
differently is a warning of its own.

--sizes sends requests of 576, 1200, 1300, 1400, 1472, 1500, 2000 and 4000
bytes of UDP payload (and the size that just fits one packet of the route's
MTU, 1452 for IPv6 over 1500), without the don't-fragment bit, each asking
for a reply as large; a size without a reply is asked again as large and for
a small reply, which tells the way up from the way down. A reply is never
larger than its request, so a size that did not get up is not measured down.
Fragments are dropped where a size that needs them (larger than what fits
one packet of the route's MTU, else 1500) is lost while one that fits passes.
One request at the largest size that passed and fits goes with the
don't-fragment bit: lost without an ICMP fragmentation-needed while the same
size without the bit passed is a path-MTU black hole. Up to twice -W.

--trace sends the probe with TTL 1, 2, ..., five TTLs at a time, each from a
socket of its own, each waiting -W for its hop: a router's ICMP
time-exceeded report names the hop, and the trace ends at the first hop that
is the server (answered, or refused) or that stops the probe (rejected,
prohibited, unreachable), else after 30 hops. A hop that sends nothing
within -W is silent ("*"). Up to five probes that pass the server's hop are
answered too, and count against the responder's per-source limit.

--diagnose runs the probe series with --alg, and beside it, --stun at once
when given, each on sockets
of its own, --trace (where available) and --binding-lifetime at once, --nat
two seconds later, --sizes two seconds after that and --media (10 s unless
given) two more seconds on, on its own media port, so that each burst of
requests fits the responder's per-source limit; it takes as long as its longest part, the lifetime search,
unless -t cuts it short. With -t it is planned to end within it: where the
search as asked would not, once every other part's own bound fits, the
search's MAX and budget are what -t leaves (less a second to end, three
tries of -W for its last request and the responder's limits), said at the
start and beside its result ("binding lifetime searched up to N s to fit -t
SEC"), and the run ends with the state of what it measured; a range that
stops at that MAX is the plan's, not the NAT's. With both --nat and --trace, a hop in 100.64.0.0/10
(or a private hop past the first router) is a hint of a carrier-grade NAT
too.

--media streams a G.711 call's RTP (50 packets a second of 160 bytes,
marked DSCP EF) from an even port of --media-ports to the responder's media
port, after asking it for a cookie, and reads its echoes: each direction's
loss, longest loss burst, duplicates, reordering, jitter (RFC 3550) and
whether EF arrived intact; the round trip; and the E-model's (ITU-T G.107)
R, MOS and grade, good (R 80 or more), fair (70 to 80) or poor, for
G.711 with loss concealment, the one-way delay taken as half the round trip
plus a jitter buffer of twice the larger jitter, at least 20 ms. The
downstream jitter is the echoes' against the timestamps of the packets they
answer: the way out's jitter is in it too. Verdicts: answered, blocked
(nothing back on the media port while the probes were answered), one-way
(the cookie came back, no echo of the stream did: the stream is dropped one
way or the other), refused (no media port there), silent (nothing came back
at all, nor to the probes), responder-busy (the responder's cookie answer
said BUSY: its session table full, or a session from this address already
running; the check waits the seconds it names and asks again, a few times
at most, where the wait and the stream fit within -t, or without -t within
-W, and otherwise streams nothing: its limit, not the network's).

Verdicts: answered, silent (nothing came back), refused (ICMP port
unreachable from the server), rejected (ICMP port unreachable from a router on
the way), prohibited (ICMP administratively prohibited), unreachable (ICMP host
or network unreachable), foreign-reply (answers, but none of them a probe
responder's), dns-failure, not-probed (nothing was sent: a failure on this
machine, or a group or broadcast target, which the check refuses).

--sip TARGET asks the provider's own SIP servers, found as a phone finds
them (RFC 3263): a domain's NAPTR records name the SRV names (else
_sips._tcp, _sip._tcp and _sip._udp are asked), their servers' A and AAAA
give the addresses, and a domain without any of them is tried itself on
UDP and TCP 5060 and TLS 5061; HOST:PORT is tried on UDP and TCP there,
;transport= names one transport, sips: TLS alone. At most 8 servers, each
over its transports and at its first IPv4 and IPv6 address (or the family
of -4/-6), all at once, each exchange within -W: an OPTIONS (Via with rport,
Max-Forwards 70, From with a tag, To, Call-ID, CSeq, Contact,
Content-Length 0), over UDP resent after 0.5 s, then 1 s, 2 s, 4 s; over TCP
one response read, framed by its Content-Length, at most 64 KB, and a second
one of 3000 bytes on a connection of its own; over TLS 1.2 or 1.3 the
certificate checked against the system's CAs (or --ca-file's) and for the
SIP domain (subjectAltName DNS or sip: URI, RFC 5922), its version, cipher,
subject and expiry shown. Each server and transport's verdict: answered (any
final response: 200, 403, 404, ...), silent, refused (ICMP port unreachable,
or a RST to the SYN), rejected, prohibited, unreachable, reset (after the
request), tls-failed (the handshake, or a certificate that fails: the
response is still shown), dns-failure, foreign-reply, not-probed. What the
server saw is the Via's received and rport; a header (Via, From, To,
Call-ID, CSeq) that came back other than sent, or a received naming this
machine's own inside address on a path with a NAT, is a SIP helper at work.
The worst server and transport decide the state (a server that does not
answer, a certificate that fails: CRITICAL), -w and -C apply to each RTT.
Without HOST only --sip runs (--diagnose then names what could not). Its
findings: sip-dns-failure, sip-unreachable, sip-udp-blocked,
sip-tcp-blocked, sip-tls-blocked, sip-server-down, sip-tls-certificate,
sip-reset, sip-foreign-reply, sip-status, sip-alg, sip-nat, sip-large-tcp,
not-run. In JSON: sip {target, dns_error, alg, nat, large_tcp, servers
[{host, address, port, transport, priority, weight, source, verdict,
detail, status, reason, rtt_ms, local, received, rport, nat, server, allow,
rewritten [{header, sent, seen}], tls {version, cipher, subject, not_after,
trusted, error} or null, large_answered}]} or null, and not_run; in the
status line each server that did not answer, and sip_udp, sip_tcp and
sip_tls (each transport's slowest answer) in the performance data.

--binding-lifetime keeps up to eight delay requests in flight at once, each
from a socket (so a mapping) of its own, and chooses the next delay as each
answer or loss comes; a request that can no longer change the range is
given up (a request resent for a lost receipt goes from a fresh socket, -W
later). A lost answer may be the link's doing: a delay bounds the range only
once it is lost 5 times and never answered, and a delay lost below a longer
one answered is asked again, up to 7 times; if it stays lost, the lifetime is
"uncertain", with the range around the contradiction. With the default MAX
of 120 a search takes up to about 8 minutes on a clean link (about 2 when
the mapping outlives 120 s) and starts no request that would end past 12
minutes on a lossy one; with 600, up to about 50 minutes (about 10 when it
outlives 600 s), and nothing past 52. On a terminal, stderr counts down
while the search waits: the requests in flight, the seconds left, and the
range so far.

--json prints one object: target, address, verdict, status, sent, received,
loss_percent, rtt_ms {min, avg, max, mdev} or null, mapped (the addresses the
server saw), mapping_changed, alg {upstream, downstream, rewrites (the
OPTIONS's), and with --alg methods {OPTIONS|REGISTER|INVITE: {upstream,
downstream, rewrites}}, unparsable_passed, media_pinhole, content_length_ok
(each true, false or null when not measured)},
binding_lifetime_s {at_least, at_most, uncertain} or null,
binding_lifetime_fit {max_s, budget_s, timeout_s} (the search sized to fit
-t) or null, media (with --media:
verdict, upstream and downstream {sent, received, loss_percent, max_burst,
jitter_ms, dscp_kept, duplicates, reordered}, rtt_ms {min, avg, max},
r_factor, mos, grade; null what was not measured), probes, findings [{id,
severity, text, advice (or null)}], error, timed_out (true when -t ended the
run), and with --trace: trace [{ttl, address, rtt_ms, outcome}] (address and
rtt_ms null for a silent hop; outcome time-exceeded, answered, refused,
rejected, prohibited, unreachable or silent); nat {present, mapping,
filtering (each endpoint-independent, address-dependent,
address-and-port-dependent or null), port_preserved, hairpin, cgnat} or null
without --nat; stun {server, other_address, mapped, the keys of nat, second
{server, mapped, same_mapping} or null} or null without --stun; sizes {upstream_max, downstream_max, fragments_dropped, tried
[{size, upstream, downstream}]} or null without --sizes. A key absent or null
was not measured. --nagios adds the NAT's behaviour (--stun's after "STUN")
and the largest sizes to
the status line, and up_max and down_max (bytes) to the performance data,
and with --binding-lifetime binding_lifetime (the least it lived) and
binding_lifetime_max (where it was bounded; U when not). Its JSON Schema: check-report.schema.json, in the package's
documentation (/usr/share/doc/dorodurur-check) or the source's docs/.
After a bad argument, --json prints {"status": "UNKNOWN", "error": ...} and
--nagios "DORODURUR UNKNOWN - ...".)";

// The limits of each number, in the help and the checks alike.
constexpr int kMaxCount = 100000;
// Used both in the -i help text and as the range readSeconds enforces, so the help and the refusal
// always name the same bounds.
constexpr double kMinIntervalS = 0.2;
constexpr double kMaxIntervalS = 3600;
// The -W range. kMaxWaitS also fixes kMaxRttLimitMs below: 60 s × 1000 = 60000 ms.
constexpr double kMinWaitS = 0.001;
constexpr double kMaxWaitS = 60;
// -t: long enough for the longest lifetime search, short enough to bound.
constexpr double kMinRunTimeoutS = 0.1;
// Upper bound of -t, one day in seconds.
constexpr double kMaxRunTimeoutS = 86400;
// --diagnose searches the binding lifetime up to this unless told otherwise.
constexpr unsigned kDiagnoseLifetimeS = 120;
// No round trip can be longer than the longest wait.
constexpr double kMaxRttLimitMs = kMaxWaitS * 1000;
// The responder answers no source port below 1024, nor those of reflecting
// services (probe/source_ports.h).
constexpr std::uint16_t kLowestFromPort = 1024;

// Names and value shapes only: the descriptions say the ranges and defaults
// in words.
class HelpFormatter : public CLI::Formatter {
 public:
  // Erases a "{...}" group from the name CLI11 builds, so that a flag declared as "--media{N}" is
  // listed as plain "--media". If no closing brace follows, find returns npos, npos + 1 wraps to
  // 0, and the count becomes huge, so erase removes the rest of the name.
  std::string make_option_name(const CLI::Option* option, bool positional) const override {
    std::string name = CLI::Formatter::make_option_name(option, positional);
    if (const std::size_t brace = name.find('{'); brace != std::string::npos) {
      name.erase(brace, name.find('}', brace) + 1 - brace);
    }
    return name;
  }
  // The usage line the errors print, every option's short form in it.
  std::string make_usage(const CLI::App*, std::string) const override {
    // Both arguments are ignored: every usage the parser prints is this fixed line, capitalised.
    return std::string(kUsageLine).replace(0, 6, "Usage:") + "\n";
  }
  // Appends an option's value shape to its name in the help. A positional option or one without a
  // type name gets nothing. A shape in brackets such as "[=MAX]" attaches directly
  // ("--binding-lifetime[=MAX]"), and any other shape follows a space ("-c N").
  std::string make_option_opts(const CLI::Option* option) const override {
    const std::string& type = option->get_type_name();
    if (type.empty() || option->get_positional()) return "";
    return type.starts_with('[') ? type : " " + type;
  }
};

// Where the output of a run would go, so that a monitoring system shows why
// the run did not happen. Both flags, or neither: the usage alone.
enum class Mode { kText, kJson, kNagios };

// Scans argv by hand, before CLI11 parses, so that even a parse error can be reported in the asked
// format. The scan stops at "--", since what follows is positional. Example: "--json -c x" gives
// kJson. "--json --nagios" gives kText, and parseCommandLine later refuses that pair as plain
// text.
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

// Every refusal exits 3, the UNKNOWN status. stderr always gets the message and the usage line.
// stdout gets a status line for --nagios, or a JSON object such as
// {"status":"UNKNOWN","error":"..."} for --json, and nothing in text mode.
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
  // The dynamic_casts pick the error's kind; anything not matched below keeps CLI11's own message.
  const std::string what = error.what();
  if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) return "no HOST[:PORT] given";
  if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
    // CLI11 puts the unrecognised arguments after the first ": ". Without one, the whole message
    // is quoted.
    const std::size_t colon = what.find(": ");
    const std::string extras = colon == std::string::npos ? what : what.substr(colon + 2);
    return "unknown option or a second HOST: " + extras;
  }
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
    // This text comes from a flag built with disable_flag_override that was given a value, such as
    // "--json=1".
    if (what.find("disallowed flag override") != std::string::npos) {
      // CLI11 names the flag without its dashes.
      const std::string name = what.substr(0, what.find(' '));
      // A one-letter name is a short option. Example: "v" becomes "-v takes no value", and "json"
      // becomes "--json takes no value".
      return (name.size() == 1 ? "-" : "--") + name + " takes no value";
    }
    // Otherwise the option's name is the text before the first colon. "At Most" marks too many
    // occurrences, and any other mismatch is a missing value.
    const std::string name = what.substr(0, what.find(':'));
    return what.find("At Most") != std::string::npos ? name + " given more than once"
                                                     : name + " needs a value";
  }
  return error.what();
}

}  // namespace

// Splits HOST[:PORT]. A bracketed host takes its port only after "]:". An unbracketed text is
// split only when it has exactly one colon, so a bare IPv6 address with two or more colons is all
// host. Examples: "[2001:db8::2]:5060" gives host "2001:db8::2" and port 5060. "2001:db8::2" gives
// that host and Target's own default port. "h:" and "[]" are refused. Target.port is left
// untouched when no port is given.
std::optional<Target> parseTarget(std::string_view text) {
  Target target;
  std::string_view portText;
  if (text.starts_with('[')) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The host is the text between the brackets. "[]" has close = 1, so the host is empty and is
    // refused at the empty-host check below.
    target.host = std::string(text.substr(1, close - 1));
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (!rest.starts_with(':')) return std::nullopt;
      portText = rest.substr(1);
      if (portText.empty()) return std::nullopt;
    }
  } else {
    const std::size_t colon = text.find(':');
    // A second colon means an IPv6 literal without brackets, so no port is split off.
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
    // rtl::parsePort decides which port texts are valid; a port it refuses rejects the whole
    // target.
    const std::optional<std::uint16_t> port = rtl::parsePort(portText);
    if (!port) return std::nullopt;
    target.port = *port;
  }
  return target;
}

// Like parseTarget, but it also tells whether a port was written, leaving it nullopt when none
// was, so that the STUN default can apply instead of Target's.
std::optional<StunTarget> parseStunTarget(std::string_view text) {
  const std::optional<Target> target = parseTarget(text);
  if (!target) return std::nullopt;
  // A port was given where the text goes on past the host (and its brackets).
  const bool bracketed = text.starts_with('[');
  // parseTarget drops only the brackets and the ":PORT" part. So the text is exactly as long as
  // the host, plus 2 when bracketed, when no port was written. Example: "[2001:db8::1]" is 13
  // characters, host 11 + 2 = 13, so the port is nullopt. "h:3478" is longer than its host, so the
  // parsed port is kept.
  const std::size_t hostEnd = target->host.size() + (bracketed ? 2 : 0);
  if (hostEnd == text.size()) return StunTarget{target->host, std::nullopt};
  return StunTarget{target->host, target->port};
}

// Reads "RTT,LOSS" with an optional "%" after the loss; the caller has already cut off any third
// field. Example: "200,20%" gives 200 ms and 20 %. RTT must be above 0 and at most 60000 ms, and
// loss from 0 to 100, both ends included.
std::optional<Thresholds> parseThresholds(std::string_view text) {
  const std::size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::string_view loss = text.substr(comma + 1);
  if (loss.ends_with('%')) loss.remove_suffix(1);
  const std::optional<double> rtt = rtl::parseNumber(text.substr(0, comma));
  const std::optional<double> lossValue = rtl::parseNumber(loss);
  if (!rtt || !lossValue || *rtt <= 0 || *rtt > kMaxRttLimitMs || *lossValue < 0 ||
      *lossValue > 100) {
    return std::nullopt;
  }
  return Thresholds{*rtt, *lossValue};
}

// Splits LOW-HIGH at the first dash. Any range of two or more ports holds an even port, so a
// one-port range must itself be even. Example: "5000-5000" passes, "5001-5001" is refused, and
// "5001-5002" passes with 5002. LOW above HIGH is refused.
std::optional<PortRange> parsePortRange(std::string_view text) {
  const std::size_t dash = text.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::optional<std::uint16_t> low = rtl::parsePort(text.substr(0, dash));
  const std::optional<std::uint16_t> high = rtl::parsePort(text.substr(dash + 1));
  // RTP goes from an even port: LOW..HIGH must hold one.
  if (!low || !high || *low > *high || (*low == *high && *low % 2 != 0)) return std::nullopt;
  return PortRange{*low, *high};
}

// Returns a CommandLine that carries either options, or help or version text in out, or a refusal
// built by usageError. Checks run in a fixed order and the first failure wins. The --diagnose
// defaults are applied after the checks that need a responder, and an explicit --media value is
// read after them so that it overrides the diagnose default.
CommandLine parseCommandLine(int argc, const char* const* argv) {
  const Mode mode = modeAsked(argc, argv);
  Options options;
  CLI::App app{
      "Checks that UDP to a server's port (5060 by default) gets through, like ping:\n"
      "a series of probes, each answered with the address and port the server saw.",
      "dorodurur-check"};
  // The column width sets where the descriptions start in the help listing.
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
  std::string runTimeoutText;
  std::string mediaText;
  std::string mediaPortText;
  std::string mediaPortsText;

  // A positional option, not marked required: an empty targetText is handled after parsing,
  // because --sip alone is allowed.
  app.add_option("HOST[:PORT]", targetText,
                 "The probe server: a name, an IPv4 or an IPv6 address; port 5060 unless "
                 "given (an IPv6 address with a port in brackets: [2001:db8::2]:5060); may be "
                 "left out with --sip");
  std::string sipText;
  // Given with an empty value, sipText stays empty; the app.count check after parsing still
  // catches that case.
  app.add_option("--sip", sipText,
                 "Also (or, without HOST, only) send OPTIONS to the provider's own SIP servers, "
                 "found as a phone finds them: TARGET is a SIP domain (NAPTR, SRV, then A/AAAA), "
                 "HOST:PORT, or a URI sip:HOST[:PORT][;transport=udp|tcp|tls] or sips:DOMAIN; "
                 "every server over UDP, TCP and TLS at once, each within -W seconds")
      ->type_name("TARGET");
  app.add_option("--ca-file", options.caFile,
                 "With --sip: trust the CAs in this PEM file for TLS instead of the system's")
      ->type_name("FILE");
  // Kept as text and checked after parsing by rtl::parseWhole against kMaxCount.
  app.add_option("-c,--count", countText,
                 "Probes to send, 1 to " + std::to_string(kMaxCount) + " (default 4)")
      ->type_name("N");
  app.add_option("-i,--interval", intervalText,
                 "Seconds from one probe to the next, " + rtl::seconds(kMinIntervalS) + " to " +
                     rtl::seconds(kMaxIntervalS) + " (default 1)")
      ->type_name("SEC");
  app.add_option("-W,--wait", waitText,
                 "Seconds to wait for each reply, " + rtl::seconds(kMinWaitS) + " to " +
                     rtl::seconds(kMaxWaitS) + " (default 1)")
      ->type_name("SEC");
  app.add_option("--from-port", fromPortText,
                 "Local UDP port to send from, " + std::to_string(kLowestFromPort) +
                     " to 65535 but not the ports of services that answer short datagrams with "
                     "long ones (1900, 11211 and others), which the responder never answers "
                     "(default: one the system picks); SIP helpers in routers look for 5060")
      ->type_name("N");
  bool onlyIpv4 = false;
  bool onlyIpv6 = false;
  // disable_flag_override makes "-4=1" a parse error, which wordsFor words as "-4 takes no value".
  app.add_flag("-4,--ipv4", onlyIpv4, "IPv4 only")->disable_flag_override();
  app.add_flag(
         "-6,--ipv6", onlyIpv6,
         "IPv6 only (with neither: a name's IPv4 address where it has one, else its IPv6 one)")
      ->disable_flag_override();
  app.add_flag("-v,--verbose", options.verbose,
               "In the text, also each header a SIP helper rewrote, as sent and as seen")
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
  // The bracketed type name makes make_option_opts print "--binding-lifetime[=MAX]" with no space.
  binding->type_name("[=MAX]");
  app.add_flag("--trace", options.trace,
               "Also send the probe with TTL 1, 2, ... up to the server or 30 hops: each hop's "
               "address and round trip, and where the probes stop or who rejects them (not on "
               "Windows, which keeps the routers' reports from the program)")
      ->disable_flag_override();
  app.add_flag("--diagnose", options.diagnose,
               "Everything at once, side by side, each test on sockets of its own: the probes, "
               "--alg, --nat, --sizes, --trace (where available), --binding-lifetime (MAX " +
                   std::to_string(kDiagnoseLifetimeS) + " unless given) and --media (" +
                   std::to_string(kDefaultMediaSeconds) +
                   " s unless given); then the findings, each with its severity and advice")
      ->disable_flag_override();
  app.add_option("--report", options.reportPath,
                 "Also write the run's text and its JSON to FILE (replaced if it exists), to "
                 "send to a provider: nothing in it beyond what was measured")
      ->type_name("FILE");
  app.add_option("-t,--timeout", runTimeoutText,
                 "Seconds the whole run may take, " + rtl::seconds(kMinRunTimeoutS) + " to " +
                     rtl::seconds(kMaxRunTimeoutS) +
                     "; then it ends UNKNOWN with what was measured so far (default: no limit "
                     "beyond the run's own, which -c, -i, -W and --binding-lifetime set). "
                     "--diagnose fits its lifetime search within it")
      ->type_name("SEC");
  app.add_flag("--nat", options.nat,
               "Also find the NAT's behaviour: whether there is one, its mapping and filtering "
               "(endpoint-independent, address-dependent or address-and-port-dependent), port "
               "preservation, hairpinning and signs of a carrier-grade NAT; each test on a "
               "socket of its own, all at once (about -W seconds)")
      ->disable_flag_override();
  std::vector<std::string> stunTexts;
  // One value per occurrence and no extra words, so "--stun A HOST" keeps HOST as the target.
  // take_all keeps every occurrence's value in stunTexts; the count limit is checked after
  // parsing.
  app.add_option("--stun", stunTexts,
                 "Also ask the STUN server HOST (port 3478 unless given; a name's _stun._udp SRV "
                 "record first) for the NAT's behaviour, in --nat's words: RFC 5780's tests "
                 "where it gives OTHER-ADDRESS, all at once, each on a socket of its own (about "
                 "-W seconds); given twice, the second server tells the mapping apart")
      ->type_name("HOST[:PORT]")
      ->take_all()
      ->expected(1)
      ->allow_extra_args(false);
  app.add_flag("--sizes", options.sizes,
               "Also find the largest datagram that passes each way (576 to 4000 bytes) and "
               "whether fragments are dropped (up to twice -W seconds)")
      ->disable_flag_override();
  // Declared like --binding-lifetime, so its value attaches only with "=" and the braces hold the
  // default given when the flag stands alone.
  auto* media = app.add_flag(
      "--media{" + std::to_string(kDefaultMediaSeconds) + "}", mediaText,
      "Also stream a G.711 call's RTP to the responder's media port and back for SECONDS, 1 to " +
          std::to_string(kMaxMediaSeconds) +
          " (default 10): loss, jitter and DSCP each way, the round trip, and the call's MOS");
  media->type_name("[=SECONDS]");
  app.add_option("--media-port", mediaPortText,
                 "The responder's media port (default " + std::to_string(kDefaultMediaPort) + ")")
      ->type_name("N");
  app.add_option("--media-ports", mediaPortsText,
                 "Local ports the media may come from, an even one of them (default 16384-32767)")
      ->type_name("LOW-HIGH");
  // Shared by the -w help and by the -w/-C refusal message, so that both state the same ranges.
  const std::string thresholdLimits =
      "RTT above 0 and at most " + rtl::seconds(kMaxRttLimitMs) +
      " ms (the longest -W), loss 0 to 100%, a call's MOS (with --media) 1 to 4.5";
  app.add_option(
         "-w,--warning", warningText,
         "WARNING at or above this average RTT or loss, or under this MOS (default 200,20%,3.6; " +
             thresholdLimits + ")")
      ->type_name("RTT_MS,LOSS%[,MOS]");
  app.add_option("-C,--critical", criticalText,
                 "CRITICAL at or above this average RTT or loss, or under this MOS (default "
                 "500,60%,3.1; the same limits)")
      ->type_name("RTT_MS,LOSS%[,MOS]");

  // CLI11 reports --help and --version as exceptions. Both are returned with only out set, leaving
  // exitCode at CommandLine's default.
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    CommandLine result;
    result.out = app.help();
    // The footer may end without a newline, and the output must end with one.
    if (!result.out.ends_with('\n')) result.out += '\n';
    return result;
  } catch (const CLI::CallForVersion&) {
    CommandLine result;
    result.out = app.version() + "\n";
    return result;
  } catch (const CLI::ParseError& error) {
    return usageError(mode, wordsFor(error));
  }
  // Every later refusal is worded for the output mode detected before parsing.
  auto refuse = [mode](const std::string& message) { return usageError(mode, message); };
  // CLI11 reads "--binding-lifetime=" as the flag alone, with its default.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--binding-lifetime=") {
      return refuse("--binding-lifetime=MAX takes whole seconds from 1 to " +
                    std::to_string(probe::kMaxDelaySeconds) + ", not nothing");
    }
    if (std::string_view(argv[i]) == "--media=") {
      return refuse("--media=SECONDS takes whole seconds from 1 to " +
                    std::to_string(kMaxMediaSeconds) + ", not nothing");
    }
  }

  // The count catches "--sip ''": an explicit empty TARGET goes to parseSipTarget to be refused,
  // instead of being taken as not given.
  if (!sipText.empty() || app.count("--sip") > 0) {
    const std::optional<SipTarget> sip = parseSipTarget(sipText);
    if (!sip) {
      return refuse(
          "--sip takes a SIP domain, HOST[:PORT], sip:HOST[:PORT][;transport=udp|tcp|tls] "
          "or sips:DOMAIN, not " +
          sipText);
    }
    options.sip = Options::Sip{sipText, *sip};
  }
  // --ca-file only changes --sip's TLS trust, so it is refused on its own.
  if (!options.caFile.empty() && !options.sip) return refuse("--ca-file is for --sip");
  if (targetText.empty() && !options.sip) {
    return refuse("no HOST[:PORT] given (the responder; or --sip TARGET alone)");
  }
  // options.host stays empty when only --sip was given; the later family checks and the responder
  // check rely on that.
  if (!targetText.empty()) {
    const std::optional<Target> target = parseTarget(targetText);
    if (!target) return refuse("not a HOST[:PORT]: " + targetText);
    options.host = target->host;
    options.port = target->port;
  }
  if (!countText.empty()) {
    // Zero passes the range and is refused separately, so it gets the same message with the hint
    // about -C. Example: a user who types "-c 500" meaning the critical limit gets 500 probes,
    // while "-c 500,60%" is refused with the hint.
    const std::optional<unsigned> count = rtl::parseWhole(countText, 0, kMaxCount);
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
    // Returns true without touching "into", so the default already in Options stays.
    if (text.empty()) return true;
    const std::optional<double> value = rtl::parseNumber(text);
    if (!value || *value < min || *value > max) return false;
    into = *value;
    return true;
  };
  if (!readSeconds(intervalText, kMinIntervalS, kMaxIntervalS, options.intervalS)) {
    return refuse("-i/--interval takes seconds from " + rtl::seconds(kMinIntervalS) + " to " +
                  rtl::seconds(kMaxIntervalS) + ", not " + intervalText);
  }
  // -W is stored in options.timeoutS, which is the wait for each reply; the whole-run limit is -t
  // below.
  if (!readSeconds(waitText, kMinWaitS, kMaxWaitS, options.timeoutS)) {
    return refuse("-W/--wait takes seconds from " + rtl::seconds(kMinWaitS) + " to " +
                  rtl::seconds(kMaxWaitS) + ", not " + waitText);
  }
  // Read through a local value so that options.runTimeoutS is assigned only when -t was given.
  if (!runTimeoutText.empty()) {
    double value = 0;
    if (!readSeconds(runTimeoutText, kMinRunTimeoutS, kMaxRunTimeoutS, value)) {
      return refuse("-t/--timeout takes seconds from " + rtl::seconds(kMinRunTimeoutS) + " to " +
                    rtl::seconds(kMaxRunTimeoutS) + ", not " + runTimeoutText);
    }
    options.runTimeoutS = value;
  }
  if (!fromPortText.empty()) {
    const std::optional<std::uint16_t> port = rtl::parsePort(fromPortText);
    if (!port) return refuse("--from-port takes a port from 1 to 65535, not " + fromPortText);
    // The same source-port rule the responder applies, checked here so that a run never sends from
    // a port it would get no answer on.
    if (probe::isRefusedSourcePort(*port)) {
      return refuse("--from-port " + fromPortText +
                    ": the responder never answers a source port below 1024, nor one of a "
                    "service that answers short datagrams with long ones (SSDP's 1900, "
                    "memcached's 11211 and others): its reply could be aimed at one");
    }
    options.fromPort = *port;
  }
  if (onlyIpv4 && onlyIpv6) return refuse("-4 and -6 exclude each other");
  // This pair reaches here as kText from modeAsked, so the refusal goes to stderr only.
  if (options.json && options.nagios) return refuse("--json and --nagios exclude each other");
  // An address of the other family is a contradiction in the arguments,
  // whichever way round.
  if (onlyIpv4 && options.host.find(':') != std::string::npos) {
    return refuse("-4 and an IPv6 address: " + targetText);
  }
  if (onlyIpv6 && net::parseDottedAddress(options.host)) {
    return refuse("-6 and an IPv4 address: " + targetText);
  }
  // With neither flag, options.family keeps its default and the address family is chosen when the
  // name is resolved.
  if (onlyIpv4) options.family = probe::Family::kIpv4;
  if (onlyIpv6) options.family = probe::Family::kIpv6;
  // Checked before any server is parsed, so a third --stun is refused whatever its text.
  if (stunTexts.size() > kMaxStunServers) return refuse("--stun given more than twice");
  for (const std::string& text : stunTexts) {
    const std::optional<StunTarget> stun = parseStunTarget(text);
    if (!stun) return refuse("--stun takes HOST[:PORT], not " + text);
    options.stun.push_back(*stun);
  }
  // A bare --binding-lifetime fills bindingText from its "{...}" default, so parseWhole always has
  // a value to read. An explicit "=0" is refused separately from the range.
  if (binding->count() > 1) return refuse("--binding-lifetime given more than once");
  if (binding->count() == 1) {
    const std::optional<unsigned> max = rtl::parseWhole(bindingText, 0, probe::kMaxDelaySeconds);
    if (!max || *max == 0) {
      return refuse("--binding-lifetime=MAX takes whole seconds from 1 to " +
                    std::to_string(probe::kMaxDelaySeconds) + ", not " + bindingText);
    }
    options.bindingLifetimeMaxS = *max;
  }
  // Checked before --diagnose's defaults: an explicit --trace is refused where the system cannot
  // report hops, while --diagnose alone just leaves trace off.
  if (options.trace && !net::reportsTimeExceeded()) {
    return refuse(
        "--trace is not available on this system: it does not hand a router's ICMP "
        "time-exceeded report to the program");
  }
  // These parts all measure against the responder. --diagnose without HOST is let through, so it
  // can run --sip and report what it could not measure.
  if (options.host.empty() && !options.diagnose &&
      (options.alg || options.nat || options.sizes || options.trace || binding->count() > 0 ||
       media->count() > 0)) {
    return refuse(
        "--alg, --nat, --sizes, --trace, --binding-lifetime and --media need a "
        "responder: give its HOST[:PORT]");
  }
  // --diagnose switches on every part except --stun, which runs only when a server is given. An
  // explicit --binding-lifetime MAX, already stored above, is kept. The media seconds set here are
  // replaced below if --media=SECONDS was given.
  if (options.diagnose) {
    options.alg = true;
    options.nat = true;
    options.sizes = true;
    options.trace = net::reportsTimeExceeded();
    if (!options.bindingLifetimeMaxS) options.bindingLifetimeMaxS = kDiagnoseLifetimeS;
    if (!options.mediaSeconds) options.mediaSeconds = kDefaultMediaSeconds;
  }
  if (media->count() > 1) return refuse("--media given more than once");
  if (media->count() == 1) {
    // As with the lifetime, a bare --media gets its default through the "{...}" group, and zero is
    // refused separately.
    const std::optional<unsigned> mediaSeconds = rtl::parseWhole(mediaText, 0, kMaxMediaSeconds);
    if (!mediaSeconds || *mediaSeconds == 0) {
      return refuse("--media=SECONDS takes whole seconds from 1 to " +
                    std::to_string(kMaxMediaSeconds) + ", not " + mediaText);
    }
    options.mediaSeconds = static_cast<int>(*mediaSeconds);
  }
  if (!mediaPortText.empty()) {
    const std::optional<std::uint16_t> port = rtl::parsePort(mediaPortText);
    if (!port) return refuse("--media-port takes a port from 1 to 65535, not " + mediaPortText);
    options.mediaPort = *port;
  }
  if (!mediaPortsText.empty()) {
    const std::optional<PortRange> range = parsePortRange(mediaPortsText);
    if (!range) {
      return refuse(
          "--media-ports takes LOW-HIGH, two ports from 1 to 65535 with an even one "
          "from LOW to HIGH, not " +
          mediaPortsText);
    }
    options.mediaPorts = *range;
  }
  // Runs the same parsing for -w and -C. Each tuple holds pointers to the text, the option's name
  // for messages, the Thresholds target and the MOS target.
  for (const auto& [text, name, into, mos] :
       {std::tuple{&warningText, "-w/--warning", &options.warning, &options.mosWarning},
        std::tuple{&criticalText, "-C/--critical", &options.critical, &options.mosCritical}}) {
    if (text->empty()) continue;
    // A third field, the MOS, after the second comma.
    const std::size_t second = text->find(',', text->find(',') + 1);
    const std::optional<Thresholds> limits =
        parseThresholds(std::string_view(*text).substr(0, second));
    std::optional<double> mosLimit;
    if (second != std::string::npos)
      mosLimit = rtl::parseNumber(std::string_view(*text).substr(second + 1));
    constexpr double kLowestMos = 1;
    constexpr double kHighestMos = 4.5;
    // The MOS range 1 to 4.5 is checked only when a third field exists; without one, the MOS limit
    // keeps its default.
    if (!limits || (second != std::string::npos &&
                    (!mosLimit || *mosLimit < kLowestMos || *mosLimit > kHighestMos))) {
      return refuse(std::string(name) + " takes RTT_MS,LOSS%[,MOS] (e.g. 200,20%,3.6), " +
                    thresholdLimits + ", not " + *text);
    }
    *into = *limits;
    if (mosLimit) *mos = *mosLimit;
  }
  // Runs after both options are read, so a limit given alone is compared with the other's default.
  // For example, a -w RTT above the default -C RTT is refused unless -C is raised as well. Equal
  // limits pass. MOS runs the other way round, because a lower MOS is worse.
  if (options.warning.rttMs > options.critical.rttMs ||
      options.warning.lossPercent > options.critical.lossPercent ||
      options.mosWarning < options.mosCritical) {
    return refuse(
        "the -w limits must not exceed the -C/--critical limits (nor the -w MOS be "
        "under the -C one)");
  }

  // Reached only when every check passed, so options holds every value it was given.
  CommandLine result;
  result.options = options;
  return result;
}

}  // namespace check

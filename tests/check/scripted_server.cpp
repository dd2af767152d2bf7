/*
 * Runs a loopback UDP responder on its own thread that answers the probe, limits, size, delay and
 * SIP formats, with each Script flag bending one behavior. The constructor binds a system-chosen
 * loopback port and records it before starting serve(), and the destructor raises stop_ and joins.
 * Each pass of serve() first sends every scheduled Due entry whose time has come, then waits up to
 * 5 ms for one datagram and dispatches it by format. lastSeen, updated on both receive and send,
 * stands in for a NAT's idle timer.
 */
#include "scripted_server.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "check/run/probe_channel.h"
#include "net/socket_error.h"
#include "probe/alg_format.h"
#include "probe/delay_format.h"
#include "probe/limits_format.h"
#include "probe/probe_format.h"
#include "probe/size_format.h"

namespace checktest {

namespace {

using Clock = std::chrono::steady_clock;

// A send held for later, either a probe reply under probeDelay or a delay answer; serve() sends
// each once its time passes and then erases it.
struct Due {
  Clock::time_point at;
  probe::Endpoint to;
  std::string bytes;
  bool delayed = false;  // a delayed answer, which the NAT may have forgotten
};

// The search resumes after the inserted text, so a replacement that contains from is never
// rescanned.
void replace(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

ScriptedServer::ScriptedServer(const Script& script) : script_(script) {
  const probe::IpAddress loopback = script.family == probe::Family::kIpv6
                                        ? probe::IpAddress::ipv6Loopback()
                                        : probe::IpAddress::fromIpv4(0x7F000001);
  probe::Endpoint local{};
  if (!socket_.open(script.family) || socket_.bind({loopback, 0}) != 0 ||
      socket_.localEndpoint(local) != 0) {
    throw std::runtime_error("scripted server: no socket on loopback");
  }
  port_ = local.port;
  thread_ = std::thread([this] { serve(); });
}

ScriptedServer::~ScriptedServer() {
  stop_ = true;
  thread_.join();
}

void ScriptedServer::serve() {
  std::string buffer(16384, '\0');
  std::vector<Due> due;
  std::uint16_t shift = 0;
  // When each client port last had a datagram, either way: what keeps a
  // NAT's mapping alive.
  std::map<std::uint16_t, Clock::time_point> lastSeen;
  std::set<unsigned> receiptLost;
  std::optional<std::uint16_t> ignored;
  auto send = [&](const probe::Endpoint& to, std::string_view bytes) {
    // Sending counts as activity for that port, just as receiving does.
    lastSeen[to.port] = Clock::now();
    std::size_t sent = 0;
    socket_.sendTo(to, bytes.data(), bytes.size(), sent);
  };
  while (!stop_) {
    for (auto it = due.begin(); it != due.end();) {
      if (it->at > Clock::now()) {
        ++it;
        continue;
      }
      // Only delay answers can be forgotten, and only when lifetimeS is set: with lifetimeS 30, an
      // answer due 40 s after the port's last traffic is dropped, while one whose port saw traffic
      // 10 s earlier is sent.
      const bool forgotten =
          it->delayed && script_.lifetimeS &&
          Clock::now() - lastSeen[it->to.port] >= std::chrono::seconds(*script_.lifetimeS);
      if (!forgotten) send(it->to, it->bytes);
      it = due.erase(it);
    }
    // Short waits, so that stopping and the delayed answers are never late.
    bool readable = false;
    if (socket_.waitReadable(Clock::now() + std::chrono::milliseconds(5), readable) != 0 ||
        !readable) {
      continue;
    }
    const net::Receipt receipt = socket_.receive(buffer.data(), buffer.size());
    if (receipt.kind != net::Receipt::Kind::kDatagram || receipt.truncated) continue;
    const probe::Endpoint& from = receipt.from;
    // The first datagram latches its port into ignored; later datagrams are skipped only when they
    // come from that same port, so another socket is still answered.
    if (script_.ignoreFirstPort && ignored.value_or(from.port) == from.port) {
      ignored = from.port;
      continue;
    }
    lastSeen[from.port] = Clock::now();
    std::string datagram = buffer.substr(0, receipt.size);

    if (datagram == probe::kProbe) {
      probe::Endpoint seen = from;
      // With shiftMapping the named port climbs per probe: from client port 40000 the replies name
      // 40000, 40001, 40002 and so on, while each reply still goes to the real port.
      if (script_.shiftMapping) seen.port = static_cast<std::uint16_t>(seen.port + shift++);
      probe::ReplyText reply;
      std::string bytes(reply.data(), probe::formatReply(seen, reply));
      if (script_.foreignReply) bytes = *script_.foreignReply;
      if (script_.probeDelay.count() > 0) {
        // Held probe replies keep delayed false, so lifetimeS never drops them.
        due.push_back({Clock::now() + script_.probeDelay, from, bytes});
      } else {
        send(from, bytes);
      }
      continue;
    }
    if (const auto limits = probe::parseLimitsRequest(check::asBytes(datagram))) {
      if (!script_.answerLimits) continue;
      probe::LimitsAnswerText answer;
      send(from,
           std::string_view(answer.data(), probe::formatLimitsAnswer({limits->nonce, {}}, answer)));
      continue;
    }
    if (const auto size = probe::parseSizeRequest(check::asBytes(datagram))) {
      if (!script_.answerSizes) continue;
      probe::SizeText reply;
      const std::size_t length = probe::formatSizeReply(*size, reply);
      // The cut is capped at the reply's length: a 1200-byte reply with cut 28 sends 1172 bytes,
      // and a cut above 1200 sends an empty datagram.
      send(from, std::string_view(reply.data(), length - std::min(length, script_.sizeReplyCut)));
      continue;
    }
    if (const auto delay = probe::parseDelayRequest(check::asBytes(datagram))) {
      if (!script_.answerDelays) continue;
      probe::DelayReceiptText receipt;
      // set::insert reports true only the first time a delay value is seen, so with
      // loseFirstReceipts the first request per delay gets no receipt, though its answer is still
      // scheduled below.
      if (!script_.loseFirstReceipts || !receiptLost.insert(delay->seconds).second) {
        send(from, std::string_view(receipt.data(),
                                    probe::formatDelayReceipt({*delay, std::nullopt}, receipt)));
      }
      probe::DelayAnswerText answer;
      const std::size_t length = probe::formatDelayAnswer(*delay, from, answer);
      // answerDelayAtOnce wins over delayAnswerAfter, which wins over the requested seconds.
      const auto wait =
          script_.answerDelayAtOnce
              ? std::chrono::milliseconds(0)
              : script_.delayAnswerAfter.value_or(std::chrono::seconds(delay->seconds));
      due.push_back({Clock::now() + wait, from, std::string(answer.data(), length), true});
      continue;
    }
    if (!script_.answerAlg) continue;
    if (script_.rewriteUpstream) {
      replace(datagram, "127.0.0.1:", "192.0.2.1:");
      replace(datagram, "[::1]:", "[2001:db8::1]:");
    }
    if (script_.rewriteBodyKeepLength) {
      const std::size_t body = datagram.find("\r\n\r\n");
      if (body != std::string::npos) {
        std::string rewritten = datagram.substr(body);
        replace(rewritten, " 127.0.0.1", " 198.51.100.1");
        replace(rewritten, " ::1", " 2001:db8::1");
        datagram.replace(body, std::string::npos, rewritten);
      }
    }
    if (const auto request = probe::parseAlgRequest(check::asBytes(datagram))) {
      probe::AlgResponseText response;
      std::string bytes(response.data(), probe::formatAlgResponse(*request, from, response));
      if (!script_.answerMethods) replace(bytes, "Allow: OPTIONS, REGISTER, INVITE\r\n", "");
      send(from, bytes);
    }
    if (const auto request = probe::parseAlgMethodRequest(check::asBytes(datagram))) {
      if (!script_.answerMethods) continue;
      probe::AlgMethodResponseText response;
      const std::size_t length = probe::formatAlgMethodResponse(*request, from, response);
      send(from, std::string_view(response.data(), length));
    }
  }
}

}  // namespace checktest

#pragma once
// A probe server on 127.0.0.1 (or ::1) for the check's runs, on its own thread: it
// speaks the server's formats, and can be told to act as a network would
// (a SIP helper rewriting the request, a NAT forgetting mappings, a NAT
// that maps each probe anew).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>

#include "net/socket.h"

namespace checktest {

struct Script {
  probe::Family family = probe::Family::kIpv4;  // kIpv6: on ::1
  bool answerAlg = true;
  // Stand in for an upstream SIP helper: the client's 127.0.0.1 (or [::1])
  // becomes 192.0.2.1 (or [2001:db8::1]) in the request before it is read.
  bool rewriteUpstream = false;
  // A helper that rewrites the body and not its length: 127.0.0.1 (or ::1)
  // becomes 198.51.100.1 (or 2001:db8::1) after the request's empty line,
  // and Content-Length stays as it was.
  bool rewriteBodyKeepLength = false;
  // An older responder: the OPTIONS is answered without its Allow header,
  // and no other method at all.
  bool answerMethods = true;
  // A NAT that forgets a mapping idle this long: a delayed answer is not
  // sent to a source port that has been idle (no datagram either way) for
  // this many seconds or more.
  std::optional<unsigned> lifetimeS;
  // The receipt to the first request for each delay is lost on the way.
  bool loseFirstReceipts = false;
  // Send each delayed answer at once, long before its delay.
  bool answerDelayAtOnce = false;
  // Each probe reply names the next port up.
  bool shiftMapping = false;
  // Something other than a responder: every probe gets these bytes back.
  std::optional<std::string> foreignReply;
  // A path this much longer: every probe's reply leaves after it.
  std::chrono::milliseconds probeDelay{0};
  // An older responder, or another service: delay requests go unanswered.
  bool answerDelays = true;
  // Size requests answered, each reply this many bytes short of the size
  // asked (0: exactly at it).
  bool answerSizes = false;
  std::size_t sizeReplyCut = 0;
  // Each delayed answer sent this long after its request, whatever the
  // delay asked.
  std::optional<std::chrono::milliseconds> delayAnswerAfter;
  // Limits requests answered, with no drops.
  bool answerLimits = false;
  // Stand in for a NAT that mapped the first socket seen to a source port
  // the responder ignores: nothing from that port is answered.
  bool ignoreFirstPort = false;
};

class ScriptedServer {
 public:
  explicit ScriptedServer(const Script& script);
  ~ScriptedServer();
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  void serve();

  Script script_;
  net::SocketLayer layer_;
  net::UdpSocket socket_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace checktest

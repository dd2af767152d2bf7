#pragma once
// What the ALG test found: the OPTIONS request's result (the report's `alg`,
// as it always was) and every method's, judged from the comparison of what
// was sent with what arrived.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probe/alg_format.h"

namespace check {

// kDropped: no answer to a REGISTER or INVITE while the OPTIONS had one.
// kCorrupted: Content-Length no longer matched the body it came with.
enum class AlgState { kNotTested, kUnchanged, kRewritten, kNoAnswer, kDropped, kCorrupted };

struct Rewrite {
  std::string direction;  // "upstream" or "downstream"
  std::string header;
  std::string sent;
  std::string seen;
};

struct AlgResult {
  AlgState upstream = AlgState::kNotTested;
  AlgState downstream = AlgState::kNotTested;
  std::vector<Rewrite> rewrites;
};

// One method's exchange. hidesNat: the Contact arrived with the public
// address the responder saw, so the provider cannot tell the phone is behind
// a NAT.
struct AlgMethodReport {
  std::string method;  // "OPTIONS", "REGISTER" or "INVITE"
  AlgResult result;
  bool hidesNat = false;
};

// nullopt: not measured (what it needs got no answer, or was not tried).
struct AlgMethods {
  std::vector<AlgMethodReport> methods;  // OPTIONS, REGISTER, INVITE
  // The REGISTER without CSeq got its answer; known only when the OPTIONS did.
  std::optional<bool> unparsablePassed;
  // The datagram to the SDP's media port reached the check.
  std::optional<bool> mediaPinhole;
  // Every answered method's Content-Length matched its body both ways.
  std::optional<bool> contentLengthOk;
  // False when the OPTIONS's answer said the responder answers no other
  // method (an older one): the others were not sent.
  bool answersMethods = true;
  // The requests that got no answer in all their tries where the loss the
  // other requests met explains that by chance (one run in 1000 or more):
  // not counted as dropped. With the loss they were judged by.
  std::vector<std::string> lostByChance = {};
  double lossJudged = 0;
};

// A silence is the network's doing only where loss does not explain it:
// fewer than one run in kChanceRuns would see it by chance.
inline constexpr double kChanceRuns = 1000;
inline constexpr int kMinAlgAttempts = 2;
inline constexpr int kMaxAlgAttempts = 8;

// A round trip's loss from the requests that met it: (lost + 1) / (sent +
// 2), so that a few answered ones never make it 0.
double lossEstimate(int sent, int answered);
// Tries enough that loss at that rate leaves all of them unanswered in
// under one run in kChanceRuns, from kMinAlgAttempts to kMaxAlgAttempts.
int attemptsFor(double loss);
// Whether so many unanswered tries happen by chance at that loss.
bool silenceByChance(int attempts, double loss);

// What the OPTIONS's comparison found, in the report's terms.
AlgResult judgeAlg(const probe::AlgResult& compared);

// One method's comparison in the report's terms; hidesNat when the Contact
// arrived with the public address the responder saw.
AlgMethodReport judgeAlgMethod(std::string method, const probe::AlgMethodResult& compared);

// The Contact arrived rewritten to the source the responder saw.
bool contactHidesNat(const std::vector<probe::HeaderCheck>& upstream, std::string_view source);

std::string_view algStateName(AlgState state);

}  // namespace check

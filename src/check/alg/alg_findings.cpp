/*
 * Turns the SIP helper (ALG) parts of a Report into findings appended to the caller's vector,
 * leaving any already there in place. addAlgFindings judges the single SIP-shaped request: a
 * warning when it went unanswered though the probes were answered, and a note when a fixed
 * --from-port saw no rewrite either way. addAlgMethodFindings, which adds nothing without a method
 * report, first sorts every method's results into lists of rewritten, corrupted, dropped and
 * NAT-hiding names, then emits one finding for each non-empty list and further ones for an older
 * responder, the media pinhole, chance loss and the unparsable REGISTER.
 */
#include "check/alg/alg_findings.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>

#include "check/report/verdict.h"

namespace check {

namespace {

constexpr const char* kAlgAdvice =
    "turn the router's SIP ALG off; where it cannot be, use SIP over TCP or another port";

// Corrupted counts as changed too, so a direction whose Content-Length broke is listed both under
// alg-rewrites and under alg-content-length.
bool changed(AlgState state) {
  return state == AlgState::kRewritten || state == AlgState::kCorrupted;
}

// Joins with ", " from the second item on: {"INVITE upstream", "REGISTER downstream"} gives
// "INVITE upstream, REGISTER downstream"; an empty list gives an empty string, though every caller
// here passes a non-empty one.
std::string listed(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

}  // namespace

void addAlgFindings(const Report& report, std::vector<Finding>& findings) {
  // Any upstream state except kNoAnswer, including a rewrite or a corruption, counts as an answer.
  const bool algAnswered = report.alg.upstream != AlgState::kNoAnswer;
  // Unless the loss the other requests met explains its silence.
  const bool optionsLostByChance =
      report.algMethods &&
      std::find(report.algMethods->lostByChance.begin(), report.algMethods->lostByChance.end(),
                "OPTIONS") != report.algMethods->lostByChance.end();
  // The warning needs all three: no answer, no chance loss recorded for OPTIONS, and an overall
  // verdict of kAnswered, so a server that answered nothing at all gives no ALG warning here.
  if (!algAnswered && !optionsLostByChance && verdictOf(report) == Verdict::kAnswered) {
    findings.push_back({"alg-no-answer", Severity::kWarning,
                        "the SIP-shaped request got no answer though the probes did: something "
                        "on the way (a SIP helper, a firewall that filters SIP) may drop SIP "
                        "requests, or the server is no probe responder",
                        kAlgAdvice});
  }
  // Any state other than kUnchanged in either direction keeps this note off.
  if (report.fixedFromPort && report.alg.upstream == AlgState::kUnchanged &&
      report.alg.downstream == AlgState::kUnchanged) {
    findings.push_back({"alg-unchanged-fixed-port", Severity::kInfo,
                        "nothing was rewritten; a router's SIP helper switched on moments ago "
                        "does not act on a flow it already tracks, so with a fixed --from-port "
                        "an old connection-tracking entry can hide it",
                        "wait for the entry to expire (or clear it) and run again, or use "
                        "another --from-port"});
  }
}

void addAlgMethodFindings(const Report& report, std::vector<Finding>& findings) {
  if (!report.algMethods) return;
  const AlgMethods& alg = *report.algMethods;
  std::vector<std::string> rewritten;
  std::vector<std::string> dropped;
  std::vector<std::string> corrupted;
  std::vector<std::string> hiding;
  // Changed and corrupted entries are named "method direction", e.g. "INVITE downstream"; dropped
  // and NAT-hiding entries carry the method alone, and dropped is read from the upstream state
  // only. Every list keeps the order of alg.methods.
  for (const AlgMethodReport& method : alg.methods) {
    const AlgResult& result = method.result;
    for (const char* direction : {"upstream", "downstream"}) {
      const AlgState state =
          std::string_view(direction) == "upstream" ? result.upstream : result.downstream;
      if (changed(state)) rewritten.push_back(method.method + " " + direction);
      if (state == AlgState::kCorrupted) corrupted.push_back(method.method + " " + direction);
    }
    if (result.upstream == AlgState::kDropped) dropped.push_back(method.method);
    if (method.hidesNat) hiding.push_back(method.method);
  }
  // This note does not stop the others; the lists built above still give their own findings.
  if (!alg.answersMethods) {
    findings.push_back({"alg-options-only", Severity::kInfo,
                        "the responder answers only the OPTIONS (an older version): REGISTER, "
                        "INVITE, the unparsable message and the media pinhole were not tried",
                        "update the responder for the whole SIP-helper test"});
  }
  if (!rewritten.empty()) {
    findings.push_back({"alg-rewrites", Severity::kWarning,
                        "a SIP helper on the way rewrote " + listed(rewritten) +
                            ": it changes SIP it does not understand as well as the phone does",
                        kAlgAdvice});
  }
  if (!dropped.empty()) {
    findings.push_back({"alg-dropped", Severity::kWarning,
                        listed(dropped) +
                            " got no answer though the OPTIONS did: something on the way "
                            "(a SIP helper) drops those requests or their answers",
                        kAlgAdvice});
  }
  if (!corrupted.empty()) {
    findings.push_back({"alg-content-length", Severity::kWarning,
                        "Content-Length no longer matched the body in " + listed(corrupted) +
                            ": a helper rewrote the body and not its length, and the other end "
                            "reads a cut or overlong message",
                        kAlgAdvice});
  }
  if (!hiding.empty()) {
    findings.push_back({"alg-hides-nat", Severity::kWarning,
                        "the Contact of " + listed(hiding) +
                            " arrived with the public address: the provider cannot tell the "
                            "phone is behind a NAT, stops its keep-alives, and incoming calls "
                            "fail once the mapping expires",
                        kAlgAdvice});
  }
  // mediaPinhole is compared with true and false explicitly, so an unset value adds neither the
  // open nor the closed note.
  if (alg.mediaPinhole == true) {
    // The pinhole's datagram comes from the server's other port: a helper
    // opened it only where the NAT tests saw such a datagram dropped
    // without one.
    const std::optional<FilterTest> otherPort =
        report.nat ? report.nat->seen.fromOtherPort : std::nullopt;
    // report.nat is dereferenced only once otherPort is set, which needs report.nat. Without --nat
    // data, or when the datagram went unanswered but was contradicted or the filtering was not
    // address-and-port dependent, neither flag holds and the hedged third text is used.
    const bool filtered = otherPort && !otherPort->answered && !otherPort->contradicted &&
                          report.nat->filtering == Behaviour::kAddressAndPortDependent;
    const bool unfiltered = otherPort && otherPort->answered;
    const std::string why =
        filtered     ? "a SIP helper opened a pinhole for the media an INVITE named (--nat saw a "
                       "datagram from another port dropped without one)"
        : unfiltered ? "nothing on the way filters a datagram from the server's other port "
                       "(--nat saw one pass), so no pinhole was needed"
                     : "a SIP helper opened a pinhole for the media an INVITE named, or nothing "
                       "on the way filters it (--nat tells which)";
    findings.push_back({"alg-media-pinhole-open", Severity::kInfo,
                        "a datagram from the server to the SDP's media port got in though this "
                        "host had sent nothing there: " +
                            why,
                        ""});
  } else if (alg.mediaPinhole == false) {
    findings.push_back({"alg-media-pinhole-closed", Severity::kInfo,
                        "a datagram from the server to the SDP's media port was filtered: no "
                        "helper opened a pinhole for it, so inbound audio gets in only after the "
                        "phone sends its own (symmetric RTP) or through a relay",
                        "where calls have no inbound audio, have the provider relay the media or "
                        "the phone send first"});
  }
  // lossJudged is a fraction: 0.123 becomes lround(12.3) = 12, shown as "about 12%".
  if (!alg.lostByChance.empty()) {
    findings.push_back({"alg-lost", Severity::kInfo,
                        listed(alg.lostByChance) +
                            " got no answer in every try, which the loss the other requests met "
                            "(about " +
                            std::to_string(std::lround(alg.lossJudged * 100)) +
                            "% each way and back) explains by chance: not counted as dropped",
                        "run the check again, on a quieter link, for the SIP-helper test"});
  }
  // Only an explicit false warns; true or an unset value adds nothing.
  if (alg.unparsablePassed == false) {
    findings.push_back({"alg-unparsable-dropped", Severity::kWarning,
                        "a SIP-shaped REGISTER without CSeq got no answer though the OPTIONS "
                        "did: a strict SIP helper on the way drops what it cannot parse",
                        kAlgAdvice});
  }
}

}  // namespace check

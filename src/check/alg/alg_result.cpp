/*
 * Turns the probe layer's header comparisons into report states, and sizes and judges retries from
 * measured loss. judgeAlg serves the OPTIONS and judgeAlgMethod the other methods, both listing
 * rewritten headers through addRewrites; lossEstimate feeds attemptsFor and silenceByChance, which
 * share the kChanceRuns threshold.
 */
#include "check/alg/alg_result.h"

#include <cmath>
#include <utility>

namespace check {

namespace {

void addRewrites(const std::vector<probe::HeaderCheck>& checks, const char* direction,
                 AlgResult& result) {
  for (const probe::HeaderCheck& header : checks) {
    if (!header.rewritten()) continue;
    // A header that did not arrive reads "(missing)"; one marked cut gets "..." appended.
    std::string seen = header.arrived.value_or("(missing)");
    if (header.cut) seen += "...";
    result.rewrites.push_back({direction, std::string(header.header), header.sent, seen});
  }
}

// The address part of endpoint text.
std::string_view addressOf(std::string_view endpoint) {
  // Drops the text from the last colon on, then one character each side when bracketed:
  // "host:5060" gives "host", "[a:b::c]:5060" gives "a:b::c".
  std::string_view address = endpoint.substr(0, endpoint.rfind(':'));
  if (address.starts_with('[')) address = address.substr(1, address.size() - 2);
  return address;
}

AlgState stateOf(bool rewritten, bool lengthOk) {
  // A length mismatch outranks a rewrite: rewritten with a bad Content-Length still reports
  // kCorrupted.
  if (!lengthOk) return AlgState::kCorrupted;
  return rewritten ? AlgState::kRewritten : AlgState::kUnchanged;
}

}  // namespace

bool contactHidesNat(const std::vector<probe::HeaderCheck>& upstream, std::string_view source) {
  for (const probe::HeaderCheck& header : upstream) {
    // Only a Contact that differs from what was sent counts, and the source's address may appear
    // anywhere in its arrived text.
    if (header.header == "Contact" && header.rewritten() && header.arrived &&
        header.arrived->find(addressOf(source)) != std::string::npos) {
      return true;
    }
  }
  return false;
}

AlgMethodReport judgeAlgMethod(std::string method, const probe::AlgMethodResult& compared) {
  AlgMethodReport report;
  report.method = std::move(method);
  AlgResult& result = report.result;
  result.upstream = stateOf(compared.upstreamRewritten(), compared.upstreamLengthOk);
  result.downstream = stateOf(compared.downstreamRewritten(), compared.downstreamLengthOk);
  addRewrites(compared.upstream, "upstream", result);
  addRewrites(compared.downstream, "downstream", result);
  report.hidesNat = contactHidesNat(compared.upstream, compared.source);
  return report;
}

AlgResult judgeAlg(const probe::AlgResult& compared) {
  AlgResult result;
  // No length check here, so the OPTIONS gets only kRewritten or kUnchanged.
  result.upstream = compared.upstreamRewritten() ? AlgState::kRewritten : AlgState::kUnchanged;
  result.downstream = compared.downstreamRewritten() ? AlgState::kRewritten : AlgState::kUnchanged;
  addRewrites(compared.upstream, "upstream", result);
  addRewrites(compared.downstream, "downstream", result);
  return result;
}

std::string_view algStateName(AlgState state) {
  switch (state) {
    case AlgState::kNotTested:
      return "not-tested";
    case AlgState::kUnchanged:
      return "unchanged";
    case AlgState::kRewritten:
      return "rewritten";
    case AlgState::kNoAnswer:
      return "no-answer";
    case AlgState::kDropped:
      return "dropped";
    case AlgState::kCorrupted:
      return "corrupted";
  }
  return "";
}

double lossEstimate(int sent, int answered) {
  // Example: 10 sent and 10 answered give 1/12, about 0.083; nothing sent gives 1/2.
  return (static_cast<double>(sent - answered) + 1) / (static_cast<double>(sent) + 2);
}

int attemptsFor(double loss) {
  int attempts = kMinAlgAttempts;
  while (attempts < kMaxAlgAttempts && silenceByChance(attempts, loss)) ++attempts;
  return attempts;
}

bool silenceByChance(int attempts, double loss) {
  // Written as not-less-than-one, so exactly one run in kChanceRuns still counts as chance.
  return !(std::pow(loss, attempts) * kChanceRuns < 1);
}

}  // namespace check

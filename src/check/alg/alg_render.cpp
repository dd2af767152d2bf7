/*
 * Turns the ALG part of a Report into text, the JSON object under "alg", and the words added to a
 * status line. The OPTIONS result sits in report.alg and comes first. report.algMethods, present
 * only when the other methods ran, adds one entry per method, and the text and status-line forms
 * skip its OPTIONS entry so report.alg is not repeated.
 */
#include "check/alg/alg_render.h"

#include "check/render/format.h"

namespace check {

namespace {

using nlohmann::json;

// Counts as tested when either direction has a state; with both kNotTested no alg line is printed.
bool algTested(const AlgResult& alg) {
  return alg.upstream != AlgState::kNotTested || alg.downstream != AlgState::kNotTested;
}

std::string rewritesText(const std::vector<Rewrite>& rewrites, bool verbose) {
  // Empty when not verbose, so callers can append it without checking verbose themselves.
  if (!verbose) return "";
  std::string text;
  for (const Rewrite& rewrite : rewrites) {
    text += "  " + rewrite.direction + " " + rewrite.header + ": \"" + printable(rewrite.sent) +
            "\" became \"" + printable(rewrite.seen) + "\"\n";
  }
  return text;
}

// The OPTIONS is the report's alg, printed above.
std::string textAlgMethods(const AlgMethods& alg, bool verbose) {
  std::string text;
  for (const AlgMethodReport& method : alg.methods) {
    if (method.method == "OPTIONS") continue;
    text += "alg " + method.method + ": upstream " +
            std::string(algStateName(method.result.upstream)) + ", downstream " +
            std::string(algStateName(method.result.downstream)) + "\n";
    text += rewritesText(method.result.rewrites, verbose);
  }
  text += "alg unparsable message (no CSeq): " + yesNo(alg.unparsablePassed, "passed", "dropped") +
          "\n";
  text += "alg media pinhole: " + yesNo(alg.mediaPinhole, "open", "closed") + "\n";
  text += "alg Content-Length: " + yesNo(alg.contentLengthOk, "consistent", "corrupted") + "\n";
  return text;
}

json rewritesJson(const std::vector<Rewrite>& list) {
  json rewrites = json::array();
  for (const Rewrite& rewrite : list) {
    rewrites.push_back({{"direction", rewrite.direction},
                        {"header", rewrite.header},
                        {"sent", rewrite.sent},
                        {"seen", rewrite.seen}});
  }
  return rewrites;
}

json resultJson(const AlgResult& result) {
  return {{"upstream", algStateName(result.upstream)},
          {"downstream", algStateName(result.downstream)},
          {"rewrites", rewritesJson(result.rewrites)}};
}

}  // namespace

std::string algText(const Report& report, bool verbose) {
  std::string text;
  // The OPTIONS rewrites are counted whether or not its line is printed, then each other method's
  // are added, so the hint below covers every rewrite the text leaves out.
  std::size_t rewrites = report.alg.rewrites.size();
  if (algTested(report.alg)) {
    text += "alg: upstream " + std::string(algStateName(report.alg.upstream)) + ", downstream " +
            std::string(algStateName(report.alg.downstream)) + "\n";
    text += rewritesText(report.alg.rewrites, verbose);
  }
  if (report.algMethods) {
    text += textAlgMethods(*report.algMethods, verbose);
    for (const AlgMethodReport& method : report.algMethods->methods) {
      if (method.method != "OPTIONS") rewrites += method.result.rewrites.size();
    }
  }
  // Example: two OPTIONS rewrites and one REGISTER rewrite, not verbose, give "alg: 3 header
  // rewrites not shown..."; with exactly one the plural s is dropped.
  if (!verbose && rewrites > 0) {
    text += "alg: " + std::to_string(rewrites) + " header rewrite" + (rewrites == 1 ? "" : "s") +
            " not shown: -v shows each, as sent and as seen\n";
  }
  return text;
}

void addAlgJson(const Report& report, json& object) {
  json& alg = object["alg"];
  alg = resultJson(report.alg);
  // Without --alg, the keys of the methods are absent.
  if (!report.algMethods) return;
  const AlgMethods& methods = *report.algMethods;
  // Keyed by method name and including OPTIONS, so the OPTIONS result appears here as well as in
  // the top-level fields.
  alg["methods"] = json::object();
  for (const AlgMethodReport& method : methods.methods) {
    alg["methods"][method.method] = resultJson(method.result);
  }
  alg["unparsable_passed"] = orNull(methods.unparsablePassed);
  alg["media_pinhole"] = orNull(methods.mediaPinhole);
  alg["content_length_ok"] = orNull(methods.contentLengthOk);
}

std::string algNagios(const Report& report) {
  // Each direction once, its headers after it: a status line has little room.
  std::string line;
  // Points at the direction of the last group started; it stays valid because report is only read
  // and its vector is not resized during the loop.
  const std::string* direction = nullptr;
  for (const Rewrite& rewrite : report.alg.rewrites) {
    // A new group starts only when the direction changes from the previous rewrite's, so upstream
    // Via, upstream Contact, downstream Via give ", ALG rewrote upstream Via/Contact, downstream
    // Via"; directions that alternate are repeated.
    if (direction == nullptr || *direction != rewrite.direction) {
      line += (direction == nullptr ? ", ALG rewrote " : ", ") + rewrite.direction + " " +
              rewrite.header;
      direction = &rewrite.direction;
    } else {
      line += "/" + rewrite.header;
    }
  }
  if (!report.algMethods) return line;
  for (const AlgMethodReport& method : report.algMethods->methods) {
    if (method.method == "OPTIONS") continue;  // its rewrites are above
    const AlgResult& result = method.result;
    // Only methods with both directions kUnchanged are left out, so kNotTested, kNoAnswer,
    // kDropped and kCorrupted all reach the status line.
    if (result.upstream == AlgState::kUnchanged && result.downstream == AlgState::kUnchanged) {
      continue;
    }
    line += ", ALG " + method.method + " upstream " + std::string(algStateName(result.upstream)) +
            " downstream " + std::string(algStateName(result.downstream));
  }
  return line;
}

}  // namespace check

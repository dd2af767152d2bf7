/*
 * Builds the results table. spreadOf reduces a figure's repetitions to a centre and an
 * interquartile range, taken from the values or from every value-over-baseline ratio. verdictOf
 * sets that range against the target's low and high lines. printTable prints each figure's
 * medians, ratio, spread, target and verdict, and counts the verdicts into a Tally.
 */
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {

namespace {

// The q-quantile of sorted values, between neighbours.
double quantile(const std::vector<double>& sorted, double q) {
  // Linear interpolation between neighbours needs a non-empty vector. For {1,2,3,4} and q=0.25,
  // at=0.75, which gives 1+(2-1)*0.75=1.75; a single value returns itself, since above is clamped
  // to 0.
  const double at = q * static_cast<double>(sorted.size() - 1);
  const auto below = static_cast<std::size_t>(std::floor(at));
  const std::size_t above = std::min(below + 1, sorted.size() - 1);
  return sorted[below] + (sorted[above] - sorted[below]) * (at - static_cast<double>(below));
}

// Taken by value, so the caller's vectors stay in their own order.
std::vector<double> sortedCopy(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values;
}

// An infinite high prints only the lower line, a low of 0 or less only the upper line. With a
// baseline the unit is "x", e.g. low 0, high 1.5 gives "<= 1.50 x".
std::string targetText(const Figure& f) {
  char text[64];
  const char* what = f.hasBaseline() ? "x" : f.unit.c_str();
  if (std::isinf(f.high)) {
    std::snprintf(text, sizeof text, ">= %.2f %s", f.low, what);
  } else if (f.low <= 0) {
    std::snprintf(text, sizeof text, "<= %.2f %s", f.high, what);
  } else {
    std::snprintf(text, sizeof text, "%.2f to %.2f %s", f.low, f.high, what);
  }
  return text;
}

const char* verdictText(const Figure& f) {
  if (!f.judged) return "-";
  switch (verdictOf(f)) {
    case Verdict::kHeld:
      return "yes";
    case Verdict::kMissed:
      return "NO";
    case Verdict::kWithinNoise:
      return "within noise";
  }
  return "?";
}

}  // namespace

// For values {2,4} and baselines {1,2}, the ratios are {1,2,2,4}. The centre is 3/1.5=2, and the
// range runs from 1.75 to 2.5. A figure not measured gives all zeros.
Spread spreadOf(const Figure& f) {
  if (!f.measured()) return {};
  const auto values = sortedCopy(f.values);
  if (!f.hasBaseline())
    return {quantile(values, 0.5), quantile(values, 0.25), quantile(values, 0.75)};
  const auto baselines = sortedCopy(f.baselines);
  std::vector<double> ratios;
  ratios.reserve(values.size() * baselines.size());
  for (const double value : values) {
    for (const double baseline : baselines) ratios.push_back(value / baseline);
  }
  std::sort(ratios.begin(), ratios.end());
  return {quantile(values, 0.5) / quantile(baselines, 0.5), quantile(ratios, 0.25),
          quantile(ratios, 0.75)};
}

Verdict verdictOf(const Figure& f) {
  if (!f.measured() || !f.note.empty()) return Verdict::kMissed;
  const Spread s = spreadOf(f);
  // NaN (a zero baseline's 0/0) is on neither side of a line: missed.
  if (std::isnan(s.low) || std::isnan(s.high)) return Verdict::kMissed;
  if (s.low >= f.low && s.high <= f.high) return Verdict::kHeld;
  if (s.high < f.low || s.low > f.high) return Verdict::kMissed;
  return Verdict::kWithinNoise;
}

Tally printTable(const std::vector<Figure>& figures) {
  std::printf("\n%-32s %14s  %-24s %14s %7s  %-21s  %-22s %s\n", "figure", "value", "baseline",
              "baseline", "ratio", "spread (IQR)", "target", "holds");
  Tally tally;
  for (const auto& f : figures) {
    const Spread s = spreadOf(f);
    char value[32] = "-";
    char base[32] = "-";
    char ratio[16] = "-";
    char spread[32] = "-";
    if (f.measured()) {
      const double median = quantile(sortedCopy(f.values), 0.5);
      std::snprintf(value, sizeof value, "%.3f %s", median, f.unit.c_str());
      if (f.hasBaseline()) {
        std::snprintf(base, sizeof base, "%.3f %s", quantile(sortedCopy(f.baselines), 0.5),
                      f.unit.c_str());
        std::snprintf(ratio, sizeof ratio, "%.3f", s.centre);
      }
      std::snprintf(spread, sizeof spread, "%.3f to %.3f", s.low, s.high);
    } else {
      // Counted for every figure, judged or not. A judged one is also counted as missed, since
      // verdictOf misses it.
      ++tally.notMeasured;
    }
    if (f.judged) {
      switch (verdictOf(f)) {
        case Verdict::kHeld:
          ++tally.held;
          break;
        case Verdict::kMissed:
          ++tally.missed;
          break;
        case Verdict::kWithinNoise:
          ++tally.withinNoise;
          break;
      }
    }
    std::string note = f.measured() ? f.note : "not measured";
    std::printf("%-32s %14s  %-24s %14s %7s  %-21s  %-22s %s%s%s\n", f.name.c_str(), value,
                f.hasBaseline() ? f.baselineName.c_str() : "-", base, ratio, spread,
                f.judged ? targetText(f).c_str() : "-", verdictText(f), note.empty() ? "" : " - ",
                note.c_str());
  }
  // The total is the number of judged figures.
  std::printf("%d/%d targets hold, %d missed, %d within noise\n", tally.held,
              tally.held + tally.missed + tally.withinNoise, tally.missed, tally.withinNoise);
  return tally;
}

}  // namespace bench

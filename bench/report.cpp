#include "report.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace bench {

namespace {

std::string targetText(const Figure& f) {
  char text[64];
  const char* what = f.baseline > 0 ? "x" : f.unit.c_str();
  if (std::isinf(f.high)) {
    std::snprintf(text, sizeof text, ">= %.2f %s", f.low, what);
  } else if (f.low <= 0) {
    std::snprintf(text, sizeof text, "<= %.2f %s", f.high, what);
  } else {
    std::snprintf(text, sizeof text, "%.2f to %.2f %s", f.low, f.high, what);
  }
  return text;
}

}  // namespace

int printTable(const std::vector<Figure>& figures) {
  std::printf("\n%-34s %14s  %-26s %14s %8s  %-18s %s\n", "figure", "value", "baseline", "baseline",
              "ratio", "target", "holds");
  int held = 0;
  int judged = 0;
  for (const auto& f : figures) {
    char ratio[16] = "-";
    if (f.baseline > 0) std::snprintf(ratio, sizeof ratio, "%.3f", f.measured());
    char base[32] = "-";
    if (f.baseline > 0) std::snprintf(base, sizeof base, "%.3f %s", f.baseline, f.unit.c_str());
    char value[32];
    std::snprintf(value, sizeof value, "%.3f %s", f.value, f.unit.c_str());
    const bool ok = f.holds();
    if (f.judged) {
      ++judged;
      held += ok ? 1 : 0;
    }
    std::printf("%-34s %14s  %-26s %14s %8s  %-18s %s%s%s\n", f.name.c_str(), value,
                f.baselineName.empty() ? "-" : f.baselineName.c_str(), base, ratio,
                f.judged ? targetText(f).c_str() : "-", f.judged ? (ok ? "yes" : "NO") : "-",
                f.note.empty() ? "" : " - ", f.note.c_str());
  }
  std::printf("%d/%d targets hold\n", held, judged);
  return judged - held;
}

}  // namespace bench

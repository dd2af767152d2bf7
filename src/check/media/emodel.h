#pragma once
// The E-model (ITU-T G.107): the rating R of one call's mouth-to-ear path
// from its delay and its packet loss, every other parameter at the model's
// default values, the codec G.711 with packet-loss concealment (G.113
// Appendix I: Ie 0, Bpl 25.1). Pure arithmetic.

#include <string_view>

namespace check {

struct CallPath {
  double oneWayDelayMs = 0;  // mouth to ear: the absolute delay Ta, the echo path's T
  double lossPercent = 0;    // Ppl, 0 to 100
  double burstRatio = 1;     // BurstR: 1 for loss at random, above 1 for bursts
};

// R, from the model's 93.2 for a path without delay or loss down; below 0
// for paths no one could talk over.
double rFactor(const CallPath& path);

// The mean opinion score G.107 maps R onto: 1 (R at or below 0) to 4.5 (R
// at or above 100).
double mosOf(double r);

// good: R 80 or more, users satisfied (G.109's "high" and "best"); fair:
// 70 to 80, some users dissatisfied; poor: below 70, many or all.
enum class Grade { kGood, kFair, kPoor };
Grade gradeOf(double r);
std::string_view gradeName(Grade grade);

// BurstR of a loss pattern read as G.107's two-state model: the mean length
// of a run of lost packets times the share of packets that got through,
// kept within the model's 1 to 8. 1 when nothing was lost.
double burstRatioOf(double lossPercent, double meanBurstLength);

}  // namespace check

#include "check/media/emodel.h"

#include <algorithm>
#include <cmath>

namespace check {

namespace {

// G.107's default values (its Table 3), in its own names.
constexpr double kSlr = 8;     // send loudness rating, dB
constexpr double kRlr = 2;     // receive loudness rating, dB
constexpr double kStmr = 15;   // sidetone masking rating, dB
constexpr double kLstr = 18;   // listener sidetone rating, dB
constexpr double kDs = 3;      // D-value of the telephone, send side
constexpr double kTelr = 65;   // talker echo loudness rating, dB
constexpr double kWepl = 110;  // weighted echo path loss, dB
constexpr double kQdu = 1;     // quantizing distortion units
constexpr double kNc = -70;    // circuit noise at the 0 dBr point, dBm0p
constexpr double kNfor = -64;  // noise floor at the receive side, dBmp
constexpr double kPs = 35;     // room noise at the send side, dB(A)
constexpr double kPr = 35;     // room noise at the receive side, dB(A)
constexpr double kA = 0;       // advantage factor: a fixed line

// G.711 with packet-loss concealment (G.113 Appendix I).
constexpr double kIe = 0;
constexpr double kBpl = 25.1;

double powerSum(double a, double b, double c, double d) {
  return 10 * std::log10(std::pow(10, a / 10) + std::pow(10, b / 10) + std::pow(10, c / 10) +
                         std::pow(10, d / 10));
}

// The noise, in dBm0p, that the basic signal-to-noise ratio Ro is made of.
double totalNoise() {
  constexpr double kOlr = kSlr + kRlr;
  const double nos = kPs - kSlr - kDs - 100 + 0.004 * std::pow(kPs - kOlr - kDs - 14, 2);
  const double pre = kPr + 10 * std::log10(1 + std::pow(10, (10 - kLstr) / 10));
  const double nor = kRlr - 121 + pre + 0.008 * std::pow(pre - 35, 2);
  const double nfo = kNfor + kRlr;
  return powerSum(kNc, nos, nor, nfo);
}

// Is: impairments that come with the voice signal itself.
double simultaneousImpairment(double no, double ro, double t) {
  constexpr double kOlr = kSlr + kRlr;
  const double xolr = kOlr + 0.2 * (64 + no - kRlr);
  const double iolr = 20 * (std::pow(1 + std::pow(xolr / 8, 8), 1.0 / 8) - xolr / 8);
  const double stmro =
      -10 * std::log10(std::pow(10, -kStmr / 10) + std::exp(-t / 4) * std::pow(10, -kTelr / 10));
  const double ist = 12 * std::pow(1 + std::pow((stmro - 13) / 6, 8), 1.0 / 8) -
                     28 * std::pow(1 + std::pow((stmro + 1) / 19.4, 35), 1.0 / 35) -
                     13 * std::pow(1 + std::pow((stmro - 3) / 33, 13), 1.0 / 13) + 29;
  const double q = 37 - 15 * std::log10(kQdu);
  const double g = 1.07 + 0.258 * q + 0.0602 * q * q;
  const double y = (ro - 100) / 15 + 46 / 8.4 - g / 9;
  const double z = 46 / 30.0 - g / 40;
  const double iq = 15 * std::log10(1 + std::pow(10, y) + std::pow(10, z));
  return iolr + ist + iq;
}

// Id: the talker's echo, the listener's echo and the delay itself.
double delayImpairment(double no, double ro, double t) {
  const double ta = t;
  const double tr = 2 * t;  // the listener's echo travels the loop both ways
  const double terv =
      kTelr - 40 * std::log10((1 + t / 10) / (1 + t / 150)) + 6 * std::exp(-0.3 * t * t);
  const double roe = -1.5 * (no - kRlr);
  const double re = 80 + 2.5 * (terv - 14);
  const double idte =
      ((roe - re) / 2 + std::sqrt(std::pow(roe - re, 2) / 4 + 100) - 1) * (1 - std::exp(-t));
  const double rle = 10.5 * (kWepl + 7) * std::pow(tr + 1, -0.25);
  const double idle = (ro - rle) / 2 + std::sqrt(std::pow(ro - rle, 2) / 4 + 169);
  double idd = 0;
  if (ta > 100) {
    const double x = std::log10(ta / 100) / std::log10(2.0);
    idd = 25 * (std::pow(1 + std::pow(x, 6), 1.0 / 6) -
                3 * std::pow(1 + std::pow(x / 3, 6), 1.0 / 6) + 2);
  }
  return idte + idle + idd;
}

}  // namespace

double rFactor(const CallPath& path) {
  const double t = std::max(path.oneWayDelayMs, 0.0);
  const double ppl = std::clamp(path.lossPercent, 0.0, 100.0);
  const double burstR = std::max(path.burstRatio, 1.0);
  const double no = totalNoise();
  const double ro = 15 - 1.5 * (kSlr + no);
  const double ieEff = kIe + (95 - kIe) * ppl / (ppl / burstR + kBpl);
  return ro - simultaneousImpairment(no, ro, t) - delayImpairment(no, ro, t) - ieEff + kA;
}

double mosOf(double r) {
  if (r <= 0) return 1;
  if (r >= 100) return 4.5;
  return 1 + 0.035 * r + r * (r - 60) * (100 - r) * 7e-6;
}

Grade gradeOf(double r) {
  constexpr double kGood = 80;
  constexpr double kFair = 70;
  if (r >= kGood) return Grade::kGood;
  return r >= kFair ? Grade::kFair : Grade::kPoor;
}

std::string_view gradeName(Grade grade) {
  switch (grade) {
    case Grade::kGood:
      return "good";
    case Grade::kFair:
      return "fair";
    case Grade::kPoor:
      return "poor";
  }
  return "";
}

double burstRatioOf(double lossPercent, double meanBurstLength) {
  constexpr double kMostBursty = 8;
  if (lossPercent <= 0 || meanBurstLength <= 0) return 1;
  return std::clamp(meanBurstLength * (1 - lossPercent / 100), 1.0, kMostBursty);
}

}  // namespace check

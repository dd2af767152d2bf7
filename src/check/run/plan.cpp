#include "check/run/plan.h"

#include <algorithm>
#include <utility>

#include "check/lifetime/lifetime_run.h"
#include "check/lifetime/lifetime_schedule.h"
#include "check/series/series_run.h"
#include "check/trace/trace_result.h"
#include "check/trace/trace_run.h"

namespace check {

namespace {

using std::chrono::seconds;

// Side by side each part starts at its own second: the responder answers a
// source 10 times a second with a burst of 20, so each part's burst of
// requests meets a bucket refilled (the lifetime search asks for eight at
// once and the trace's last hops up to five, the NAT tests up to twelve with
// their resends, the sizes about fifteen), where all at once some would be
// dropped and read as the path's doing. Two seconds apart, since one second left the NAT's
// mapping unmeasured now and then in the lab.
struct Schedule {
  Part part;
  seconds start;
  std::string_view why;
};

constexpr Schedule kSideBySide[] = {
    {Part::kSeries, seconds(0),
     "first: a SIP helper acts on the flow the probes open, and the ALG test follows them on "
     "their port"},
    {Part::kTrace, seconds(0), "at once: the bucket starts full"},
    {Part::kNat, seconds(2), "two seconds on: the bucket refilled for the NAT tests' burst"},
    {Part::kSizes, seconds(4), "four seconds on: the bucket refilled again for the sizes' burst"},
    {Part::kLifetime, seconds(0), "at once, with the trace: the bucket starts full"},
    {Part::kMedia, seconds(6),
     "after the first probes: blocked media is told from silence by the probes' verdict, so the "
     "stream outlasts them"},
    {Part::kStun, seconds(0),
     "at once: the STUN server is not the responder, and its requests take nothing from the "
     "responder's bucket"},
    {Part::kSip, seconds(0),
     "at once: the provider's own servers, which the responder's limits do not concern"},
};

// What each part needing a responder is called, for the parts not run.
constexpr std::pair<Part, std::string_view> kNames[] = {
    {Part::kSeries, "the probes"}, {Part::kSeries, "--alg"},
    {Part::kTrace, "--trace"},     {Part::kNat, "--nat"},
    {Part::kSizes, "--sizes"},     {Part::kLifetime, "--binding-lifetime"},
    {Part::kMedia, "--media"},     {Part::kStun, "--stun"},
};

bool wanted(Part part, const Options& options);

bool asked(Part part, const Options& options) {
  if (part == Part::kSip) return options.sip.has_value();
  // --sip without HOST: no responder for the other parts.
  return !(options.host.empty() && options.sip) && wanted(part, options);
}

bool wanted(Part part, const Options& options) {
  switch (part) {
    case Part::kSeries:
      return true;
    case Part::kTrace:
      return options.trace;
    case Part::kNat:
      return options.nat;
    case Part::kSizes:
      return options.sizes;
    case Part::kLifetime:
      return options.bindingLifetimeMaxS.has_value();
    case Part::kMedia:
      return options.mediaSeconds.has_value();
    case Part::kStun:
      return !options.stun.empty();
    case Part::kSip:
      return options.sip.has_value();
  }
  return false;
}

// A part's own bound, from its start; the lifetime search's as fitted, when
// it is.
double boundOf(Part part, const Options& options, const std::optional<LifetimeFit>& fit) {
  const double wait = options.timeoutS;
  switch (part) {
    case Part::kSeries:
      // The last probe goes at (count - 1) intervals and waits -W, then the
      // responder's limits are asked when one went unanswered; the ALG test
      // after it asks four requests in turn.
      return (options.count - 1) * options.intervalS + wait + askLimitsBoundS(wait) +
             (options.alg ? 4 * wait : 0);
    case Part::kTrace: {
      // Five hops at a time up to the last, each batch asked again once.
      constexpr int kBatches = (kMaxHops + kHopsInFlight - 1) / kHopsInFlight;
      return kBatches * 2 * wait;
    }
    case Part::kNat:
      return wait;
    case Part::kSizes:
      // Every size at once, then what got no answer again.
      return 2 * wait;
    case Part::kLifetime: {
      // The budget, a last request's tail past it, and the responder's
      // limits asked when nothing was acknowledged.
      const unsigned budget =
          fit ? fit->budgetS
              : LifetimeSchedule::budgetS(static_cast<unsigned>(*options.bindingLifetimeMaxS));
      return budget + lifetimeTailS(wait) + askLimitsBoundS(wait);
    }
    case Part::kMedia:
      // The cookie, then the stream, then the limits asked when no cookie
      // came.
      return wait + *options.mediaSeconds + askLimitsBoundS(wait);
    case Part::kStun:
      // The server, then the other address it names.
      return 2 * wait;
    case Part::kSip:
      return 0;
  }
  return 0;
}

// Where the run ends for its own reasons before -t does: the last second
// of the threads' joining and the summary's printing.
constexpr double kEndingS = 1;

// A search shorter than this tells too little to be worth running instead
// of the search asked for, cut off.
constexpr unsigned kLeastFitS = 10;

// Side by side under -t: the search's budget to what -t leaves once every
// other part's bound fits, where the search as asked would not. Empty where
// it fits, or where another part does not (then -t cuts what runs over).
std::optional<LifetimeFit> fitLifetime(const Plan& plan, const Options& options) {
  if (!plan.sideBySide || !options.runTimeoutS) return std::nullopt;
  const auto lifetime = std::find_if(plan.steps.begin(), plan.steps.end(),
                                     [](const Step& step) { return step.part == Part::kLifetime; });
  if (lifetime == plan.steps.end()) return std::nullopt;
  const double end = *options.runTimeoutS - kEndingS;
  for (const Step& step : plan.steps) {
    if (step.part != Part::kLifetime &&
        static_cast<double>(step.start.count()) + step.boundS > end) {
      return std::nullopt;
    }
  }
  if (static_cast<double>(lifetime->start.count()) + lifetime->boundS <= end) return std::nullopt;
  const double tail = lifetimeTailS(options.timeoutS) + askLimitsBoundS(options.timeoutS);
  const double left = end - static_cast<double>(lifetime->start.count()) - tail;
  if (left < kLeastFitS) return std::nullopt;
  const auto budget = static_cast<unsigned>(left);
  // No longer delay could end within the budget.
  const unsigned max = std::min(static_cast<unsigned>(*options.bindingLifetimeMaxS), budget);
  return LifetimeFit{max, budget, *options.runTimeoutS};
}

}  // namespace

double expectedSeconds(const Plan& plan, const Options& options) {
  double total = 0;
  for (const Step& step : plan.steps) {
    total = plan.sideBySide ? std::max(total, static_cast<double>(step.start.count()) + step.boundS)
                            : total + step.boundS;
  }
  return options.runTimeoutS ? std::min(total, *options.runTimeoutS) : total;
}

Plan planFor(const Options& options) {
  Plan plan;
  plan.sideBySide = options.diagnose;
  for (const Schedule& each : kSideBySide) {
    if (!asked(each.part, options)) continue;
    const double bound = boundOf(each.part, options, std::nullopt);
    if (plan.sideBySide) {
      plan.steps.push_back({each.part, each.start, each.why, bound});
    } else {
      plan.steps.push_back({each.part, seconds(0), "one after the other, as asked", bound});
    }
  }
  plan.lifetimeFit = fitLifetime(plan, options);
  if (plan.lifetimeFit) {
    for (Step& step : plan.steps) {
      if (step.part == Part::kLifetime) step.boundS = boundOf(step.part, options, plan.lifetimeFit);
    }
  }
  if (options.host.empty() && options.sip && options.diagnose) {
    for (const auto& [part, name] : kNames) {
      if (wanted(part, options)) plan.notRun.push_back(name);
    }
  }
  return plan;
}

std::string_view partName(Part part) {
  if (part == Part::kSip) return "--sip";
  for (const auto& [each, name] : kNames) {
    if (each == part) return name;
  }
  return {};
}

}  // namespace check

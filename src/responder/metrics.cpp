#include "responder/metrics.h"

#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

namespace responder {

struct Metrics::Impl {
  explicit Impl(const std::string& endpoint) : exposer(endpoint, 1) {}

  prometheus::Exposer exposer;
  std::shared_ptr<prometheus::Registry> registry = std::make_shared<prometheus::Registry>();
  prometheus::Family<prometheus::Counter>& datagrams =
      prometheus::BuildCounter()
          .Name("dorodurur_responder_datagrams_total")
          .Help("Datagrams received, by what was done with them")
          .Register(*registry);
  prometheus::Counter& answered = datagrams.Add({{"outcome", "answered"}});
  prometheus::Counter& ignored = datagrams.Add({{"outcome", "ignored"}});
  prometheus::Counter& limited = datagrams.Add({{"outcome", "limited"}});
  prometheus::Counter& answeredAlg = datagrams.Add({{"outcome", "answered-alg"}});
  prometheus::Counter& answeredDelayed = datagrams.Add({{"outcome", "answered-delayed"}});
  prometheus::Counter& tableFull = datagrams.Add({{"outcome", "table-full"}});
  prometheus::Family<prometheus::Counter>& ignoredFamily =
      prometheus::BuildCounter()
          .Name("dorodurur_responder_ignored_total")
          .Help("Datagrams ignored, by why")
          .Register(*registry);
  prometheus::Counter& ignoredNotRequest = ignoredFamily.Add({{"reason", "not-request"}});
  prometheus::Counter& ignoredSourcePort = ignoredFamily.Add({{"reason", "source-port"}});
  prometheus::Counter& ignoredNotUnicast = ignoredFamily.Add({{"reason", "not-unicast"}});
  prometheus::Counter& ignoredTooLarge = ignoredFamily.Add({{"reason", "too-large"}});
  prometheus::Counter& receiveErrors =
      prometheus::BuildCounter()
          .Name("dorodurur_responder_receive_errors_total")
          .Help("Failed waits and reads of the socket")
          .Register(*registry)
          .Add({});
  prometheus::Gauge& pending = prometheus::BuildGauge()
                                   .Name("dorodurur_responder_pending_answers")
                                   .Help("Delayed answers not yet due")
                                   .Register(*registry)
                                   .Add({});
  prometheus::Counter& evictions =
      prometheus::BuildCounter()
          .Name("dorodurur_responder_source_evictions_total")
          .Help("Sources forgotten from the full table before their bucket refilled")
          .Register(*registry)
          .Add({});
  prometheus::Counter& unsent = prometheus::BuildCounter()
                                    .Name("dorodurur_responder_replies_unsent_total")
                                    .Help("Replies the system refused to send")
                                    .Register(*registry)
                                    .Add({});
  Snapshot published;
};

namespace {

// Prometheus counters only go up by steps; the responder's only go up too.
void advance(prometheus::Counter& counter, std::uint64_t from, std::uint64_t to) {
  if (to > from) counter.Increment(static_cast<double>(to - from));
}

}  // namespace

Metrics::Metrics(const std::string& endpoint) : impl_(std::make_unique<Impl>(endpoint)) {
  impl_->exposer.RegisterCollectable(impl_->registry);
}

Metrics::~Metrics() = default;

int Metrics::port() const {
  const auto ports = impl_->exposer.GetListeningPorts();
  return ports.empty() ? 0 : ports.front();
}

void Metrics::publish(const Snapshot& snapshot) {
  Snapshot& last = impl_->published;
  advance(impl_->answered, last.counters.answered, snapshot.counters.answered);
  advance(impl_->ignored, last.counters.ignored, snapshot.counters.ignored);
  advance(impl_->limited, last.counters.limited, snapshot.counters.limited);
  advance(impl_->ignoredNotRequest, last.counters.ignoredNotRequest,
          snapshot.counters.ignoredNotRequest);
  advance(impl_->ignoredSourcePort, last.counters.ignoredSourcePort,
          snapshot.counters.ignoredSourcePort);
  advance(impl_->ignoredNotUnicast, last.counters.ignoredNotUnicast,
          snapshot.counters.ignoredNotUnicast);
  advance(impl_->ignoredTooLarge, last.counters.ignoredTooLarge, snapshot.counters.ignoredTooLarge);
  advance(impl_->answeredAlg, last.counters.answeredAlg, snapshot.counters.answeredAlg);
  advance(impl_->answeredDelayed, last.counters.answeredDelayed,
          snapshot.counters.answeredDelayed);
  advance(impl_->tableFull, last.counters.tableFull, snapshot.counters.tableFull);
  advance(impl_->receiveErrors, last.counters.receiveErrors, snapshot.counters.receiveErrors);
  advance(impl_->evictions, last.evictions, snapshot.evictions);
  advance(impl_->unsent, last.counters.unsent, snapshot.counters.unsent);
  impl_->pending.Set(static_cast<double>(snapshot.counters.pending));
  last = snapshot;
}

}  // namespace responder

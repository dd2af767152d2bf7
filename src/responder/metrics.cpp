#include "responder/metrics.h"

#include <prometheus/counter.h>
#include <prometheus/exposer.h>
#include <prometheus/gauge.h>
#include <prometheus/registry.h>

#include <filesystem>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <variant>
#include <vector>

namespace responder {

namespace {

using Families = std::map<std::string_view, std::variant<prometheus::Family<prometheus::Counter>*,
                                                         prometheus::Family<prometheus::Gauge>*>>;

prometheus::Labels labelsOf(const CounterField& field) {
  if (field.metric->label.empty()) return {};
  return {{std::string(field.metric->label), std::string(field.name)}};
}

// Prometheus counters only go up by steps; the responder's only go up too.
void advance(prometheus::Counter& counter, std::uint64_t from, std::uint64_t to) {
  if (to > from) counter.Increment(static_cast<double>(to - from));
}

// Threads for the HTTP server, and how long one waits for each read or
// write: a client that connects and says nothing holds one thread only that
// long, and the others serve the scrapes meanwhile. A scrape sends its
// request with the connection's first packets. With the server's own
// accepting thread, the responder runs 7 threads (docs/responder.md).
constexpr int kHttpThreads = 4;
constexpr int kRequestTimeoutMs = 250;

// The process's threads, as a limit on tasks counts them.
std::ptrdiff_t threadCount() {
  std::error_code error;
  const std::filesystem::directory_iterator tasks("/proc/self/task", error);
  return error ? 0 : std::distance(begin(tasks), end(tasks));
}

// The server gives up only when its first threads cannot start, with a
// message about the port; it runs on with fewer workers than asked without
// a word. Either way a limit on tasks is told as such.
void checkThreadsStarted(std::ptrdiff_t before) {
  const std::ptrdiff_t started = threadCount() - before;
  if (started < kHttpThreads + 1) {
    throw std::runtime_error("could start only " + std::to_string(started) + " of its " +
                             std::to_string(kHttpThreads + 1) + " threads");
  }
}

std::string whyNotStarted(const std::exception& error) {
  try {
    std::thread([] {}).join();
  } catch (const std::system_error& threads) {
    return "cannot start a thread: " + threads.code().message();
  }
  return error.what();
}

std::vector<std::string> serverOptions(const std::string& endpoint) {
  return {"listening_ports",    endpoint,
          "num_threads",        std::to_string(kHttpThreads),
          "request_timeout_ms", std::to_string(kRequestTimeoutMs)};
}

}  // namespace

struct Metrics::Impl {
  explicit Impl(const std::string& endpoint) : exposer(serverOptions(endpoint)) {
    Families families;
    for (const CounterField& field : kCounterFields) {
      const MetricFamily& metric = *field.metric;
      auto [family, added] = families.try_emplace(metric.name);
      if (added && metric.gauge) {
        family->second = &prometheus::BuildGauge()
                              .Name(std::string(metric.name))
                              .Help(std::string(metric.help))
                              .Register(*registry);
      } else if (added) {
        family->second = &prometheus::BuildCounter()
                              .Name(std::string(metric.name))
                              .Help(std::string(metric.help))
                              .Register(*registry);
      }
      std::visit(
          [&](auto* members) {
            shown[&field - kCounterFields.data()] = &members->Add(labelsOf(field));
          },
          family->second);
    }
    exposer.RegisterCollectable(registry);
  }

  prometheus::Exposer exposer;
  std::shared_ptr<prometheus::Registry> registry = std::make_shared<prometheus::Registry>();
  // Row by row of kCounterFields.
  std::array<std::variant<prometheus::Counter*, prometheus::Gauge*>, kCounterFields.size()> shown{};
  Counters published;
};

Metrics::Metrics(const std::string& endpoint) {
  const std::ptrdiff_t before = threadCount();
  try {
    impl_ = std::make_unique<Impl>(endpoint);
  } catch (const std::exception& error) {
    throw std::runtime_error(whyNotStarted(error));
  }
  checkThreadsStarted(before);
}

Metrics::~Metrics() = default;

int Metrics::port() const {
  const auto ports = impl_->exposer.GetListeningPorts();
  return ports.empty() ? 0 : ports.front();
}

void Metrics::publish(const Counters& snapshot) {
  for (std::size_t row = 0; row < kCounterFields.size(); ++row) {
    const auto value = kCounterFields[row].value;
    if (auto* const* gauge = std::get_if<prometheus::Gauge*>(&impl_->shown[row])) {
      (*gauge)->Set(static_cast<double>(snapshot.*value));
    } else {
      advance(*std::get<prometheus::Counter*>(impl_->shown[row]), impl_->published.*value,
              snapshot.*value);
    }
  }
  impl_->published = snapshot;
}

}  // namespace responder

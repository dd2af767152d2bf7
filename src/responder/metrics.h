#pragma once
// The counters in Prometheus' text format over HTTP, for monitoring. The
// server runs on threads of its own and reads only what publish() last
// handed over, so the serving thread shares no counter with it.

#include <memory>
#include <string>

#include "responder/counters.h"

namespace responder {

class Metrics {
 public:
  // endpoint: "ADDR:PORT" with an IPv4 address. Throws an
  // exception when it cannot listen there.
  explicit Metrics(const std::string& endpoint);
  ~Metrics();
  Metrics(const Metrics&) = delete;
  Metrics& operator=(const Metrics&) = delete;

  // The TCP port it listens on (the chosen one for port 0).
  int port() const;
  void publish(const Counters& snapshot);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace responder

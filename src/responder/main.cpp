// dorodurur-responder: answers the window's probe with the source address and
// port it came from. See docs/responder.md.

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>

#include <cstdio>
#include <random>
#include <string>
#include <system_error>

#include "responder/datagram_handler.h"
#include "responder/options.h"
#include "responder/server_loop.h"
#include "responder/udp_listener.h"

namespace {

constexpr const char* kName = "dorodurur-responder";

std::string describe(int error) { return std::generic_category().message(error); }

std::uint64_t randomHashKey() {
  std::random_device device;
  return (std::uint64_t{device()} << 32) ^ device();
}

}  // namespace

int main(int argc, char** argv) {
  using responder::Options;
  const auto parsed = responder::parseOptions({argv + (argc > 0 ? 1 : 0), argv + argc});
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "%s: %s\n", kName, parsed.error.c_str());
    return 2;
  }
  const Options& options = parsed.options;
  if (options.action == Options::Action::kHelp) {
    std::fputs(responder::kUsage, stdout);
    return 0;
  }
  if (options.action == Options::Action::kVersion) {
    std::printf("%s %s\n", kName, DORODURUR_VERSION);
    return 0;
  }

  // Stop signals are read from a descriptor in the loop, not handled
  // asynchronously: the summary is printed by ordinary code.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  const int signalFd = pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr) == 0
                           ? signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK)
                           : -1;
  if (signalFd < 0) {
    std::fprintf(stderr, "%s: cannot watch for stop signals: %s\n", kName, describe(errno).c_str());
    return 1;
  }

  responder::UdpListener listener;
  probe::EndpointText text;
  if (const int error = listener.open(options.listen, options.listenIpv6, options.port)) {
    const std::size_t size = probe::formatEndpoint({options.listen, options.port}, text);
    std::fprintf(stderr, "%s: cannot listen on %.*s: %s\n", kName, static_cast<int>(size),
                 text.data(), describe(error).c_str());
    return 1;
  }

  responder::RateLimits limits;
  limits.perSourceRate = options.rate;
  limits.perSourceBurst = options.burst;
  limits.totalRate = options.totalRate;
  limits.totalBurst = options.totalRate;
  responder::DatagramHandler handler(limits, randomHashKey());

  const std::size_t size = probe::formatEndpoint(listener.localEndpoint(), text);
  std::fprintf(stderr, "%s: listening on %.*s, %u replies a second per source, burst %u\n", kName,
               static_cast<int>(size), text.data(), options.rate, options.burst);

  responder::serve(listener, handler, signalFd, options.verbose);
  std::fprintf(stderr, "%s: %s\n", kName, responder::summaryText(handler.counters()).c_str());
  return 0;
}

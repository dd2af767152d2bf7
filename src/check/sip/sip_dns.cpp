#include "check/sip/sip_dns.h"

#include <ares.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <sys/select.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>

namespace check {

namespace {

using Clock = std::chrono::steady_clock;

// One channel; every query asked on it runs until its answer or the
// deadline of run().
class Resolver {
 public:
  Resolver() {
    if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS) {
      failure_ = "the resolver library did not start";
      return;
    }
    const int status = ares_init(&channel_);
    if (status != ARES_SUCCESS) {
      failure_ = ares_strerror(status);
      channel_ = nullptr;
    }
  }
  ~Resolver() {
    if (channel_ != nullptr) ares_destroy(channel_);
    ares_library_cleanup();
  }
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  const std::string& failure() const { return failure_; }

  using Answer = std::function<void(int status, const unsigned char* bytes, int size)>;
  void query(const std::string& name, int type, Answer answer) {
    auto* held = new Answer(std::move(answer));
    ares_query(
        channel_, name.c_str(), ns_c_in, type,
        [](void* arg, int status, int, unsigned char* bytes, int size) {
          std::unique_ptr<Answer> done(static_cast<Answer*>(arg));
          (*done)(status, bytes, size);
        },
        held);
  }

  using Addresses = std::function<void(int status, const ares_addrinfo* info)>;
  void addresses(const std::string& name, Addresses answer) {
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    auto* held = new Addresses(std::move(answer));
    ares_getaddrinfo(
        channel_, name.c_str(), nullptr, &hints,
        [](void* arg, int status, int, ares_addrinfo* info) {
          std::unique_ptr<Addresses> done(static_cast<Addresses*>(arg));
          (*done)(status, info);
          if (info != nullptr) ares_freeaddrinfo(info);
        },
        held);
  }

  // Until every query asked has its answer, or the deadline: then those
  // left are cancelled (their answers say so).
  void run(Clock::time_point deadline) {
    for (;;) {
      fd_set readable, writable;
      FD_ZERO(&readable);
      FD_ZERO(&writable);
      const int count = ares_fds(channel_, &readable, &writable);
      if (count == 0) return;
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
      if (left.count() <= 0) {
        ares_cancel(channel_);
        return;
      }
      timeval most{static_cast<time_t>(left.count() / 1000000),
                   static_cast<suseconds_t>(left.count() % 1000000)};
      timeval wait{};
      const timeval* chosen = ares_timeout(channel_, &most, &wait);
      timeval copy = *chosen;
      const int ready = ::select(count, &readable, &writable, nullptr, &copy);
      if (ready < 0 && errno != EINTR) {
        ares_cancel(channel_);
        return;
      }
      if (ready <= 0) {
        FD_ZERO(&readable);
        FD_ZERO(&writable);
      }
      ares_process(channel_, &readable, &writable);
    }
  }

 private:
  ares_channel channel_ = nullptr;
  std::string failure_;
};

std::string text(const unsigned char* bytes) {
  return bytes == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(bytes));
}

std::optional<probe::IpAddress> addressOf(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof v4);
    return probe::IpAddress::fromIpv4(ntohl(v4.sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6) {
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    std::array<std::uint8_t, 16> bytes;
    std::memcpy(bytes.data(), &v6.sin6_addr, bytes.size());
    return probe::IpAddress::fromIpv6(bytes);
  }
  return std::nullopt;
}

std::chrono::steady_clock::time_point after(double seconds) {
  return Clock::now() +
         std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

}  // namespace

SipResolution resolveSip(const SipTarget& target, double stageS) {
  SipResolution resolution;
  if (target.address) {
    resolution.servers = sipServersOf(target, {}, {});
    resolution.addresses[target.host] = {*target.address};
    return resolution;
  }
  // Declared before the resolver: a query still pending when it goes
  // answers into these.
  std::vector<NaptrRecord> naptr;
  std::map<std::string, std::vector<SrvRecord>> srv;
  Resolver resolver;
  if (!resolver.failure().empty()) {
    resolution.failure = resolver.failure();
    return resolution;
  }
  if (asksNaptr(target)) {
    resolver.query(
        target.host, ns_t_naptr, [&naptr](int status, const unsigned char* bytes, int size) {
          ares_naptr_reply* reply = nullptr;
          if (status != ARES_SUCCESS || ares_parse_naptr_reply(bytes, size, &reply) != ARES_SUCCESS)
            return;
          for (const ares_naptr_reply* r = reply; r != nullptr; r = r->next) {
            naptr.push_back({r->order, r->preference, text(r->flags), text(r->service),
                             text(r->regexp), r->replacement == nullptr ? "" : r->replacement});
          }
          ares_free_data(reply);
        });
    resolver.run(after(stageS));
  }
  const std::vector<SrvQuery> queries = srvQueriesOf(target, naptr);
  for (const SrvQuery& query : queries) {
    resolver.query(
        query.name, ns_t_srv,
        [&srv, name = query.name](int status, const unsigned char* bytes, int size) {
          ares_srv_reply* reply = nullptr;
          if (status != ARES_SUCCESS || ares_parse_srv_reply(bytes, size, &reply) != ARES_SUCCESS)
            return;
          for (const ares_srv_reply* r = reply; r != nullptr; r = r->next) {
            srv[name].push_back(
                {r->priority, r->weight, r->port, r->host == nullptr ? "" : r->host});
          }
          ares_free_data(reply);
        });
  }
  resolver.run(after(stageS));
  resolution.servers = sipServersOf(target, queries, srv);
  std::vector<std::string> hosts;
  for (const SipServer& server : resolution.servers) {
    if (std::find(hosts.begin(), hosts.end(), server.host) == hosts.end())
      hosts.push_back(server.host);
  }
  for (const std::string& host : hosts) {
    resolver.addresses(host, [&resolution, host](int status, const ares_addrinfo* info) {
      if (status != ARES_SUCCESS) {
        resolution.errors[host] =
            status == ARES_ECANCELLED ? "no answer in time" : ares_strerror(status);
        return;
      }
      std::vector<probe::IpAddress>& found = resolution.addresses[host];
      for (const ares_addrinfo_node* node = info != nullptr ? info->nodes : nullptr;
           node != nullptr; node = node->ai_next) {
        const std::optional<probe::IpAddress> address = addressOf(node->ai_addr);
        if (address && std::find(found.begin(), found.end(), *address) == found.end()) {
          found.push_back(*address);
        }
      }
    });
  }
  resolver.run(after(stageS));
  return resolution;
}

}  // namespace check

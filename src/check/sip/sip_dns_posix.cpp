// --sip's lookups on Linux: c-ares, one channel, a stage's queries in
// flight at once.
#include <ares.h>
#include <arpa/nameser.h>
#include <netinet/in.h>
#include <sys/select.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>

#include "check/sip/sip_stream.h"

namespace check {

namespace {

// c-ares hands NAPTR text fields as unsigned char strings that may be null; a null becomes an
// empty string.
std::string text(const unsigned char* bytes) {
  return bytes == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(bytes));
}

// Copies into a typed sockaddr struct rather than casting the pointer. Null and families other
// than IPv4 and IPv6 give no address.
std::optional<probe::IpAddress> addressOf(const sockaddr* address) {
  if (address == nullptr) return std::nullopt;
  if (address->sa_family == AF_INET) {
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof v4);
    // s_addr is in network order; ntohl turns it into a host-order value.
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

// One channel; every query asked on it runs until its answer or the
// deadline of run().
class AresLookups final : public SipLookups {
 public:
  // If library init fails, channel_ stays null and failure_ is set. resolveSip checks failure()
  // before asking anything.
  AresLookups() {
    if (ares_library_init(ARES_LIB_INIT_ALL) != ARES_SUCCESS) {
      failure_ = "the resolver library did not start";
      return;
    }
    // On a failed ares_init, channel_ is reset to null so the destructor skips ares_destroy.
    const int status = ares_init(&channel_);
    if (status != ARES_SUCCESS) {
      failure_ = ares_strerror(status);
      channel_ = nullptr;
    }
  }
  ~AresLookups() override {
    if (channel_ != nullptr) ares_destroy(channel_);
    ares_library_cleanup();
  }
  AresLookups(const AresLookups&) = delete;
  AresLookups& operator=(const AresLookups&) = delete;

  const std::string& failure() const override { return failure_; }

  // The answer is appended to the caller's vector when it arrives during run(). An error status or
  // an unparsable reply adds nothing, and the parsed list is freed once copied.
  void naptr(const std::string& name, std::vector<NaptrRecord>& into) override {
    query(name, ns_t_naptr, [&into](int status, const unsigned char* bytes, int size) {
      ares_naptr_reply* reply = nullptr;
      if (status != ARES_SUCCESS || ares_parse_naptr_reply(bytes, size, &reply) != ARES_SUCCESS)
        return;
      for (const ares_naptr_reply* r = reply; r != nullptr; r = r->next) {
        into.push_back({r->order, r->preference, text(r->flags), text(r->service), text(r->regexp),
                        r->replacement == nullptr ? "" : r->replacement});
      }
      ares_free_data(reply);
    });
  }

  void srv(const std::string& name, std::vector<SrvRecord>& into) override {
    query(name, ns_t_srv, [&into](int status, const unsigned char* bytes, int size) {
      ares_srv_reply* reply = nullptr;
      if (status != ARES_SUCCESS || ares_parse_srv_reply(bytes, size, &reply) != ARES_SUCCESS)
        return;
      for (const ares_srv_reply* r = reply; r != nullptr; r = r->next) {
        into.push_back({r->priority, r->weight, r->port, r->host == nullptr ? "" : r->host});
      }
      ares_free_data(reply);
    });
  }

  // AF_UNSPEC asks for IPv4 and IPv6 in one getaddrinfo. The host is captured by copy because the
  // caller's string may be gone by the time the callback runs. into must outlive run().
  void addresses(const std::string& host, SipResolution& into) override {
    ares_addrinfo_hints hints{};
    hints.ai_family = AF_UNSPEC;
    using Answer = std::function<void(int, const ares_addrinfo*)>;
    // The callback is heap-allocated and passed as c-ares's void* argument. The C callback takes
    // it back into a unique_ptr, so it is deleted right after its one call.
    auto* held = new Answer([&into, host](int status, const ares_addrinfo* info) {
      if (status != ARES_SUCCESS) {
        // ARES_ECANCELLED comes from ares_cancel in run() at the deadline.
        into.errors[host] = status == ARES_ECANCELLED ? "no answer in time" : ares_strerror(status);
        return;
      }
      std::vector<probe::IpAddress>& found = into.addresses[host];
      for (const ares_addrinfo_node* node = info != nullptr ? info->nodes : nullptr;
           node != nullptr; node = node->ai_next) {
        const std::optional<probe::IpAddress> address = addressOf(node->ai_addr);
        // Duplicates are dropped, and the resolver's order is kept.
        if (address && std::find(found.begin(), found.end(), *address) == found.end()) {
          found.push_back(*address);
        }
      }
    });
    ares_getaddrinfo(
        channel_, host.c_str(), nullptr, &hints,
        [](void* arg, int status, int, ares_addrinfo* info) {
          std::unique_ptr<Answer> done(static_cast<Answer*>(arg));
          (*done)(status, info);
          // The addrinfo result belongs to the callback and is freed here.
          if (info != nullptr) ares_freeaddrinfo(info);
        },
        held);
  }

  // Until every query asked has its answer, or the deadline: then those
  // left are cancelled (their answers say so).
  void run(SipClock::time_point deadline) override {
    for (;;) {
      fd_set readable, writable;
      FD_ZERO(&readable);
      FD_ZERO(&writable);
      // ares_fds returns the highest descriptor plus one. 0 means no query is pending, so every
      // answer is in.
      const int count = ares_fds(channel_, &readable, &writable);
      if (count == 0) return;
      const auto left =
          std::chrono::duration_cast<std::chrono::microseconds>(deadline - SipClock::now());
      // Past the deadline, the pending queries are cancelled, and their callbacks run with
      // ARES_ECANCELLED.
      if (left.count() <= 0) {
        ares_cancel(channel_);
        return;
      }
      // Splits the remaining time for timeval; for example, 2500000 µs left gives {2, 500000}.
      timeval most{static_cast<time_t>(left.count() / 1000000),
                   static_cast<suseconds_t>(left.count() % 1000000)};
      timeval wait{};
      // ares_timeout picks the shorter of the time left and c-ares's own next retry, so select
      // also wakes for retransmits and query timeouts.
      const timeval* chosen = ares_timeout(channel_, &most, &wait);
      // select takes a non-const timeval and may change it, while chosen is const.
      timeval copy = *chosen;
      const int ready = ::select(count, &readable, &writable, nullptr, &copy);
      // Any select error but EINTR cancels every pending query. EINTR just goes round again.
      if (ready < 0 && errno != EINTR) {
        ares_cancel(channel_);
        return;
      }
      // On a timeout or an interrupt, the sets are cleared so that ares_process only handles
      // timeouts and does not read descriptors as ready.
      if (ready <= 0) {
        FD_ZERO(&readable);
        FD_ZERO(&writable);
      }
      ares_process(channel_, &readable, &writable);
    }
  }

 private:
  using Answer = std::function<void(int status, const unsigned char* bytes, int size)>;
  // Uses the same ownership hand-off as addresses(). The raw answer bytes go to the caller's
  // parser.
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

  ares_channel channel_ = nullptr;
  std::string failure_;
};

}  // namespace

// Each SipLookups owns its own channel and its own library init and cleanup.
std::unique_ptr<SipLookups> makeSipLookups() { return std::make_unique<AresLookups>(); }

}  // namespace check

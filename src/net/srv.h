#pragma once
// DNS SRV records (RFC 2782): where a service of a domain is served, as
// phones find their provider's STUN server under _stun._udp.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace net {

struct SrvRecord {
  std::uint16_t priority = 0;
  std::uint16_t weight = 0;
  std::uint16_t port = 0;
  std::string target;  // a host name, without the trailing dot
};

// The system resolver's SRV records for name (e.g. "_stun._udp.example.net");
// empty when there are none or the lookup fails: the caller falls back to
// the name's own address.
std::vector<SrvRecord> lookupSrv(const std::string& name);

// The record to try first: the lowest priority, and of those the highest
// weight (one choice, so that a run is repeatable); none for an empty list or
// a target of "." (RFC 2782: the service is decidedly not there).
std::optional<SrvRecord> firstChoice(std::span<const SrvRecord> records);

}  // namespace net

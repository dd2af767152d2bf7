#include "net/endpoint.h"

namespace net {

std::string addressText(std::uint32_t address) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    text += std::to_string((address >> shift) & 0xFFu);
    if (shift != 0) text += '.';
  }
  return text;
}

std::string toString(const Ipv4Endpoint& endpoint) {
  return addressText(endpoint.address) + ":" + std::to_string(endpoint.port);
}

}  // namespace net

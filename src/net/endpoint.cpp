#include "net/endpoint.h"

namespace net {

std::string toString(const Ipv4Endpoint& endpoint) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    text += std::to_string((endpoint.address >> shift) & 0xFFu);
    text += shift == 0 ? ':' : '.';
  }
  return text + std::to_string(endpoint.port);
}

}  // namespace net

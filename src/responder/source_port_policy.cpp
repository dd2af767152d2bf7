#include "responder/source_port_policy.h"

namespace responder {

// A client's socket always has an ephemeral port (1024 and up). A "probe" from
// a port below 1024 is a forged source aimed at a service there (echo, chargen,
// DNS, NTP, ...), whose answer to our reply could flood its victim or bounce
// back to us: two reflectors answering each other forever. 1900 (SSDP) and
// 11211 (memcached) are the unprivileged ports of the worst UDP amplifiers.
bool isRefusedSourcePort(std::uint16_t port) {
  return port < 1024 || port == 1900 || port == 11211;
}

}  // namespace responder

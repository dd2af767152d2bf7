#pragma once

#include <cstdint>

namespace responder {

// Source ports the responder never answers, whatever the datagram says.
bool isRefusedSourcePort(std::uint16_t port);

}  // namespace responder

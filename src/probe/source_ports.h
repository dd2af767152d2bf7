#pragma once

#include <cstdint>

namespace probe {

// Source ports the responder never answers, whatever the datagram says; the
// check refuses to send from them, since nothing would answer.
bool isRefusedSourcePort(std::uint16_t port);

}  // namespace probe

// Feeds one datagram to the STUN reader, as a STUN server (or anyone who
// sends to the check's socket) could, and checks what must hold for
// whatever it accepts:
//   - the header's length is the datagram's, and FINGERPRINT, when read,
//     is right for the bytes before it;
//   - a mapped and other address read back from the answer a server would
//     write for them exactly, with the same transaction id;
//   - a CHANGE-REQUEST read is the one a request that asks for it carries.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "probe/stun_format.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> datagram(data, size);
  const probe::StunParse read = probe::parseStunMessage(datagram);
  check(read.message.has_value() == (read.fault == probe::StunFault::kNone));
  if (!read.message) return 0;
  const probe::StunMessage& message = *read.message;
  check(size >= probe::kStunHeaderSize && (size - probe::kStunHeaderSize) % 4 == 0);
  if (message.fingerprint) {
    check(probe::stunFingerprint(datagram.first(size - 8)) ==
          (std::uint32_t{data[size - 4]} << 24 | std::uint32_t{data[size - 3]} << 16 |
           std::uint32_t{data[size - 2]} << 8 | data[size - 1]));
  }
  if (const auto mapped = message.mappedAddress()) {
    const probe::StunParse again = probe::parseStunMessage(
        bytesOf(probe::formatStunBindingSuccess(message.id, *mapped, message.otherAddress)));
    check(again.message && again.message->id == message.id && again.message->xorMapped == mapped &&
          again.message->otherAddress == message.otherAddress);
  }
  if (message.change) {
    const probe::StunParse again = probe::parseStunMessage(
        bytesOf(probe::formatStunBindingRequest(message.id, *message.change)));
    check(again.message && again.message->kind == probe::StunClass::kRequest);
    if (message.change->address || message.change->port) {
      check(again.message->change == message.change);
    }
  }
  return 0;
}

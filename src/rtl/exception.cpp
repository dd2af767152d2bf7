#include "rtl/exception.h"

#include <utility>

namespace rtl {

// Not inlined, so that the return address is the raising code, not ours.
__attribute__((noinline)) Exception::Exception(std::string message)
    : message_(std::move(message)), address_(__builtin_return_address(0)) {}

}  // namespace rtl

#pragma once
// A few socket behaviours cannot be shown under wine; those cases skip
// there, saying why, and run everywhere else.

#ifdef _WIN32
#include <windows.h>
#endif

namespace nettest {

inline bool underWine() {
#ifdef _WIN32
  const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}

}  // namespace nettest

// Wine does not turn ICMP port unreachable into WSAECONNRESET on a UDP socket.
#define SKIP_UNDER_WINE_WITHOUT_REFUSALS()                                             \
  if (nettest::underWine())                                                            \
  GTEST_SKIP() << "wine reports no refused datagram (ICMP port unreachable) on a UDP " \
                  "socket"

#pragma once
// A real STUN server in the lab, for the lab's cases and the benchmarks.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "lab.h"
#include "process.h"

namespace lab {

// coturn's turnserver as a STUN server alone (--stun-only, no TURN, no
// configuration file, no system service) in the server's namespace, at port
// 3478 of each address given; with two of one family it answers RFC 5780's
// tests, from its other port 3479 too. Its pid file and database live in
// kOwnersDir under the server namespace's name (swept with the run);
// killed, and those removed, with the object.
class StunServer {
 public:
  StunServer(const Lab& lab, const std::vector<std::string>& addresses);
  ~StunServer();
  StunServer(const StunServer&) = delete;
  StunServer& operator=(const StunServer&) = delete;

 private:
  std::filesystem::path dir_;
  std::unique_ptr<Process> process_;
};

inline constexpr std::uint16_t kStunPort = 3478;

}  // namespace lab

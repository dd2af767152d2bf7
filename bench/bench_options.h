#pragma once

#include <cstdint>
#include <string>

namespace bench {

struct Options {
  bool quick = false;
  std::string selfPath;
  std::string responderPath;
  std::uint64_t probes = 300000;  // per responder-rate run
};

Options& options();

}  // namespace bench

#include "lab_fixture.h"

#include <stdexcept>

namespace lab {

std::unique_ptr<Process> startResponder(const Lab& lab, const char* address) {
  auto responder =
      std::make_unique<Process>(lab.server().name(),
                                std::vector<std::string>{RESPONDER_PATH, "--listen", address,
                                                         "--port", std::to_string(kSipPort)},
                                environmentWithout({}));
  if (!responder->waitForErr("listening on", 10s)) {
    throw std::runtime_error("lab: the responder did not start: " + responder->err());
  }
  return responder;
}

}  // namespace lab

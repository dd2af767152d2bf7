#pragma once
// The check's NAT tests in the network lab (tests/lab), against the same
// tests run one after another, as behaviour-discovery clients run them; its
// STUN tests against coturn's client, which runs them so.
// Root only: elsewhere no figure is made and the reason goes to stderr.

#include <string>
#include <vector>

#include "report.h"

namespace bench {

// programs: the directory of the built check and responder.
std::vector<Figure> labFigures(const std::string& programs, bool quick);

}  // namespace bench

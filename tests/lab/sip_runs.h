#pragma once
// The lab's SIP cases' runs from the client's namespace: the built check
// with --sip, and sipsak beside it.

#include <chrono>
#include <string>
#include <vector>

#include "lab.h"
#include "lab_fixture.h"
#include "process.h"

namespace lab {

// The built check with --json in the client's namespace, through `ip netns
// exec`, so that it resolves through the lab's DNS server.
CheckRun runSipCheck(const Lab& lab, std::vector<std::string> args,
                     std::chrono::milliseconds patience = 20s);

// What sipsak (a SIP tool of its own) got for an OPTIONS from the client's
// namespace: the status and the Via's received and rport.
struct SipsakAnswer {
  int status = 0;
  std::string received;
  std::string rport;
  std::string local;  // the port sipsak sent from, as its Via says
  std::string out;    // all it printed
};
SipsakAnswer runSipsak(const Lab& lab, const std::string& uri, bool tcp);

}  // namespace lab

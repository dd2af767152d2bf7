// The Windows build has no --sip yet: the command line refuses it there
// (sipAvailable), so a run never gets here; if one did, it would say so.
#include "check/sip/sip_run.h"
#include "rtl/exception.h"

namespace check {

bool sipAvailable() { return false; }

SipMeasurement runSip(const std::string&, const SipTarget&, const SipSettings&) {
  throw rtl::Exception("--sip is not available on Windows in this version");
}

}  // namespace check

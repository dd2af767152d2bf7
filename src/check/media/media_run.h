#pragma once
// Streams a call's media to the responder's media port and takes its echoes:
// the cookie first, from the very socket the stream leaves from, then RTP
// every 20 ms against an absolute clock, echoes read in between.

#include "check/cli/options.h"
#include "check/media/media_result.h"
#include "probe/ip_address.h"

namespace check {

struct MediaSettings {
  int seconds = kDefaultMediaSeconds;
  PortRange ports{};
  double timeoutS = 1;  // for the cookie's answer, and for the last echoes
};

// Throws rtl::Exception when this machine fails: no free even port in the
// range, no socket, a send the system refuses.
MediaTrace runMedia(const probe::Endpoint& server, const MediaSettings& settings);

}  // namespace check

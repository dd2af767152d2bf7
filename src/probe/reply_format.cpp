/*
 * Writes "OK " and then the source endpoint's text; ReplyText is sized as three plus the longest
 * endpoint text.
 */
#include "probe/reply_format.h"

namespace probe {

std::size_t formatReply(const Endpoint& source, ReplyText& out) {
  out[0] = 'O';
  out[1] = 'K';
  out[2] = ' ';
  EndpointText text;
  const std::size_t size = formatEndpoint(source, text);
  for (std::size_t i = 0; i < size; ++i) out[3 + i] = text[i];
  return 3 + size;
}

}  // namespace probe

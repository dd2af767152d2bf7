/*
 * Tests that parseProbe accepts only the exact bytes of kProbe. It rejects near misses in length,
 * letter case, line end and repetition, and it rejects every copy with one bit changed.
 */
#include "probe/probe_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using probe::kProbe;
using probe::parseProbe;

// Views the string's bytes as a span of uint8_t and keeps only whether parseProbe returned a
// value, so both tests compare plain booleans.
bool isProbeText(const std::string& text) {
  return parseProbe({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}).has_value();
}

TEST(Probe, OnlyTheExactEighteenBytesAreAProbe) {
  struct Case {
    const char* name;
    std::string text;
    bool probe;
  };
  const std::vector<Case> cases = {
      {"exact", std::string(kProbe), true},
      {"empty", "", false},
      {"17 bytes, no LF", "DARED PORT CHECK\r", false},
      {"17 bytes, LF only", "DARED PORT CHECK\n", false},
      {"19 bytes, trailing zero byte", std::string(kProbe) + '\0', false},
      {"19 bytes, leading space", " " + std::string(kProbe), false},
      {"lower case", "dared port check\r\n", false},
      {"one letter changed in case", "DARED PORT CHECk\r\n", false},
      {"no line end", "DARED PORT CHECK", false},
      {"two probes in one datagram", std::string(kProbe) + std::string(kProbe), false},
  };
  for (const Case& c : cases) EXPECT_EQ(isProbeText(c.text), c.probe) << c.name;
}

TEST(Probe, AnyOneChangedByteIsNoProbe) {
  for (std::size_t i = 0; i < kProbe.size(); ++i) {
    std::string text(kProbe);
    // XOR with 0x01 flips the lowest bit, so byte i always differs while the length stays that of
    // kProbe; this isolates content checks from length checks.
    text[i] = static_cast<char>(text[i] ^ 0x01);
    EXPECT_FALSE(isProbeText(text)) << "byte " << i;
  }
}

}  // namespace

#pragma once
// Splits a SIP-shaped datagram into its start line, header lines and body,
// strictly: CR LF line ends only, no folded lines, printable ASCII names and
// values. Views into the datagram; nothing is copied or allocated.

#include <optional>
#include <string_view>

namespace probe {

struct SipHeader {
  std::string_view name;
  std::string_view value;  // blanks around it trimmed
};

class SipMessage {
 public:
  // malformed() from the start when there is no start line.
  explicit SipMessage(std::string_view message);

  std::string_view startLine() const { return startLine_; }
  // The next header line, or nullopt at the empty line that ends them (then
  // malformed() says whether that was the reason).
  std::optional<SipHeader> nextHeader();
  bool malformed() const { return malformed_; }
  // After the headers.
  std::string_view body() const { return rest_; }

 private:
  std::optional<std::string_view> line();

  std::string_view rest_;
  std::string_view startLine_;
  bool malformed_ = false;
};

// Header names compare without regard to case.
bool sameName(std::string_view a, std::string_view b);

}  // namespace probe

/*
 * Tests the method variants of the helper probe: a REGISTER, an INVITE carrying an SDP offer, and
 * a REGISTER with no CSeq that the server must still answer. Each request goes through
 * parseAlgMethodRequest on the server side and then formatAlgMethodResponse. The echoed response
 * goes back through parseAlgMethodResponse, which names the rewritten headers and SDP lines per
 * direction. It also reports whether Content-Length matched the body each way, and gives the media
 * port for an INVITE. The tests simulate a helper with text replacement, and withLength decides
 * whether that helper kept Content-Length in step with the body it changed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "probe/alg_format.h"
#include "wire_text.h"

namespace {

using probe::AlgMethod;
using probe::AlgMethodRequest;
using probe::AlgMethodRequestText;
using probe::AlgMethodResult;
using probe::Endpoint;
using probe::HeaderCheck;
using namespace probetest;

constexpr probe::AlgToken kToken = 0x0123456789abcdefULL;
// The port the INVITE's m= line offers. It is read back as mediaPort.
constexpr std::uint16_t kMediaPort = 40002;
// Inside and outside addresses of different lengths, so that a rewritten
// body changes its length.
const Endpoint kLocal = ipv4(10, 177, 100, 2, 40000);
const Endpoint kServer = ipv4(198, 51, 100, 10, 5060);
const Endpoint kMapped = ipv4(192, 0, 2, 1, 61000);
// The bare addresses are replaced on their own as well, because the Call-ID and the SDP carry them
// without a port.
const std::string kLocalAddress = "10.177.100.2";
const std::string kMappedAddress = "192.0.2.1";

std::string text(const Endpoint& endpoint) {
  probe::EndpointText buffer;
  return std::string(probe::endpointText(endpoint, buffer));
}

// Fixes the server, the token and the media port, so requests differ only by method and local
// endpoint.
AlgMethodRequestText request(AlgMethod method, const Endpoint& local = kLocal) {
  return probe::formatAlgMethodRequest(method, local, kServer, kToken, kMediaPort);
}

// Also checks that the response is no larger than the datagram it answers, the same bound the
// OPTIONS form keeps.
std::string responseTo(std::string_view datagram, const Endpoint& source) {
  const std::optional<AlgMethodRequest> parsed = probe::parseAlgMethodRequest(bytesOf(datagram));
  EXPECT_TRUE(parsed) << "the request was not taken";
  if (!parsed) return {};
  probe::AlgMethodResponseText out;
  const std::size_t size = probe::formatAlgMethodResponse(*parsed, source, out);
  EXPECT_NE(size, 0u) << "no response that fits";
  EXPECT_LE(size, datagram.size());
  return std::string(out.data(), size);
}

std::vector<std::string> rewritten(const std::vector<HeaderCheck>& checks) {
  std::vector<std::string> names;
  for (const HeaderCheck& check : checks) {
    if (check.rewritten()) names.emplace_back(check.header);
  }
  return names;
}

using Names = std::vector<std::string>;

// The kernel's helper rewrites the address in the SDP and recomputes
// Content-Length; a careless one rewrites the body and leaves the length.
std::string withLength(std::string message, bool recompute) {
  if (!recompute) return message;
  const std::size_t bodyAt = message.find("\r\n\r\n") + 4;
  const std::size_t lengthAt = message.find("\r\nContent-Length: ") + 18;
  const std::size_t lengthEnd = message.find("\r\n", lengthAt);
  return message.replace(lengthAt, lengthEnd - lengthAt, std::to_string(message.size() - bodyAt));
}

TEST(AlgMethodTest, UntouchedExchangeOfEveryMethodFitsAndReportsNothing) {
  struct Case {
    const char* name;
    Endpoint local;
  };
  const std::vector<Case> cases = {
      {"IPv4", kLocal},
      {"IPv6", documentationIpv6(7, 5060)},
      {"private IPv4 as the lab has it", ipv4(10, 77, 0, 2, 65535)},
      // Its response fits with every echo whole only in the longer INVITE.
      {"longest IPv6", longestIpv6(65535)},
  };
  for (const AlgMethod method :
       {AlgMethod::kRegister, AlgMethod::kInvite, AlgMethod::kUnparsable}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " method " + std::to_string(static_cast<int>(method)));
      const AlgMethodRequestText sent = request(method, c.local);
      // Only an INVITE over IPv6 needs its own size, kAlgInviteRequestSize6. Every other method
      // and family is kAlgRequestSize.
      EXPECT_EQ(sent.datagram.size(),
                method == AlgMethod::kInvite && c.local.family() == probe::Family::kIpv6
                    ? probe::kAlgInviteRequestSize6
                    : probe::kAlgRequestSize);
      const std::optional<AlgMethodRequest> parsed =
          probe::parseAlgMethodRequest(bytesOf(sent.datagram));
      ASSERT_TRUE(parsed);
      EXPECT_EQ(parsed->method, method);
      EXPECT_EQ(parsed->token, kToken);
      // Not an OPTIONS: the old parser says no, so one datagram is one kind.
      EXPECT_FALSE(probe::parseAlgRequest(bytesOf(sent.datagram)));

      const std::string response = responseTo(sent.datagram, c.local);
      const std::optional<AlgMethodResult> result =
          probe::parseAlgMethodResponse(sent, bytesOf(response));
      ASSERT_TRUE(result);
      EXPECT_EQ(result->source, text(c.local));
      EXPECT_EQ(rewritten(result->upstream), Names{});
      EXPECT_EQ(rewritten(result->downstream), Names{});
      EXPECT_TRUE(result->upstreamLengthOk);
      EXPECT_TRUE(result->downstreamLengthOk);
      // mediaPort comes only from an INVITE's SDP. The other methods give nullopt.
      EXPECT_EQ(result->mediaPort, method == AlgMethod::kInvite
                                       ? std::optional<std::uint16_t>(kMediaPort)
                                       : std::nullopt);
    }
  }
}

TEST(AlgMethodTest, InviteCarriesAnSdpOfferWithItsOwnAddressAndPort) {
  const AlgMethodRequestText sent = request(AlgMethod::kInvite);
  const std::string& datagram = sent.datagram;
  EXPECT_TRUE(datagram.starts_with("INVITE sip:dorodurur@198.51.100.10:5060 SIP/2.0\r\n"));
  EXPECT_NE(datagram.find("\r\nCSeq: 1 INVITE\r\n"), std::string::npos);
  EXPECT_NE(datagram.find("\r\nContent-Type: application/sdp\r\n"), std::string::npos);
  EXPECT_NE(datagram.find("\r\no=dorodurur 1 1 IN IP4 10.177.100.2\r\n"), std::string::npos);
  EXPECT_NE(datagram.find("\r\nc=IN IP4 10.177.100.2\r\n"), std::string::npos);
  EXPECT_NE(datagram.find("\r\nm=audio 40002 RTP/AVP 0 8 9 101\r\n"), std::string::npos);
  // The body runs from after the blank line to the end. Content-Length has to state exactly that.
  const std::size_t body = datagram.size() - (datagram.find("\r\n\r\n") + 4);
  EXPECT_NE(datagram.find("\r\nContent-Length: " + std::to_string(body) + "\r\n"),
            std::string::npos);
  const AlgMethodRequestText unparsable = request(AlgMethod::kUnparsable);
  // The unparsable form has a request URI with no user part and no CSeq at all.
  EXPECT_TRUE(unparsable.datagram.starts_with("REGISTER sip:198.51.100.10:5060 SIP/2.0\r\n"));
  EXPECT_EQ(unparsable.datagram.find("CSeq"), std::string::npos);
}

TEST(AlgMethodTest, HelperRewritesAndContentLengthPerDirection) {
  struct Case {
    const char* name;
    AlgMethod method;
    bool recomputeUpstream;
    bool recomputeDownstream;
    Names upstream;
    Names downstream;
  };
  // To is rewritten upstream only for REGISTER, and Call-ID is named because it holds the bare
  // address. Downstream, Content-Length is never among the names, so whether it stayed in step
  // shows only in downstreamLengthOk.
  const std::vector<Case> cases = {
      {"REGISTER",
       AlgMethod::kRegister,
       true,
       true,
       {"Via", "From", "To", "Contact", "Call-ID"},
       {"Via", "From", "To", "Contact", "Call-ID"}},
      {"INVITE, length recomputed",
       AlgMethod::kInvite,
       true,
       true,
       {"Via", "From", "Contact", "Call-ID", "Content-Length", "o=", "c="},
       {"Via", "From", "To", "Contact", "Call-ID", "o=", "c="}},
      {"INVITE, body rewritten, length left upstream",
       AlgMethod::kInvite,
       false,
       true,
       {"Via", "From", "Contact", "Call-ID", "o=", "c="},
       {"Via", "From", "To", "Contact", "Call-ID", "o=", "c="}},
      {"INVITE, length left downstream",
       AlgMethod::kInvite,
       true,
       false,
       {"Via", "From", "Contact", "Call-ID", "Content-Length", "o=", "c="},
       {"Via", "From", "To", "Contact", "Call-ID", "o=", "c="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AlgMethodRequestText sent = request(c.method);
    // Endpoints first, then the bare addresses left (Call-ID, SDP).
    const std::string outside =
        withLength(replacedAll(replacedAll(sent.datagram, text(kLocal), text(kMapped)),
                               kLocalAddress, kMappedAddress),
                   c.recomputeUpstream);
    const std::string inside = withLength(
        replacedAll(replacedAll(responseTo(outside, kMapped), text(kMapped), text(kLocal)),
                    kMappedAddress, kLocalAddress),
        c.recomputeDownstream);
    const std::optional<AlgMethodResult> result =
        probe::parseAlgMethodResponse(sent, bytesOf(inside));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->source, text(kMapped));
    EXPECT_EQ(rewritten(result->upstream), c.upstream);
    EXPECT_EQ(rewritten(result->downstream), c.downstream);
    EXPECT_EQ(result->upstreamLengthOk, c.recomputeUpstream);
    EXPECT_EQ(result->downstreamLengthOk, c.recomputeDownstream);
  }
}

// A blind search-and-replace of addresses on the way back finds none in the
// echoes: what they say of the upstream survives it.
TEST(AlgMethodTest, EchoesSurviveABlindRewriteOnTheWayBack) {
  const AlgMethodRequestText sent = request(AlgMethod::kInvite);
  // Only the bare address is swapped, so ports stay as they were. The rewrite is still visible in
  // every header and SDP line that holds that address.
  const std::string outside = replacedAll(sent.datagram, kLocalAddress, kMappedAddress);
  const std::string response = responseTo(outside, kMapped);
  const std::string inside = replacedAll(response, kMappedAddress, kLocalAddress);
  const auto result = probe::parseAlgMethodResponse(sent, bytesOf(inside));
  ASSERT_TRUE(result);
  EXPECT_EQ(result->source, text(kMapped));
  EXPECT_EQ(rewritten(result->upstream), (Names{"Via", "From", "Contact", "Call-ID", "o=", "c="}));
}

// An SDP line keeps its blanks, at its end too, and an echo cut after 96
// bytes may end in one, or be empty: each still reads back exactly.
TEST(AlgMethodTest, EchoesKeepTrailingBlanks) {
  const AlgMethodRequestText sent = request(AlgMethod::kInvite);
  // The m= line now ends in a blank and a tab. Its echo must hold both, and only that line counts
  // as rewritten.
  const std::string blanks = replaced(sent.datagram, " 9 101\r\n", " 9 \t\r\n");
  const auto result = probe::parseAlgMethodResponse(sent, bytesOf(responseTo(blanks, kLocal)));
  ASSERT_TRUE(result);
  EXPECT_EQ(rewritten(result->upstream), (Names{"m="}));
  EXPECT_EQ(result->upstream.back().arrived, "m=audio 40002 RTP/AVP 0 8 9 \t");

  // An empty value: its echo is the length alone once the blank is trimmed.
  const std::string empty = replaced(sent.datagram, "Content-Length: 145", "Content-Length: ");
  const auto lost = probe::parseAlgMethodResponse(sent, bytesOf(responseTo(empty, kLocal)));
  ASSERT_TRUE(lost);
  EXPECT_FALSE(lost->upstreamLengthOk);
  EXPECT_EQ(rewritten(lost->upstream), Names{"Content-Length"});
}

// Where the whole echoes would not fit, they are cut shorter, and a value
// cut but as sent in its length and what was echoed is no rewrite; one whose
// length changed is.
TEST(AlgMethodTest, EchoesCutShortWhereTheResponseWouldNotFitOtherwise) {
  const Endpoint longest = longestIpv6(65535);
  const AlgMethodRequestText sent = request(AlgMethod::kRegister, longest);
  // Removing 120 padding bytes from the longest-IPv6 REGISTER leaves too little room for whole
  // echoes. Some are cut, yet none counts as a rewrite.
  const std::string tight = replaced(sent.datagram, std::string(120, 'x'), "");
  const auto result = probe::parseAlgMethodResponse(sent, bytesOf(responseTo(tight, longest)));
  ASSERT_TRUE(result);
  EXPECT_EQ(rewritten(result->upstream), Names{});
  bool anyCut = false;
  for (const HeaderCheck& check : result->upstream) anyCut = anyCut || check.cut;
  EXPECT_TRUE(anyCut);

  // The fifth field is the arrived length. The sent value is 26 bytes and the cut echo is its
  // prefix, so 26 means unchanged, while 40 means the value grew before it was cut.
  HeaderCheck grown{"Via", "SIP/2.0/UDP [fd77::2]:5060", "SIP/2.0/UDP [fd77::2]", true, 40};
  EXPECT_TRUE(grown.rewritten());
  HeaderCheck same{"Via", "SIP/2.0/UDP [fd77::2]:5060", "SIP/2.0/UDP [fd77::2]", true, 26};
  EXPECT_FALSE(same.rewritten());
}

TEST(AlgMethodTest, HeaderOrSdpLineMissingOnTheWayBackCountsAsRewritten) {
  const AlgMethodRequestText sent = request(AlgMethod::kInvite);
  // Renaming To and c= makes them absent from the response. Each of them then counts as rewritten
  // downstream, and nothing upstream does.
  const std::string response = replaced(
      replaced(responseTo(sent.datagram, kLocal), "\r\nTo: ", "\r\nX-To: "), "\r\nc=", "\r\nx=");
  const auto result = probe::parseAlgMethodResponse(sent, bytesOf(response));
  ASSERT_TRUE(result);
  EXPECT_EQ(rewritten(result->upstream), Names{});
  EXPECT_EQ(rewritten(result->downstream), (Names{"To", "c="}));
}

TEST(AlgMethodTest, RequestRejections) {
  const std::string invite = request(AlgMethod::kInvite).datagram;
  const std::string register_ = request(AlgMethod::kRegister).datagram;
  // Each case breaks one rule of the method form. Among them, an OPTIONS is refused here just as
  // the method forms are refused by the OPTIONS parser.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"an OPTIONS", replaced(register_, "REGISTER sip:", "OPTIONS sip:")},
      {"CSeq of another method", replaced(invite, "CSeq: 1 INVITE", "CSeq: 1 REGISTER")},
      {"another CSeq number", replaced(register_, "CSeq: 1 REGISTER", "CSeq: 2 REGISTER")},
      {"INVITE without a CSeq", replaced(invite, "CSeq: 1 INVITE\r\n", "")},
      {"ordinary Call-ID", replaced(invite, "dorodurur-alg-", "a84b4c76e66710-")},
      {"Call-ID without its @",
       replaced(invite, "0123456789abcdef@10.177.100.2\r\n", "0123456789abcdef\r\n")},
      {"two Vias",
       replaced(invite, "Max-Forwards", "Via: SIP/2.0/UDP 192.0.2.9:5060\r\nMax-Forwards")},
      {"no Contact", replaced(register_, "\r\nContact: ", "\r\nX-Contact: ")},
      {"no Content-Length", replaced(invite, "\r\nContent-Length: ", "\r\nX-Length: ")},
      {"too short", invite.substr(0, probe::kMinAlgRequestSize - 1)},
      {"too long", replaced(invite, "X-Padding: ", "X-Padding: " + std::string(273, 'x'))},
      {"LF line ends", replacedAll(register_, "\r\n", "\n")},
      {"a control byte in the SDP", replaced(invite, "m=audio", std::string("m=\x01udio"))},
  };
  for (const auto& [name, datagram] : cases) {
    EXPECT_FALSE(probe::parseAlgMethodRequest(bytesOf(datagram))) << name;
  }
}

TEST(AlgMethodTest, ResponseOfAnotherRequestOrShapeIsNotTaken) {
  const AlgMethodRequestText sent = request(AlgMethod::kInvite);
  const std::string response = responseTo(sent.datagram, kMapped);
  const AlgMethodRequestText other =
      probe::formatAlgMethodRequest(AlgMethod::kInvite, kLocal, kServer, kToken + 1, kMediaPort);
  EXPECT_FALSE(probe::parseAlgMethodResponse(other, bytesOf(response)));
  EXPECT_FALSE(probe::parseAlgMethodResponse(
      sent, bytesOf(replaced(response, "SIP/2.0 200 OK", "SIP/2.0 404 Not Found"))));
  EXPECT_FALSE(
      probe::parseAlgMethodResponse(sent, bytesOf(replaced(response, "X-Seen-Source", "X-Other"))));
  // A stray byte at the start of the body echo's value is enough to make the whole response be
  // refused.
  EXPECT_FALSE(probe::parseAlgMethodResponse(
      sent, bytesOf(replaced(response, "X-Seen-Body: ", "X-Seen-Body: x"))));
}

}  // namespace

/*
 * Tests the SIP OPTIONS exchange that probes for a router's SIP helper. formatAlgRequest builds
 * the datagram from the local and server endpoints and a token. parseAlgRequest is the server's
 * side and recovers the token and the header values as they arrived. formatAlgResponse answers
 * with echoes of those values and of the source the server saw. parseAlgResponse compares the
 * echoes with what was sent, and the response with what came back, and names the rewritten headers
 * per direction. Between these steps the tests play the helper by search-and-replace on the wire
 * text.
 */
#include "probe/alg_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wire_text.h"

namespace {

using probe::AlgRequest;
using probe::AlgRequestText;
using probe::AlgResult;
using probe::Endpoint;
using probe::HeaderCheck;
using namespace probetest;

// Its hex spelling, 0123456789abcdef, appears in the Via branch and in the Call-ID, which is the
// text the rejection cases below edit to make a datagram someone else's.
constexpr probe::AlgToken kToken = 0x0123456789abcdefULL;
// kLocal stands for the private inside address and kMapped for the public one a NAT gives it. The
// helper simulations swap the text of one for the other.
const Endpoint kLocal = ipv4(10, 0, 0, 2, 40000);
const Endpoint kServer = ipv4(198, 51, 100, 10, 5060);
const Endpoint kMapped = ipv4(192, 0, 2, 1, 61000);

// Expectations are built from this text rather than spelled out, so they match the wire form in
// either family.
std::string text(const Endpoint& endpoint) {
  probe::EndpointText buffer;
  return std::string(probe::endpointText(endpoint, buffer));
}

// Plays the server: parse the request as it arrived, then answer as if it came from source. A
// request that is not taken records a failure and yields an empty response, which the later
// parseAlgResponse then rejects.
std::string responseTo(std::string_view request, const Endpoint& source) {
  const std::optional<AlgRequest> parsed = probe::parseAlgRequest(bytesOf(request));
  EXPECT_TRUE(parsed) << "the request was not taken";
  if (!parsed) return {};
  probe::AlgResponseText out;
  const std::size_t size = probe::formatAlgResponse(*parsed, source, out);
  EXPECT_NE(size, 0u);
  return std::string(out.data(), size);
}

// The headers of one direction that were rewritten, by name.
std::vector<std::string> rewritten(const std::vector<HeaderCheck>& checks) {
  // Names keep the order of the checks, and the tests compare whole ordered lists, so a change in
  // check order shows up as a failure.
  std::vector<std::string> names;
  for (const HeaderCheck& check : checks) {
    if (check.rewritten()) names.emplace_back(check.header);
  }
  return names;
}

// When the header is missing, this records a failure and returns the first check, so the caller's
// later expectations still run.
const HeaderCheck& named(const std::vector<HeaderCheck>& checks, std::string_view name) {
  for (const HeaderCheck& check : checks) {
    if (check.header == name) return check;
  }
  ADD_FAILURE() << "no " << name;
  return checks.front();
}

using Names = std::vector<std::string>;

// No NAT, and a NAT with no helper, look alike here: the source may differ from the local
// endpoint, but no header was changed in either direction.
TEST(AlgTest, UntouchedExchangeReportsNoRewriteEitherWay) {
  struct Case {
    const char* name;
    Endpoint local;
    Endpoint source;
  };
  const std::vector<Case> cases = {
      {"no NAT", kLocal, kLocal},
      {"NAT without a helper", kLocal, kMapped},
      {"IPv6", documentationIpv6(7, 5060), documentationIpv6(7, 5060)},
      {"longest IPv6 both ways", longestIpv6(65535), longestIpv6(65535)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The request has the same size, kAlgRequestSize, for every case, the longest IPv6 endpoint
    // included.
    const AlgRequestText request = probe::formatAlgRequest(c.local, kServer, kToken);
    EXPECT_EQ(request.datagram.size(), probe::kAlgRequestSize);
    EXPECT_EQ(request.via, "SIP/2.0/UDP " + text(c.local) + ";branch=z9hG4bK0123456789abcdef");
    EXPECT_EQ(request.contact, "<sip:dorodurur@" + text(c.local) + ">");

    const std::optional<AlgRequest> parsed = probe::parseAlgRequest(bytesOf(request.datagram));
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->token, kToken);
    EXPECT_EQ(parsed->via, request.via);
    EXPECT_EQ(parsed->from, request.from);
    EXPECT_EQ(parsed->contact, request.contact);

    // The server's answer is never larger than the request, so a path that carried the request can
    // also carry the response.
    const std::string response = responseTo(request.datagram, c.source);
    EXPECT_LE(response.size(), request.datagram.size());
    const std::optional<AlgResult> result = probe::parseAlgResponse(request, bytesOf(response));
    ASSERT_TRUE(result);
    // The source is the endpoint the server saw, which for the NAT case is kMapped, not kLocal.
    EXPECT_EQ(result->source, text(c.source));
    EXPECT_EQ(rewritten(result->upstream), Names{});
    EXPECT_EQ(rewritten(result->downstream), Names{});
    EXPECT_FALSE(result->upstreamRewritten());
    EXPECT_FALSE(result->downstreamRewritten());
  }
}

// What a router's SIP helper does: the private address in the request's
// Via, From and Contact becomes the public one on the way out, and the
// public one in the response becomes the private one on the way back.
TEST(AlgTest, HelperRewritesAreNamedPerDirectionWithBeforeAndAfter) {
  // Outbound, every occurrence of the local endpoint's text becomes the mapped one. Inbound, after
  // the server has answered, every mapped one becomes local again.
  const AlgRequestText request = probe::formatAlgRequest(kLocal, kServer, kToken);
  const std::string outside = replacedAll(request.datagram, text(kLocal), text(kMapped));
  const std::string response =
      replacedAll(responseTo(outside, kMapped), text(kMapped), text(kLocal));

  const std::optional<AlgResult> result = probe::parseAlgResponse(request, bytesOf(response));
  ASSERT_TRUE(result);
  // Even though the inbound replace turned every copy of the mapped text back into the local one,
  // the source still reads as mapped, because its echo is not plain address text.
  EXPECT_EQ(result->source, "192.0.2.1:61000");  // the echo is out of a helper's reach
  // To is named only downstream. The outbound replace of the local endpoint left the request's To
  // alone.
  EXPECT_EQ(rewritten(result->upstream), (Names{"Via", "From", "Contact"}));
  EXPECT_EQ(rewritten(result->downstream), (Names{"Via", "From", "To", "Contact"}));
  // The upstream check pairs the value as formatted with the value the server echoed. Downstream,
  // the roles swap: sent is what the server wrote, and arrived is what came back.
  const HeaderCheck& contactUp = named(result->upstream, "Contact");
  EXPECT_EQ(contactUp.sent, "<sip:dorodurur@10.0.0.2:40000>");
  EXPECT_EQ(contactUp.arrived, "<sip:dorodurur@192.0.2.1:61000>");
  EXPECT_FALSE(contactUp.cut);
  const HeaderCheck& contactDown = named(result->downstream, "Contact");
  EXPECT_EQ(contactDown.sent, "<sip:dorodurur@192.0.2.1:61000>");
  EXPECT_EQ(contactDown.arrived, "<sip:dorodurur@10.0.0.2:40000>");
}

TEST(AlgTest, OnlyTheHeadersAHelperTouchedAreNamed) {
  const AlgRequestText request = probe::formatAlgRequest(kLocal, kServer, kToken);
  struct Case {
    const char* name;
    // replaced changes only the first match. The trailing \r\nX-Padding ties the match to the
    // Contact line, since the same URI may occur in another header too.
    std::string upstreamFrom, upstreamTo;      // in the request's Contact only
    std::string downstreamFrom, downstreamTo;  // in the response's Via only
    Names upstream, downstream;
  };
  // In the third case only the port changes. A port change alone still counts as a rewrite.
  const std::vector<Case> cases = {
      {"Contact out, none back",
       "<sip:dorodurur@10.0.0.2:40000>\r\nX-Padding",
       "<sip:dorodurur@192.0.2.1:61000>\r\nX-Padding",
       "",
       "",
       {"Contact"},
       {}},
      {"none out, Via back",
       "",
       "",
       "SIP/2.0/UDP 192.0.2.1:61000;",
       "SIP/2.0/UDP 10.0.0.2:40000;",
       {},
       {"Via"}},
      {"port only, back",
       "",
       "",
       "SIP/2.0/UDP 192.0.2.1:61000;",
       "SIP/2.0/UDP 192.0.2.1:5060;",
       {},
       {"Via"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string outside = request.datagram;
    // An empty From leaves that direction as the server formatted it.
    if (!c.upstreamFrom.empty()) outside = replaced(outside, c.upstreamFrom, c.upstreamTo);
    std::string response = responseTo(outside, kMapped);
    if (!c.downstreamFrom.empty()) response = replaced(response, c.downstreamFrom, c.downstreamTo);
    const std::optional<AlgResult> result = probe::parseAlgResponse(request, bytesOf(response));
    ASSERT_TRUE(result);
    EXPECT_EQ(rewritten(result->upstream), c.upstream);
    EXPECT_EQ(rewritten(result->downstream), c.downstream);
  }
}

// A header that is absent from the response counts as rewritten downstream, with no arrived value.
TEST(AlgTest, HeaderRemovedOnTheWayBackCountsAsRewritten) {
  const AlgRequestText request = probe::formatAlgRequest(kLocal, kServer, kToken);
  const std::string response = replaced(responseTo(request.datagram, kMapped),
                                        "Contact: <sip:dorodurur@192.0.2.1:61000>\r\n", "");
  const std::optional<AlgResult> result = probe::parseAlgResponse(request, bytesOf(response));
  ASSERT_TRUE(result);
  EXPECT_EQ(rewritten(result->downstream), Names{"Contact"});
  EXPECT_FALSE(named(result->downstream, "Contact").arrived.has_value());
}

// A helper that lengthens a header past what the response echoes: the echo
// holds the start of it and says it was cut.
TEST(AlgTest, OverlongArrivedHeaderIsEchoedCutAndRewritten) {
  const AlgRequestText request = probe::formatAlgRequest(kLocal, kServer, kToken);
  // The Via grows by 123 bytes, and 200 padding bytes are dropped, so the request still shrinks by
  // 77 overall and stays a size the server takes.
  const std::string longVia = request.via + ";received=192.0.2.1;x=" + std::string(100, 'a');
  const std::string outside =
      replaced(replaced(request.datagram, request.via, longVia), std::string(200, 'x'), "");
  const std::string response = responseTo(outside, kMapped);
  const std::optional<AlgResult> result = probe::parseAlgResponse(request, bytesOf(response));
  ASSERT_TRUE(result);
  const HeaderCheck& via = named(result->upstream, "Via");
  EXPECT_TRUE(via.cut);
  EXPECT_TRUE(via.rewritten());
  // The echo keeps only the first kMaxEchoedValue bytes, and the check marks itself cut.
  EXPECT_EQ(via.arrived, longVia.substr(0, probe::kMaxEchoedValue));
  EXPECT_EQ(rewritten(result->upstream), Names{"Via"});
}

// Changes a helper or another SIP stack may make without the request
// ceasing to be ours.
TEST(AlgTest, RequestStillOursAfterHarmlessChanges) {
  const std::string request = probe::formatAlgRequest(kLocal, kServer, kToken).datagram;
  struct Case {
    const char* name;
    std::string datagram;
  };
  const std::vector<Case> cases = {
      {"header added", replaced(request, "Max-Forwards: 70\r\n",
                                "Max-Forwards: 70\r\nRecord-Route: <sip:192.0.2.1;lr>\r\n")},
      {"names in other case", replaced(replaced(request, "Call-ID:", "call-id:"), "Via:", "VIA:")},
      {"blanks around a value", replaced(request, "CSeq: 1 OPTIONS", "CSeq :  1 OPTIONS\t")},
      {"shorter by a rewrite", replaced(request, std::string(600, 'x'), "")},
      {"header order changed", replaced(replaced(request, "CSeq: 1 OPTIONS\r\n", ""),
                                        "Max-Forwards", "CSeq: 1 OPTIONS\r\nMax-Forwards")},
  };
  for (const Case& c : cases) {
    const std::optional<AlgRequest> parsed = probe::parseAlgRequest(bytesOf(c.datagram));
    ASSERT_TRUE(parsed) << c.name;
    EXPECT_EQ(parsed->token, kToken) << c.name;
    // The parsed size is the size that arrived, not kAlgRequestSize. formatAlgResponse later
    // bounds the response by it.
    EXPECT_EQ(parsed->size, c.datagram.size()) << c.name;
  }
}

// Each case changes one thing in an otherwise valid request. The request must be refused whole for
// any one of them.
TEST(AlgTest, RequestRejections) {
  const std::string request = probe::formatAlgRequest(kLocal, kServer, kToken).datagram;
  const std::string padding(400, 'x');
  struct Case {
    const char* name;
    std::string datagram;
  };
  std::vector<Case> cases = {
      {"ordinary SIP, another Call-ID", replaced(request, "dorodurur-alg-", "a84b4c76e66710@")},
      {"token one digit short",
       replaced(request, "0123456789abcdef\r\nCSeq", "0123456789abcde\r\nCSeq")},
      {"token one digit long",
       replaced(request, "0123456789abcdef\r\nCSeq", "0123456789abcdef0\r\nCSeq")},
      {"token upper case", replaced(request, "alg-0123456789abcdef", "alg-0123456789ABCDEF")},
      {"another method", replaced(request, "OPTIONS sip:", "INVITE sip:")},
      {"another version", replaced(request, " SIP/2.0\r\n", " SIP/3.0\r\n")},
      {"no request URI", replaced(request, "sip:dorodurur@198.51.100.10:5060 ", "sip: ")},
      {"another CSeq", replaced(request, "CSeq: 1 OPTIONS", "CSeq: 2 OPTIONS")},
      {"a body",
       replaced(request, "Content-Length: 0\r\n\r\n", "Content-Length: 0\r\n\r\nv=0\r\n")},
      {"a body it announces",
       replaced(request, "Content-Length: 0\r\n\r\n", "Content-Length: 5\r\n\r\nv=0\r\n")},
      {"Via twice",
       replaced(request, "Max-Forwards", "Via: SIP/2.0/UDP 192.0.2.9:5060\r\nMax-Forwards")},
      {"LF line ends", replacedAll(request, "\r\n", "\n")},
      {"a bare LF in a value", replaced(request, "Max-Forwards: 70", "Max-Forwards: 7\n0")},
      {"a folded line", replaced(request, "Max-Forwards: 70\r\n", "Max-Forwards: 70\r\n 71\r\n")},
      {"a zero byte", replaced(request, "Max-Forwards: 70", std::string("Max-Forwards: 7\0", 16))},
      {"an eight-bit byte", replaced(request, "Max-Forwards: 70", "Max-Forwards: 7\xe9")},
      {"no colon", replaced(request, "Max-Forwards: 70", "Max-Forwards 70")},
      {"truncated inside the headers", request.substr(0, 1000)},
      {"no empty line at the end", request.substr(0, request.size() - 2)},
      {"smaller than the smallest", request.substr(0, probe::kMinAlgRequestSize - 1)},
      {"larger than the largest", replaced(request, "xxx", padding)},
      {"empty", ""},
      {"the probe", "DARED PORT CHECK\r\n"},
  };
  // Each pass inserts one more Max-Forwards line before the first one, so kMaxAlgHeaderLines
  // passes exceed the limit. Dropping 300 padding bytes keeps the size in range, so only the line
  // count is at fault.
  std::string many = request;
  for (std::size_t i = 0; i < probe::kMaxAlgHeaderLines; ++i) {
    many = replaced(many, "Max-Forwards", "Max-Forwards: 70\r\nMax-Forwards");
  }
  cases.push_back({"too many header lines", replaced(many, std::string(300, 'x'), "")});
  for (const char* header :
       {"Via: ", "From: ", "To: ", "Call-ID: ", "CSeq: ", "Contact: ", "Content-Length: "}) {
    // "\r\n" + name: the start of the line, not "Via" in "X-Via" or "To" in "Contact".
    const std::size_t at = request.find(std::string("\r\n") + header) + 2;
    // Ends one past the line's own \r\n, so erase removes the whole line and leaves the next
    // line's start intact.
    const std::size_t end = request.find("\r\n", at) + 2;
    cases.push_back({header, std::string(request).erase(at, end - at)});
  }
  for (const Case& c : cases) {
    EXPECT_FALSE(probe::parseAlgRequest(bytesOf(c.datagram))) << c.name;
  }
}

// The values are 1000 bytes, so every echo is cut at its maximum, and the response length depends
// only on the source endpoint and on the request size.
TEST(AlgTest, ResponseNeverLargerThanTheRequestItAnswers) {
  AlgRequest request;
  request.token = kToken;
  // Cut in the echo, and long enough for a four-digit length.
  const std::string longest(1000, 'v');
  request.via = request.from = request.contact = longest;
  struct Case {
    const char* name;
    Endpoint source;
    std::size_t requestSize;
    bool answered;
  };
  // A response that does not fit yields size 0 rather than a shorter answer. One byte less than
  // kMaxAlgResponseSize is too small for the longest source, and even an IPv4 source does not fit
  // the smallest request.
  const std::vector<Case> cases = {
      {"longest response, request as sent", longestIpv6(65535), probe::kAlgRequestSize, true},
      {"longest response, request one byte short", longestIpv6(65535),
       probe::kMaxAlgResponseSize - 1, false},
      {"IPv4, request shrunk to the smallest", kMapped, probe::kMinAlgRequestSize, false},
  };
  for (const Case& c : cases) {
    request.size = c.requestSize;
    probe::AlgResponseText out;
    const std::size_t size = probe::formatAlgResponse(request, c.source, out);
    EXPECT_EQ(size != 0, c.answered) << c.name;
    EXPECT_LE(size, c.requestSize) << c.name;
  }
  request.size = probe::kAlgRequestSize;
  probe::AlgResponseText out;
  // The longest possible response is exactly kMaxAlgResponseSize, and it fits a request of
  // kAlgRequestSize.
  EXPECT_EQ(probe::formatAlgResponse(request, longestIpv6(65535), out), probe::kMaxAlgResponseSize);
}

TEST(AlgTest, ResponseRejections) {
  const AlgRequestText request = probe::formatAlgRequest(kLocal, kServer, kToken);
  const std::string response = responseTo(request.datagram, kMapped);
  // The source echo is a byte count followed by lower-case hex digits. The cases below break the
  // count, the digit parity and the case.
  const std::string source = "X-Seen-Source: 15 3139322e302e322e313a3631303030";
  // Checked first, so that the replacements below surely find their text and each case really
  // changes the response.
  ASSERT_NE(response.find(source), std::string::npos);
  struct Case {
    const char* name;
    std::string datagram;
  };
  const std::vector<Case> cases = {
      {"another request's token",
       replaced(response, "0123456789abcdef\r\nCSeq", "0123456789abcdee\r\nCSeq")},
      {"no Call-ID", replaced(response, "Call-ID: dorodurur-alg-0123456789abcdef\r\n", "")},
      {"another status", replaced(response, "SIP/2.0 200 OK", "SIP/2.0 404 Not Found")},
      {"no source echo", replaced(response, source + "\r\n", "")},
      {"echo length disagrees",
       replaced(response, source, "X-Seen-Source: 14 3139322e302e322e313a3631303030")},
      {"echo odd hex",
       replaced(response, source, "X-Seen-Source: 15 3139322e302e322e313a363130303")},
      {"echo upper-case hex", replaced(response, "3a3631303030", "3A3631303030")},
      {"source not an endpoint", replaced(response, source, "X-Seen-Source: 3 616263")},
      {"Contact echo twice",
       replaced(response, "Content-Length", "X-Seen-Contact: 1 61\r\nContent-Length")},
      {"truncated", response.substr(0, response.size() / 2)},
      {"the probe reply", "OK 192.0.2.1:61000"},
      {"oversize", replaced(response, "Content-Length",
                            "X-Other: " + std::string(2000, 'a') + "\r\nContent-Length")},
  };
  // Every case has to be refused outright, not parsed into a partial result.
  for (const Case& c : cases) {
    EXPECT_FALSE(probe::parseAlgResponse(request, bytesOf(c.datagram))) << c.name;
  }
}

}  // namespace

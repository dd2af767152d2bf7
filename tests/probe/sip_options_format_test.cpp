/*
 * Tests the SIP OPTIONS text format. formatSipOptions builds the request, padding it when asked.
 * parseSipResponse reads a server's reply into fields. parseSipVia splits a Via value into
 * transport, sent-by and the received and rport parameters a server adds. frameSipMessage cuts one
 * whole message from a stream buffer. request() and okResponse() share one token for branch, tag
 * and Call-ID, so the Via a server echoes can be matched to the one sent once its added parameters
 * are stripped.
 */
#include "probe/sip_options_format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using probe::SipFrame;
using probe::SipTransport;

// As the expected text shows, the values become the request URI, the To address and the sent-by
// host:port used in Via, From and Contact; the last is the token that follows z9hG4bK in branch
// and serves as the From tag and the Call-ID suffix.
probe::SipOptionsRequest request(SipTransport transport = SipTransport::kUdp) {
  return {transport, "sip:provider.example", "sip:dorodurur@provider.example", "10.77.0.2:40000",
          "0123456789abcdef"};
}

// A server's response to request(): our headers copied, the Via's received
// and rport filled in, the To tagged.
std::string okResponse(const std::string& extra = "") {
  // extra is inserted before Content-Length, so extra headers stay inside the header block ahead
  // of the terminating empty line.
  return "SIP/2.0 200 OK\r\n"
         "Via: SIP/2.0/UDP 10.77.0.2:40000;branch=z9hG4bK0123456789abcdef;rport=61000;"
         "received=192.0.2.1\r\n"
         "From: <sip:dorodurur@10.77.0.2:40000>;tag=0123456789abcdef\r\n"
         "To: <sip:dorodurur@provider.example>;tag=a6a1c5f60faecf035a1ae5b6e96e979a-9d4b\r\n"
         "Call-ID: dorodurur-sip-0123456789abcdef\r\n"
         "CSeq: 1 OPTIONS\r\n"
         "Server: kamailio (5.6.3 (x86_64/linux))\r\n" +
         extra + "Content-Length: 0\r\n\r\n";
}

TEST(SipOptionsFormat, RequestCarriesWhatAServerCopiesBack) {
  const std::string text = probe::formatSipOptions(request(SipTransport::kTcp));
  EXPECT_EQ(text,
            "OPTIONS sip:provider.example SIP/2.0\r\n"
            "Via: SIP/2.0/TCP 10.77.0.2:40000;branch=z9hG4bK0123456789abcdef;rport\r\n"
            "Max-Forwards: 70\r\n"
            "From: <sip:dorodurur@10.77.0.2:40000>;tag=0123456789abcdef\r\n"
            "To: <sip:dorodurur@provider.example>\r\n"
            "Call-ID: dorodurur-sip-0123456789abcdef\r\n"
            "CSeq: 1 OPTIONS\r\n"
            "Contact: <sip:dorodurur@10.77.0.2:40000;transport=tcp>\r\n"
            "Accept: application/sdp\r\n"
            "User-Agent: dorodurur-check\r\n"
            "Content-Length: 0\r\n\r\n");
  // copiedHeadersOf must yield exactly the Via and To values the formatted request carries, since
  // a response's copies are compared against them.
  const probe::SipCopiedHeaders sent = probe::copiedHeadersOf(request(SipTransport::kTcp));
  EXPECT_NE(text.find("Via: " + sent.via + "\r\n"), std::string::npos);
  EXPECT_NE(text.find("To: " + sent.to + "\r\n"), std::string::npos);
}

TEST(SipOptionsFormat, PaddingFillsToTheSizeAsked) {
  // Both sizes exceed the unpadded request, so an X-Padding header is added and the total must hit
  // the size exactly.
  for (const std::size_t size : {3000u, 450u}) {
    probe::SipOptionsRequest large = request(SipTransport::kTcp);
    large.padTo = size;
    const std::string text = probe::formatSipOptions(large);
    EXPECT_EQ(text.size(), size);
    EXPECT_NE(text.find("\r\nX-Padding: xx"), std::string::npos);
    // Swapping the request line for a status line runs the padded headers through the response
    // parser's rules, showing that padding keeps the header block well formed.
    EXPECT_TRUE(probe::parseSipResponse("SIP/2.0 200 OK\r\n" + text.substr(text.find("\r\n") + 2)));
  }
  probe::SipOptionsRequest tooSmall = request();
  // 100 is below the unpadded request's size, so padding is skipped and the text is unchanged
  // rather than cut short.
  tooSmall.padTo = 100;
  EXPECT_EQ(probe::formatSipOptions(tooSmall), probe::formatSipOptions(request()));
}

TEST(SipOptionsFormat, ResponseFields) {
  const auto response =
      probe::parseSipResponse(okResponse("Allow: OPTIONS, INVITE\r\nAllow: BYE\r\n"));
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->reason, "OK");
  EXPECT_EQ(response->callId, "dorodurur-sip-0123456789abcdef");
  EXPECT_EQ(response->cseq, "1 OPTIONS");
  EXPECT_EQ(response->server, "kamailio (5.6.3 (x86_64/linux))");
  // Repeated Allow headers are joined with ", " in arrival order, while a repeated single-valued
  // header such as Call-ID makes the whole response refused.
  EXPECT_EQ(response->allow, "OPTIONS, INVITE, BYE");
  EXPECT_EQ(response->contentLength, 0u);
  const auto via = probe::parseSipVia(response->via);
  ASSERT_TRUE(via);
  EXPECT_EQ(via->transport, "UDP");
  EXPECT_EQ(via->sentBy, "10.77.0.2:40000");
  EXPECT_EQ(via->received, "192.0.2.1");
  EXPECT_EQ(via->rport, 61000);
  EXPECT_EQ(via->withoutAdded, "SIP/2.0/UDP 10.77.0.2:40000;branch=z9hG4bK0123456789abcdef");
  EXPECT_EQ(probe::parseSipVia(probe::copiedHeadersOf(request()).via)->withoutAdded,
            via->withoutAdded);
}

TEST(SipOptionsFormat, CompactNamesFirstViaAndUserAgent) {
  // Compact names (v, f, t, i, l) read like full ones. Only the first Via value is kept, whether
  // the rest come in a comma list or in later Via headers. User-Agent fills server when no Server
  // header is present.
  const auto response = probe::parseSipResponse(
      "SIP/2.0 404 Not Found\r\n"
      "v: SIP/2.0/TCP [fd77::2]:5070;rport=5070;branch=z9hG4bKa, SIP/2.0/UDP proxy:5060\r\n"
      "Via: SIP/2.0/UDP other:5060\r\n"
      "f: <sip:a@b>;tag=1\r\nt: <sip:c@d>\r\ni: x\r\nCSeq: 1 OPTIONS\r\n"
      "User-Agent: pbx\r\nl: 4\r\n\r\nbody");
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 404);
  EXPECT_EQ(response->reason, "Not Found");
  EXPECT_EQ(response->via, "SIP/2.0/TCP [fd77::2]:5070;rport=5070;branch=z9hG4bKa");
  EXPECT_EQ(response->callId, "x");
  EXPECT_EQ(response->server, "pbx");
  const auto via = probe::parseSipVia(response->via);
  ASSERT_TRUE(via);
  EXPECT_EQ(via->sentBy, "[fd77::2]:5070");
  EXPECT_FALSE(via->received);
  EXPECT_EQ(via->rport, 5070);
}

TEST(SipOptionsFormat, RefusesWhatIsNoOneResponse) {
  const std::string ok = okResponse();
  // Each case breaks one rule: a request line, a status outside 100 to 699 or not three digits, a
  // version other than SIP/2.0, bare LF line ends, no final empty line, a single-valued header
  // twice, a body shorter than Content-Length, a non-numeric length, a control byte in a value, or
  // a total past kMaxSipResponse.
  for (const std::string& bad : std::vector<std::string>{
           std::string("OPTIONS sip:a SIP/2.0\r\n\r\n"),  // a request
           std::string("SIP/2.0 99 Low\r\nContent-Length: 0\r\n\r\n"),
           std::string("SIP/2.0 700 High\r\nContent-Length: 0\r\n\r\n"),
           std::string("SIP/2.0 2000 OK\r\nContent-Length: 0\r\n\r\n"),
           std::string("SIP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n"),
           std::string("SIP/2.0 200 OK\nContent-Length: 0\n\n"),  // bare LF
           ok.substr(0, ok.size() - 2),                           // no empty line
           okResponse("Call-ID: second\r\n"),                     // single-valued twice
           okResponse("CSeq: 2 OPTIONS\r\n"),
           "SIP/2.0 200 OK\r\nContent-Length: 5\r\n\r\nabc",  // body shorter
           "SIP/2.0 200 OK\r\nContent-Length: x\r\n\r\n",
           "SIP/2.0 200 OK\r\nX-Bad: \x01\r\n\r\n",
           "SIP/2.0 200 OK\r\nContent-Length: 0\r\n\r\n" + std::string(probe::kMaxSipResponse, 'x'),
       }) {
    EXPECT_FALSE(probe::parseSipResponse(bad)) << bad;
  }
}

TEST(SipOptionsFormat, ViaParameters) {
  EXPECT_FALSE(probe::parseSipVia("SIP/2.0/UDP"));
  EXPECT_FALSE(probe::parseSipVia("HTTP/1.1 host"));
  // rport, when it has a value, must lie within 1 to 65535, and received must be non-empty and
  // appear once.
  EXPECT_FALSE(probe::parseSipVia("SIP/2.0/UDP h:1;rport=0"));
  EXPECT_FALSE(probe::parseSipVia("SIP/2.0/UDP h:1;rport=70000"));
  EXPECT_FALSE(probe::parseSipVia("SIP/2.0/UDP h:1;received="));
  EXPECT_FALSE(probe::parseSipVia("SIP/2.0/UDP h:1;received=a;received=b"));
  // Spaces around semicolons are accepted and removed. A bare rport leaves rport empty and is left
  // out of withoutAdded.
  const auto flag = probe::parseSipVia("SIP/2.0/UDP h:1 ; rport ; branch=z9hG4bKx");
  ASSERT_TRUE(flag);
  EXPECT_FALSE(flag->rport);
  EXPECT_EQ(flag->withoutAdded, "SIP/2.0/UDP h:1;branch=z9hG4bKx");
}

// Until the header block and Content-Length body bytes are all buffered, the result is kIncomplete
// with size 0. kComplete reports the first message's size and leaves any following bytes
// unconsumed. On a stream a missing length is kMalformed. A declared or buffered size past the
// limit is kTooLarge.
TEST(SipOptionsFormat, StreamFraming) {
  const std::string ok = okResponse();
  const std::string withBody = "SIP/2.0 200 OK\r\nl: 4\r\n\r\nbody";
  struct Case {
    std::string buffered;
    SipFrame::State state;
    std::size_t size;
  } cases[] = {
      {"", SipFrame::State::kIncomplete, 0},
      {ok.substr(0, ok.size() - 1), SipFrame::State::kIncomplete, 0},
      {ok, SipFrame::State::kComplete, ok.size()},
      {ok + "SIP/2.0 200 OK\r\n", SipFrame::State::kComplete, ok.size()},  // the next one waits
      {withBody.substr(0, withBody.size() - 1), SipFrame::State::kIncomplete, 0},
      {withBody, SipFrame::State::kComplete, withBody.size()},
      {"SIP/2.0 200 OK\r\n\r\n", SipFrame::State::kMalformed, 0},  // a stream needs the length
      {"SIP/2.0 200 OK\r\nContent-Length: 70000\r\n\r\n", SipFrame::State::kTooLarge, 0},
      {std::string(probe::kMaxSipResponse, 'x'), SipFrame::State::kTooLarge, 0},
  };
  for (const Case& c : cases) {
    const SipFrame frame = probe::frameSipMessage(c.buffered);
    EXPECT_EQ(frame.state, c.state) << c.buffered;
    EXPECT_EQ(frame.size, c.size) << c.buffered;
  }
}

}  // namespace

// DnsQuery's record lists as --sip reads them, built by hand: what the
// resolver's answer holds besides the records asked (a CNAME, an additional
// section), and IP4_ADDRESS's network byte order.
#include "check/sip/sip_dns_win32.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>

#include "probe/endpoint_text.h"

namespace {

// A list of records, linked in the order they were added.
class Records {
 public:
  DNS_RECORDA& add(WORD type, DNS_SECTION section = DnsSectionAnswer) {
    DNS_RECORDA& record = records_.emplace_back();
    record.wType = type;
    record.Flags.S.Section = section;
    if (records_.size() > 1) records_[records_.size() - 2].pNext = &record;
    return record;
  }
  void addA(std::array<BYTE, 4> bytes, DNS_SECTION section = DnsSectionAnswer) {
    std::memcpy(&add(DNS_TYPE_A, section).Data.A.IpAddress, bytes.data(), bytes.size());
  }
  void addAaaa(std::array<BYTE, 16> bytes) {
    std::memcpy(&add(DNS_TYPE_AAAA).Data.AAAA.Ip6Address, bytes.data(), bytes.size());
  }
  const DNS_RECORDA* first() const { return records_.empty() ? nullptr : &records_.front(); }

 private:
  std::deque<DNS_RECORDA> records_;  // stays where it is as it grows
};

char* text(const char* value) { return const_cast<char*>(value); }

TEST(SipDnsRecords, NaptrAndSrvOfTheAnswerOnly) {
  Records naptr;
  naptr.add(DNS_TYPE_CNAME).Data.CNAME.pNameHost = text("other.example");
  DNS_RECORDA& tls = naptr.add(DNS_TYPE_NAPTR);
  tls.Data.NAPTR = {10, 20, text("s"), text("SIPS+D2T"), text(""), text("_sips._tcp.example")};
  DNS_RECORDA& noRegexp = naptr.add(DNS_TYPE_NAPTR);
  noRegexp.Data.NAPTR = {30, 10, text("S"), text("SIP+D2U"), nullptr, text("_sip._udp.example")};
  naptr.add(DNS_TYPE_NAPTR, DnsSectionAddtional).Data.NAPTR = {
      1, 1, text("s"), text("SIP+D2T"), nullptr, text("extra.example")};
  const std::vector<check::NaptrRecord> found = check::naptrRecordsOf(naptr.first());
  ASSERT_EQ(found.size(), 2U);
  EXPECT_EQ(found[0].order, 10);
  EXPECT_EQ(found[0].preference, 20);
  EXPECT_EQ(found[0].service, "SIPS+D2T");
  EXPECT_EQ(found[0].replacement, "_sips._tcp.example");
  EXPECT_EQ(found[1].flags, "S");
  EXPECT_EQ(found[1].regexp, "");

  Records srv;
  srv.add(DNS_TYPE_SRV).Data.SRV = {text("sip1.example"), 10, 60, 5061, 0};
  srv.add(DNS_TYPE_SRV).Data.SRV = {text("."), 20, 0, 0, 0};  // no service
  srv.addA({192, 0, 2, 1}, DnsSectionAddtional);
  const std::vector<check::SrvRecord> records = check::srvRecordsOf(srv.first());
  ASSERT_EQ(records.size(), 2U);
  EXPECT_EQ(records[0].target, "sip1.example");
  EXPECT_EQ(records[0].priority, 10);
  EXPECT_EQ(records[0].weight, 60);
  EXPECT_EQ(records[0].port, 5061);
  EXPECT_EQ(records[1].target, ".");
  EXPECT_TRUE(check::srvRecordsOf(nullptr).empty());
}

// A CNAME's target's addresses count; a repeated one once; the bytes in
// the order the network gave them.
TEST(SipDnsRecords, AddressesInTheirOrderEachOnce) {
  Records records;
  records.add(DNS_TYPE_CNAME).Data.CNAME.pNameHost = text("sip.example");
  records.addA({192, 0, 2, 10});
  records.addAaaa({0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02});
  records.addA({192, 0, 2, 10});
  records.addA({198, 51, 100, 7});
  records.addA({203, 0, 113, 1}, DnsSectionAuthority);
  std::vector<std::string> shown;
  for (const probe::IpAddress& address : check::addressRecordsOf(records.first()))
    shown.push_back(probe::toText(address));
  EXPECT_EQ(shown, (std::vector<std::string>{"192.0.2.10", "2001:db8::2", "198.51.100.7"}));
}

}  // namespace

// --sip's lookups on Windows: the system's resolver (DnsQuery). It answers
// one query per call and cannot be cancelled, so each query of a stage
// runs on a thread of its own; at the stage's deadline those still asking
// are left to end alone, and their answers are dropped.
#include "check/sip/sip_dns_win32.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "check/sip/sip_stream.h"
#include "rtl/system_message.h"

namespace check {

namespace {

std::string text(const char* value) { return value == nullptr ? std::string() : value; }

bool isAnswer(const DNS_RECORDA* record, WORD type) {
  return record->wType == type && record->Flags.S.Section == DnsSectionAnswer;
}

void freeRecords(DNS_RECORDA* first) {
  if (first != nullptr) DnsRecordListFree(reinterpret_cast<PDNS_RECORD>(first), DnsFreeRecordList);
}

// What one query's thread found, and whether anyone still waits for it.
struct Query {
  std::string name;
  WORD type = 0;
  bool done = false;
  bool abandoned = false;
  DNS_STATUS status = 0;
  DNS_RECORDA* records = nullptr;
  // Called on the asking thread by run(): answered false at the deadline.
  std::function<void(bool answered, DNS_STATUS status, const DNS_RECORDA* records)> deliver;
};

// Shared with the threads, which may outlive the lookups.
struct Stage {
  std::mutex mutex;
  std::condition_variable changed;
};

// The addresses of one host come from two queries, A then AAAA.
struct HostAnswer {
  bool answered = false;
  DNS_STATUS status = 0;
  std::vector<probe::IpAddress> found;
};

class WindowsLookups final : public SipLookups {
 public:
  ~WindowsLookups() override {
    const std::lock_guard lock(stage_->mutex);
    for (const std::shared_ptr<Query>& query : queries_) {
      query->abandoned = true;
      if (query->done) freeRecords(std::exchange(query->records, nullptr));
    }
  }

  const std::string& failure() const override { return failure_; }

  void naptr(const std::string& name, std::vector<NaptrRecord>& into) override {
    ask(name, DNS_TYPE_NAPTR, [&into](bool answered, DNS_STATUS status, const DNS_RECORDA* first) {
      if (answered && status == 0) into = naptrRecordsOf(first);
    });
  }

  void srv(const std::string& name, std::vector<SrvRecord>& into) override {
    ask(name, DNS_TYPE_SRV, [&into](bool answered, DNS_STATUS status, const DNS_RECORDA* first) {
      if (answered && status == 0) into = srvRecordsOf(first);
    });
  }

  void addresses(const std::string& host, SipResolution& into) override {
    auto v4 = std::make_shared<HostAnswer>();
    ask(host, DNS_TYPE_A, [v4](bool answered, DNS_STATUS status, const DNS_RECORDA* first) {
      v4->answered = answered;
      v4->status = status;
      if (answered && status == 0) v4->found = addressRecordsOf(first);
    });
    // Asked after A, so answered after it: both are known here.
    ask(host, DNS_TYPE_AAAA,
        [v4, host, &into](bool answered, DNS_STATUS status, const DNS_RECORDA* first) {
          std::vector<probe::IpAddress> found = v4->found;
          if (answered && status == 0) {
            for (const probe::IpAddress& address : addressRecordsOf(first)) {
              if (std::find(found.begin(), found.end(), address) == found.end())
                found.push_back(address);
            }
          }
          if (!found.empty()) {
            into.addresses[host] = found;
          } else if (!v4->answered && !answered) {
            into.errors[host] = "no answer in time";
          } else {
            // The A query's words unless it found the name but no address.
            const DNS_STATUS words = v4->answered && v4->status != 0 ? v4->status
                                     : answered && status != 0       ? status
                                                                     : DNS_INFO_NO_RECORDS;
            into.errors[host] = rtl::systemMessage(words);
          }
        });
  }

  void run(SipClock::time_point deadline) override {
    std::unique_lock lock(stage_->mutex);
    stage_->changed.wait_until(lock, deadline, [this] {
      return std::all_of(queries_.begin(), queries_.end(),
                         [](const std::shared_ptr<Query>& query) { return query->done; });
    });
    std::vector<std::shared_ptr<Query>> asked;
    asked.swap(queries_);
    for (const std::shared_ptr<Query>& query : asked) {
      if (!query->done) query->abandoned = true;
    }
    lock.unlock();
    // Only the finished ones are read: the others' threads no longer touch
    // what their query delivers to.
    for (const std::shared_ptr<Query>& query : asked) {
      query->deliver(query->done, query->status, query->records);
      if (query->done) freeRecords(std::exchange(query->records, nullptr));
    }
  }

 private:
  void ask(const std::string& name, WORD type, decltype(Query::deliver) deliver) {
    auto query = std::make_shared<Query>();
    query->name = name;
    query->type = type;
    query->deliver = std::move(deliver);
    queries_.push_back(query);
    std::thread([query, stage = stage_] {
      DNS_RECORDA* first = nullptr;
      const DNS_STATUS status =
          DnsQuery_A(query->name.c_str(), query->type, DNS_QUERY_STANDARD, nullptr,
                     reinterpret_cast<PDNS_RECORD*>(&first), nullptr);
      const std::lock_guard lock(stage->mutex);
      if (query->abandoned) {
        freeRecords(first);
        return;
      }
      query->status = status;
      query->records = first;
      query->done = true;
      stage->changed.notify_all();
    }).detach();
  }

  std::shared_ptr<Stage> stage_ = std::make_shared<Stage>();
  std::vector<std::shared_ptr<Query>> queries_;  // this stage's
  std::string failure_;                          // DnsQuery needs nothing started: always ""
};

}  // namespace

std::vector<NaptrRecord> naptrRecordsOf(const DNS_RECORDA* first) {
  std::vector<NaptrRecord> records;
  for (const DNS_RECORDA* record = first; record != nullptr; record = record->pNext) {
    if (!isAnswer(record, DNS_TYPE_NAPTR)) continue;
    const DNS_NAPTR_DATAA& naptr = record->Data.NAPTR;
    records.push_back({naptr.wOrder, naptr.wPreference, text(naptr.pFlags), text(naptr.pService),
                       text(naptr.pRegularExpression), text(naptr.pReplacement)});
  }
  return records;
}

std::vector<SrvRecord> srvRecordsOf(const DNS_RECORDA* first) {
  std::vector<SrvRecord> records;
  for (const DNS_RECORDA* record = first; record != nullptr; record = record->pNext) {
    if (!isAnswer(record, DNS_TYPE_SRV)) continue;
    const DNS_SRV_DATAA& srv = record->Data.SRV;
    records.push_back({srv.wPriority, srv.wWeight, srv.wPort, text(srv.pNameTarget)});
  }
  return records;
}

std::vector<probe::IpAddress> addressRecordsOf(const DNS_RECORDA* first) {
  std::vector<probe::IpAddress> found;
  for (const DNS_RECORDA* record = first; record != nullptr; record = record->pNext) {
    std::optional<probe::IpAddress> address;
    if (isAnswer(record, DNS_TYPE_A)) {
      // IP4_ADDRESS is in network order.
      address = probe::IpAddress::fromIpv4(ntohl(record->Data.A.IpAddress));
    } else if (isAnswer(record, DNS_TYPE_AAAA)) {
      std::array<std::uint8_t, 16> bytes;
      std::memcpy(bytes.data(), &record->Data.AAAA.Ip6Address, bytes.size());
      address = probe::IpAddress::fromIpv6(bytes);
    }
    if (address && std::find(found.begin(), found.end(), *address) == found.end())
      found.push_back(*address);
  }
  return found;
}

std::unique_ptr<SipLookups> makeSipLookups() { return std::make_unique<WindowsLookups>(); }

}  // namespace check

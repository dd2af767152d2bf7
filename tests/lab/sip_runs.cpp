#include "sip_runs.h"

#include <regex>

#include "support/report_schema.h"

namespace lab {

CheckRun runSipCheck(const Lab& lab, std::vector<std::string> args,
                     std::chrono::milliseconds patience) {
  args.insert(args.begin(), {"ip", "netns", "exec", lab.client().name(), CHECK_PATH, "--json"});
  const Finished finished = runToEnd(args, "", "", patience);
  CheckRun run{finished.exitCode, nlohmann::json::parse(finished.out, nullptr, false),
               finished.err};
  if (!run.report.is_discarded()) {
    EXPECT_EQ(testsupport::schemaErrors(run.report), "") << finished.out;
  }
  return run;
}

SipsakAnswer runSipsak(const Lab& lab, const std::string& uri, bool tcp) {
  // Its Via as a phone writes it, with the client's address and the port it
  // sends from (what a helper rewrites); by default it writes its host
  // name's address.
  std::vector<std::string> args{
      "sipsak", "-vv", "-H", std::string("10.77.0.2"), "-l", tcp ? "5071" : "5070", "-s", uri};
  // UDP from the port it listens on (-S), as phones do.
  args.insert(args.end(), tcp ? std::initializer_list<std::string>{"-E", "tcp"}
                              : std::initializer_list<std::string>{"-S"});
  const Finished finished = runToEnd(args, "", lab.client().name(), 10s);
  SipsakAnswer answer;
  answer.out = finished.out + finished.err;
  std::smatch found;
  if (std::regex_search(answer.out, found, std::regex("SIP/2\\.0 ([0-9]{3}) "))) {
    answer.status = std::stoi(found[1]);
  }
  // The response's Via, with what the server saw.
  const std::regex via("Via: SIP/2\\.0/[A-Z]+ [^:]+:([0-9]+)[^\\r\\n]*");
  for (auto it = std::sregex_iterator(answer.out.begin(), answer.out.end(), via);
       it != std::sregex_iterator(); ++it) {
    const std::string line = (*it)[0];
    std::smatch part;
    if (std::regex_search(line, part, std::regex("received=([0-9a-fA-F.:]+)"))) {
      answer.received = part[1];
    }
    if (std::regex_search(line, part, std::regex("rport=([0-9]+)"))) answer.rport = part[1];
    answer.local = (*it)[1];
  }
  return answer;
}

}  // namespace lab

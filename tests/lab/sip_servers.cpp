#include "sip_servers.h"

#include <fstream>
#include <stdexcept>
#include <thread>

namespace lab {

namespace {

// Every address a server listens on, and the certificate it shows.
struct Listener {
  const char* address;
  const char* certificate;  // the name of its certificate's files
};
// Each entry becomes UDP and TCP listeners on 5060 and a TLS listener on 5061 in kamailioConfig.
// Each entry whose certificate is not good also gets its own address:5061 section in tls.cfg. The
// IPv6 address is bracketed because both uses append a port to it.
constexpr Listener kListeners[] = {
    {"192.0.2.2", "good"},      {"[2001:db8::2]", "good"},  {"192.0.2.6", "good"},
    {"192.0.2.7", "good"},      {"192.0.2.3", "wrongname"}, {"192.0.2.4", "expired"},
    {"192.0.2.5", "unknownca"},
};
// Added to the server's s0; 192.0.2.2 and .3 it has already.
constexpr const char* kExtraAddresses[] = {"192.0.2.4", "192.0.2.5", "192.0.2.6", "192.0.2.7",
                                           "192.0.2.9"};

// The stream is checked only after writing, so a failed open and a failed write both throw.
void write(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  if (!out) throw std::runtime_error("lab: cannot write " + path.string());
}

// A key and a certificate signed by the CA named ca (its files ca.pem and
// ca.key in dir), from a certtool template.
void certificate(const std::filesystem::path& dir, const std::string& name, const std::string& ca,
                 const std::string& temp) {
  // The CA's .pem and .key must already be in dir, so makeCertificates makes both authorities
  // before any server certificate.
  const std::string key = (dir / (name + ".key")).string();
  write(dir / (name + ".tmpl"), temp);
  runOrThrow({"certtool", "--generate-privkey", "--key-type=ecdsa", "--outfile", key});
  runOrThrow({"certtool", "--generate-certificate", "--load-privkey", key, "--load-ca-certificate",
              (dir / (ca + ".pem")).string(), "--load-ca-privkey", (dir / (ca + ".key")).string(),
              "--template", (dir / (name + ".tmpl")).string(), "--outfile",
              (dir / (name + ".pem")).string()});
}

// A self-signed ECDSA CA valid for 30 days. certificate loads its .pem and .key by the same name.
void authority(const std::filesystem::path& dir, const std::string& name) {
  const std::string key = (dir / (name + ".key")).string();
  write(dir / (name + ".tmpl"),
        "cn = \"dorodurur lab " + name + "\"\nca\ncert_signing_key\nexpiration_days = 30\n");
  runOrThrow({"certtool", "--generate-privkey", "--key-type=ecdsa", "--outfile", key});
  runOrThrow({"certtool", "--generate-self-signed", "--load-privkey", key, "--template",
              (dir / (name + ".tmpl")).string(), "--outfile", (dir / (name + ".pem")).string()});
}

// extra goes between the common name and the usage flags and carries each certificate's names and
// validity.
std::string serverTemplate(const std::string& cn, const std::string& extra) {
  return "cn = \"" + cn + "\"\n" + extra + "tls_www_server\nsigning_key\nencryption_key\n";
}

void makeCertificates(const std::filesystem::path& dir) {
  authority(dir, "ca");
  authority(dir, "otherca");
  // good names lab.example, failover.lab.example and the sip:lab.example URI, so those targets
  // verify against it.
  certificate(dir, "good", "ca",
              serverTemplate("sip.lab.example",
                             "dns_name = \"lab.example\"\n"
                             "dns_name = \"failover.lab.example\"\n"
                             "uri = \"sip:lab.example\"\n"
                             "expiration_days = 30\n"));
  certificate(
      dir, "wrongname", "ca",
      serverTemplate("other.example", "dns_name = \"other.example\"\nexpiration_days = 30\n"));
  // Its activation and expiration are both in the past, so it is expired whenever the lab runs.
  certificate(dir, "expired", "ca",
              serverTemplate("expired.lab.example",
                             "dns_name = \"expired.lab.example\"\n"
                             "activation_date = \"2020-01-01 00:00:00 UTC\"\n"
                             "expiration_date = \"2021-01-01 00:00:00 UTC\"\n"));
  // Signed by otherca, whose pem is never given to the check, so it cannot chain to the lab CA.
  certificate(dir, "unknownca", "otherca",
              serverTemplate("unknownca.lab.example",
                             "dns_name = \"unknownca.lab.example\"\nexpiration_days = 30\n"));
}

std::string kamailioConfig(const std::filesystem::path& dir) {
  std::string listen;
  for (const Listener& l : kListeners) {
    listen += std::string("listen=udp:") + l.address + ":5060\nlisten=tcp:" + l.address +
              ":5060\nlisten=tls:" + l.address + ":5061\n";
  }
  // The domain checks come before the method check, so a request for notfound or
  // forbidden.lab.example gets 404 or 403 even when it is an OPTIONS. Every other OPTIONS gets 200
  // and any other method 405.
  return "#!KAMAILIO\n"
         "debug=1\nlog_stderror=yes\nchildren=2\ntcp_children=2\nenable_tls=yes\n"
         "dns=no\nrev_dns=no\nauto_aliases=no\n" +
         listen +
         "mpath=\"/usr/lib/x86_64-linux-gnu/kamailio/modules/\"\n"
         "loadmodule \"sl.so\"\nloadmodule \"pv.so\"\nloadmodule \"textops.so\"\n"
         "loadmodule \"tls.so\"\n"
         "modparam(\"tls\", \"config\", \"" +
         (dir / "tls.cfg").string() +
         "\")\n"
         "request_route {\n"
         "  if ($rd == \"notfound.lab.example\") { sl_send_reply(\"404\", \"Not Found\"); exit; }\n"
         "  if ($rd == \"forbidden.lab.example\") { sl_send_reply(\"403\", \"Forbidden\"); exit; "
         "}\n"
         "  if (is_method(\"OPTIONS\")) { sl_send_reply(\"200\", \"OK\"); exit; }\n"
         "  sl_send_reply(\"405\", \"Method Not Allowed\");\n"
         "}\n";
}

std::string tlsConfig(const std::filesystem::path& dir) {
  const auto section = [&](const std::string& head, const std::string& name) {
    return "[" + head + "]\nmethod = TLSv1.2+\ncertificate = " + (dir / (name + ".pem")).string() +
           "\nprivate_key = " + (dir / (name + ".key")).string() + "\n";
  };
  // The default section serves good on every listener without its own section, which covers sip1's
  // two addresses and those of sip2 and sip3.
  std::string text = section("server:default", "good");
  for (const Listener& l : kListeners) {
    if (std::string(l.certificate) != "good") {
      text += section(std::string("server:") + l.address + ":5061", l.certificate);
    }
  }
  return text;
}

std::vector<std::string> dnsmasqArguments(const std::filesystem::path& dir) {
  std::vector<std::string> args{
      "dnsmasq",
      "--keep-in-foreground",
      "--no-resolv",
      "--no-hosts",
      "--conf-file=/dev/null",
      "--listen-address=192.0.2.2",
      "--bind-interfaces",
      "--user=root",
      "--group=root",
      "--log-facility=-",
      "--local=/lab.example/",
      "--pid-file=" + (dir / "dnsmasq.pid").string(),
      "--naptr-record=lab.example,10,10,s,SIPS+D2T,,_sips._tcp.lab.example",
      "--naptr-record=lab.example,20,10,s,SIP+D2T,,_sip._tcp.lab.example",
      "--naptr-record=lab.example,30,10,s,SIP+D2U,,_sip._udp.lab.example",
      "--host-record=sip1.lab.example,192.0.2.2,2001:db8::2",
      "--host-record=sip2.lab.example,192.0.2.6",
      "--host-record=sip3.lab.example,192.0.2.7",
      "--host-record=dead.lab.example,192.0.2.9",
      "--host-record=notfound.lab.example,192.0.2.2",
      "--host-record=forbidden.lab.example,192.0.2.2",
      "--host-record=wrongname.lab.example,192.0.2.3",
      "--host-record=expired.lab.example,192.0.2.4",
      "--host-record=unknownca.lab.example,192.0.2.5"};
  // Each service lists sip1, sip2 and sip3 at priorities 10, 20 and 30, all with weight 50. TLS
  // uses port 5061 and the others 5060, so _sips._tcp gives sip3 port 5061 at priority 30.
  for (const char* service : {"_sips._tcp", "_sip._tcp", "_sip._udp"}) {
    const std::string port = std::string(service) == "_sips._tcp" ? "5061" : "5060";
    int priority = 10;
    for (const char* host : {"sip1", "sip2", "sip3"}) {
      args.push_back("--srv-host=" + std::string(service) + ".lab.example," + host +
                     ".lab.example," + port + "," + std::to_string(priority) + ",50");
      priority += 10;
    }
  }
  // failover.lab.example has UDP and TCP only: dead.lab.example at priority 10 comes before sip1
  // at priority 20.
  for (const char* service : {"_sip._tcp", "_sip._udp"}) {
    args.push_back("--srv-host=" + std::string(service) +
                   ".failover.lab.example,dead.lab.example,5060,10,50");
    args.push_back("--srv-host=" + std::string(service) +
                   ".failover.lab.example,sip1.lab.example,5060,20,50");
  }
  return args;
}

// Until the server answers an OPTIONS over TCP from its own namespace: its
// TCP workers start after its sockets listen.
bool listening(const Lab& lab) {
  for (int i = 0; i < 100; ++i) {
    const Finished asked =
        runToEnd({"sipsak", "-E", "tcp", "-s", "sip:192.0.2.7"}, "", lab.server().name(), 2s);
    if (asked.exitCode == 0) return true;  // sipsak's word for a 200
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

}  // namespace

// dir_ is named after the client namespace under kOwnersDir. resolver_ is where ip netns exec
// looks for that namespace's resolv.conf.
SipServers::SipServers(const Lab& lab)
    : lab_(lab),
      dir_(std::filesystem::path(kOwnersDir) / (lab.client().name() + ".sip")),
      resolver_(std::filesystem::path("/etc/netns") / lab.client().name()) {
  std::filesystem::create_directories(dir_);
  makeCertificates(dir_);
  for (const char* address : kExtraAddresses) {
    runOrThrow({"ip", "addr", "add", std::string(address) + "/24", "dev", "s0"}, "",
               lab.server().name());
  }
  write(dir_ / "kamailio.cfg", kamailioConfig(dir_));
  write(dir_ / "tls.cfg", tlsConfig(dir_));
  std::filesystem::create_directories(resolver_);
  // Written before any client run, so the client resolves through the lab's dnsmasq.
  write(resolver_ / "resolv.conf", "nameserver 192.0.2.2\n");
  dns_ = std::make_unique<Process>(lab.server().name(), dnsmasqArguments(dir_),
                                   environmentWithout({}));
  if (!dns_->waitForErr("started", 10s)) {
    throw std::runtime_error("lab: dnsmasq did not start: " + dns_->err());
  }
  sip_ = std::make_unique<Process>(
      lab.server().name(),
      std::vector<std::string>{"kamailio", "-f", (dir_ / "kamailio.cfg").string(), "-DD", "-E",
                               "-Y", dir_.string(), "-P", (dir_ / "kamailio.pid").string()},
      environmentWithout({}));
  if (!listening(lab)) {
    sip_->waitForErr("\n\n", 1s);  // what it said, for the message
    throw std::runtime_error("lab: kamailio did not listen: " + sip_->err());
  }
}

SipServers::~SipServers() {
  // kamailio stops before dnsmasq, the reverse of their start order, and both stop before their
  // files are deleted. Removal errors are ignored rather than thrown.
  sip_.reset();
  dns_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(resolver_, ignored);
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace lab

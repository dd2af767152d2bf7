// --sip's connections on Windows: non-blocking Winsock sockets and select,
// TLS with Schannel. The certificate is checked here, not by Schannel
// (manual validation): the chain against the system's store or the CAs of
// --ca-file, with each failure's reason kept; the name by sip_result's
// rules (RFC 5922), from the subjectAltName read here.
#define SECURITY_WIN32
// SCH_CREDENTIALS (TLS 1.3's credentials) and its UNICODE_STRING.
#define SCHANNEL_USE_BLACKLISTS
// In this order: windows.h after winsock2.h, the security headers after both.
#include <winsock2.h>
//
#include <ws2tcpip.h>
//
#include <windows.h>
//
#include <wincrypt.h>
//
#include <subauth.h>
//
#include <schannel.h>
#include <security.h>
#include <sspi.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "check/sip/sip_stream.h"
#include "net/sockaddr.h"
#include "net/socket.h"
#include "rtl/system_message.h"

namespace check {

namespace {

using Ending = SipExchange::Ending;
using Io = SipStream::Io;

// Until the socket can be read (or written), or the deadline: false then.
// A failed connect shows as an exception.
bool waitFor(SOCKET socket, bool write, SipClock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - SipClock::now()).count();
    if (left <= 0) return false;
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(socket, &ready);
    FD_SET(socket, &failed);
    timeval wait{static_cast<long>(left / 1000000), static_cast<long>(left % 1000000)};
    const int count =
        ::select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &wait);
    if (count > 0) return true;
    if (count < 0) return false;
  }
}

std::string utf8(const wchar_t* text) {
  if (text == nullptr) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

std::string words(SECURITY_STATUS status) {
  return rtl::systemMessage(static_cast<unsigned long>(status));
}

// The protocol as GnuTLS names it, so that both builds report alike.
std::string versionName(DWORD protocol) {
  if ((protocol & SP_PROT_TLS1_3_CLIENT) != 0) return "TLS1.3";
  if ((protocol & SP_PROT_TLS1_2_CLIENT) != 0) return "TLS1.2";
  if ((protocol & SP_PROT_TLS1_1_CLIENT) != 0) return "TLS1.1";
  if ((protocol & SP_PROT_TLS1_0_CLIENT) != 0) return "TLS1.0";
  return "unknown";
}

std::string cipherName(const SecPkgContext_ConnectionInfo& info) {
  switch (info.aiCipher) {
    case CALG_AES_128:
      return "AES-128";
    case CALG_AES_256:
      return "AES-256";
    case CALG_3DES:
      return "3DES-CBC";
    case CALG_RC4:
      return "ARCFOUR-128";
    default:
      return "cipher " + std::to_string(info.aiCipher) + " of " +
             std::to_string(info.dwCipherStrength) + " bits";
  }
}

std::string isoTime(const FILETIME& when) {
  SYSTEMTIME utc{};
  if (!FileTimeToSystemTime(&when, &utc)) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02uZ", utc.wYear, utc.wMonth,
                utc.wDay, utc.wHour, utc.wMinute, utc.wSecond);
  return text;
}

// The leaf's subject, expiry and names.
void readLeaf(PCCERT_CONTEXT leaf, TlsSession& found) {
  char subject[512];
  if (CertNameToStrA(X509_ASN_ENCODING, &leaf->pCertInfo->Subject,
                     CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG, subject,
                     sizeof subject) > 1) {
    found.subject = subject;
  }
  found.notAfter = isoTime(leaf->pCertInfo->NotAfter);
  char cn[256];
  if (CertGetNameStringA(leaf, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(szOID_COMMON_NAME), cn,
                         sizeof cn) > 1) {
    found.commonName = cn;
  }
  const CERT_EXTENSION* names = CertFindExtension(
      szOID_SUBJECT_ALT_NAME2, leaf->pCertInfo->cExtension, leaf->pCertInfo->rgExtension);
  CERT_ALT_NAME_INFO* info = nullptr;
  DWORD size = 0;
  if (names == nullptr ||
      !CryptDecodeObjectEx(X509_ASN_ENCODING, X509_ALTERNATE_NAME, names->Value.pbData,
                           names->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &info, &size)) {
    return;
  }
  // A bounded number of names, each of a bounded length.
  for (DWORD i = 0; i < info->cAltEntry && i < 64; ++i) {
    const CERT_ALT_NAME_ENTRY& entry = info->rgAltEntry[i];
    if (entry.dwAltNameChoice == CERT_ALT_NAME_DNS_NAME) {
      found.dnsNames.push_back(utf8(entry.pwszDNSName).substr(0, 255));
    } else if (entry.dwAltNameChoice == CERT_ALT_NAME_URL) {
      found.sipUris.push_back(utf8(entry.pwszURL).substr(0, 255));
    }
  }
  LocalFree(info);
}

// A certificate store closed when it goes.
class Store {
 public:
  explicit Store(HCERTSTORE store = nullptr) : store_(store) {}
  ~Store() {
    if (store_ != nullptr) CertCloseStore(store_, 0);
  }
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;
  HCERTSTORE get() const { return store_; }
  void reset(HCERTSTORE store) {
    if (store_ != nullptr) CertCloseStore(store_, 0);
    store_ = store;
  }

 private:
  HCERTSTORE store_;
};

// The CAs of a PEM file in a store of their own: "" and the store, or why not.
std::string loadCaFile(const std::string& path, Store& store) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return path + ": cannot be read";
  std::stringstream text;
  text << in.rdbuf();
  const std::string pem = text.str();
  store.reset(CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr));
  if (store.get() == nullptr) return path + ": " + rtl::systemMessage(GetLastError());
  static constexpr std::string_view kBegin = "-----BEGIN CERTIFICATE-----";
  static constexpr std::string_view kEnd = "-----END CERTIFICATE-----";
  int loaded = 0;
  for (std::size_t at = pem.find(kBegin); at != std::string::npos; at = pem.find(kBegin, at)) {
    const std::size_t end = pem.find(kEnd, at);
    if (end == std::string::npos) break;
    const std::string one = pem.substr(at, end + kEnd.size() - at);
    at = end;
    DWORD size = 0;
    if (!CryptStringToBinaryA(one.c_str(), static_cast<DWORD>(one.size()),
                              CRYPT_STRING_BASE64HEADER, nullptr, &size, nullptr, nullptr)) {
      continue;
    }
    std::vector<BYTE> der(size);
    if (CryptStringToBinaryA(one.c_str(), static_cast<DWORD>(one.size()), CRYPT_STRING_BASE64HEADER,
                             der.data(), &size, nullptr, nullptr) &&
        CertAddEncodedCertificateToStore(store.get(), X509_ASN_ENCODING, der.data(), size,
                                         CERT_STORE_ADD_USE_EXISTING, nullptr)) {
      ++loaded;
    }
  }
  return loaded > 0 ? "" : path + ": no trusted certificate in it";
}

// The chain of the server's certificate against the system's roots, or
// against the CAs given (only them, as on Linux): the reasons it failed.
void verifyChain(PCCERT_CONTEXT leaf, HCERTSTORE cas, TlsSession& found) {
  Store extra(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
  if (extra.get() != nullptr) {
    if (leaf->hCertStore != nullptr) CertAddStoreToCollection(extra.get(), leaf->hCertStore, 0, 0);
    if (cas != nullptr) CertAddStoreToCollection(extra.get(), cas, 0, 0);
  }
  CERT_CHAIN_PARA parameters{};
  parameters.cbSize = sizeof parameters;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  if (!CertGetCertificateChain(nullptr, leaf, nullptr, extra.get(), &parameters, 0, nullptr,
                               &chain)) {
    found.otherwiseInvalid = true;
    return;
  }
  DWORD errors = chain->TrustStatus.dwErrorStatus;
  const CERT_SIMPLE_CHAIN* simple = chain->cChain > 0 ? chain->rgpChain[0] : nullptr;
  const PCCERT_CONTEXT root = simple != nullptr && simple->cElement > 0
                                  ? simple->rgpElement[simple->cElement - 1]->pCertContext
                                  : nullptr;
  if (cas != nullptr) {
    // Trusted only when it ends at one of the CAs given; the system's
    // trust in its root then does not count.
    const bool ours = root != nullptr && (errors & CERT_TRUST_IS_PARTIAL_CHAIN) == 0 &&
                      CertFindCertificateInStore(cas, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING,
                                                 root, nullptr) != nullptr;
    if (ours) {
      errors &= ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT);
    } else {
      errors |= CERT_TRUST_IS_UNTRUSTED_ROOT;
    }
  }
  CertFreeCertificateChain(chain);
  // No revocation was asked for: what it could not tell does not count.
  errors &=
      ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
  found.signerUnknown =
      (errors & (CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN)) != 0;
  if ((errors & CERT_TRUST_IS_NOT_TIME_VALID) != 0) {
    // The leaf's own dates say which; a CA's out of its time counts as expired.
    if (CertVerifyTimeValidity(nullptr, leaf->pCertInfo) < 0) {
      found.notYetValid = true;
    } else {
      found.expired = true;
    }
  }
  found.otherwiseInvalid =
      (errors & ~static_cast<DWORD>(CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                                    CERT_TRUST_IS_NOT_TIME_VALID)) != 0;
}

// A socket closed when it goes.
class Socket {
 public:
  explicit Socket(SOCKET socket) : socket_(socket) {}
  ~Socket() {
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return socket_; }

 private:
  SOCKET socket_;
};

class SchannelStream final : public SipStream {
 public:
  explicit SchannelStream(SOCKET socket) : socket_(socket) {}
  ~SchannelStream() override {
    if (secured_) DeleteSecurityContext(&context_);
  }
  SchannelStream(const SchannelStream&) = delete;
  SchannelStream& operator=(const SchannelStream&) = delete;

  SOCKET socket() const { return socket_.get(); }

  // The handshake and what it showed of the server's certificate.
  TlsSession handshake(CredHandle& credentials, const std::string& name, HCERTSTORE cas,
                       SipClock::time_point deadline) {
    TlsSession found;
    credentials_ = &credentials;
    name_ = name;
    SECURITY_STATUS status = step(true, deadline);
    for (;;) {
      if (status == SEC_E_OK) break;
      if (status == kNotSent) {
        found.libraryError = "the handshake could not be sent";
        return found;
      }
      if (status == SEC_E_INCOMPLETE_MESSAGE ||
          (status == SEC_I_CONTINUE_NEEDED && encrypted_.empty())) {
        const Io io = rawReceive(encrypted_, deadline);
        if (io != Io::kDone) {
          found.libraryError = io == Io::kTimeout  ? "no handshake in time"
                               : io == Io::kClosed ? "closed by the server during the handshake"
                                                   : "reset during the handshake";
          return found;
        }
      } else if (status != SEC_I_CONTINUE_NEEDED && status != SEC_I_INCOMPLETE_CREDENTIALS) {
        // SEC_I_INCOMPLETE_CREDENTIALS: the server asks for a client
        // certificate, and the next step goes on without one.
        found.libraryError = words(status);
        return found;
      }
      status = step(false, deadline);
    }
    found.handshakeDone = true;
    SecPkgContext_ConnectionInfo info{};
    if (QueryContextAttributesA(&context_, SECPKG_ATTR_CONNECTION_INFO, &info) == SEC_E_OK) {
      found.version = versionName(info.dwProtocol);
      found.cipher = cipherName(info);
    }
    SecPkgContext_CipherInfo suite{};
    if (QueryContextAttributesA(&context_, SECPKG_ATTR_CIPHER_INFO, &suite) == SEC_E_OK &&
        suite.szCipherSuite[0] != 0) {
      found.cipher = utf8(suite.szCipherSuite);
    }
    QueryContextAttributesA(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
    PCCERT_CONTEXT leaf = nullptr;
    if (QueryContextAttributesA(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &leaf) == SEC_E_OK &&
        leaf != nullptr) {
      readLeaf(leaf, found);
      verifyChain(leaf, cas, found);
      CertFreeCertificateContext(leaf);
    } else {
      found.otherwiseInvalid = true;  // no certificate at all
    }
    tls_ = true;
    return found;
  }

  Io send(std::string_view bytes, SipClock::time_point deadline) override {
    if (!tls_) return rawSend(bytes, deadline);
    while (!bytes.empty()) {
      const std::size_t size = std::min<std::size_t>(bytes.size(), sizes_.cbMaximumMessage);
      std::string record(sizes_.cbHeader + size + sizes_.cbTrailer, '\0');
      bytes.copy(record.data() + sizes_.cbHeader, size);
      SecBuffer parts[4] = {
          {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
          {static_cast<unsigned long>(size), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
          {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + size},
          {0, SECBUFFER_EMPTY, nullptr}};
      SecBufferDesc desc{SECBUFFER_VERSION, 4, parts};
      if (EncryptMessage(&context_, 0, &desc, 0) != SEC_E_OK) return Io::kReset;
      record.resize(parts[0].cbBuffer + parts[1].cbBuffer + parts[2].cbBuffer);
      const Io io = rawSend(record, deadline);
      if (io != Io::kDone) return io;
      bytes.remove_prefix(size);
    }
    return Io::kDone;
  }

  Io receive(std::string& buffer, SipClock::time_point deadline) override {
    if (!tls_) return rawReceive(buffer, deadline);
    for (;;) {
      if (!encrypted_.empty()) {
        SecBuffer parts[4] = {
            {static_cast<unsigned long>(encrypted_.size()), SECBUFFER_DATA, encrypted_.data()},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, parts};
        const SECURITY_STATUS status = DecryptMessage(&context_, &desc, 0, nullptr);
        if (status == SEC_E_OK || status == SEC_I_RENEGOTIATE) {
          std::string plain, extra;
          for (const SecBuffer& part : parts) {
            if (part.BufferType == SECBUFFER_DATA)
              plain.append(static_cast<const char*>(part.pvBuffer), part.cbBuffer);
            if (part.BufferType == SECBUFFER_EXTRA)
              extra.assign(static_cast<const char*>(part.pvBuffer), part.cbBuffer);
          }
          encrypted_ = std::move(extra);
          // TLS 1.3's tickets after the handshake come as a renegotiation:
          // the context takes them, and the data goes on.
          if (status == SEC_I_RENEGOTIATE && step(false, deadline) != SEC_E_OK) return Io::kReset;
          if (!plain.empty()) {
            buffer += plain;
            return Io::kDone;
          }
          continue;
        }
        if (status == SEC_I_CONTEXT_EXPIRED) return Io::kClosed;
        if (status != SEC_E_INCOMPLETE_MESSAGE) return Io::kReset;
      }
      const Io io = rawReceive(encrypted_, deadline);
      if (io != Io::kDone) return io;
    }
  }

 private:
  // What Schannel left unread of the input: the start of the next record.
  void keepExtra(const SecBuffer& extra) {
    if (extra.BufferType == SECBUFFER_EXTRA && extra.cbBuffer <= encrypted_.size()) {
      encrypted_.erase(0, encrypted_.size() - extra.cbBuffer);
    } else {
      encrypted_.clear();
    }
  }

  // One call of the handshake over what has come (none on the first):
  // its token sent, what it left of the input kept. kNotSent when the
  // token could not be sent.
  SECURITY_STATUS step(bool first, SipClock::time_point deadline) {
    constexpr DWORD kFlags = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT |
                             ISC_REQ_CONFIDENTIALITY | ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM |
                             ISC_REQ_MANUAL_CRED_VALIDATION | ISC_REQ_EXTENDED_ERROR;
    SecBuffer in[2] = {
        {static_cast<unsigned long>(encrypted_.size()), SECBUFFER_TOKEN, encrypted_.data()},
        {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inDesc{SECBUFFER_VERSION, 2, in};
    SecBuffer out[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outDesc{SECBUFFER_VERSION, 1, out};
    unsigned long attributes = 0;
    SEC_CHAR* target = name_.empty() ? nullptr : name_.data();
    const SECURITY_STATUS status = InitializeSecurityContextA(
        credentials_, first ? nullptr : &context_, target, kFlags, 0, 0, first ? nullptr : &inDesc,
        0, first ? &context_ : nullptr, &outDesc, &attributes, nullptr);
    if (first && !FAILED(status)) secured_ = true;
    bool sent = true;
    if (out[0].pvBuffer != nullptr) {
      const std::string token(static_cast<const char*>(out[0].pvBuffer), out[0].cbBuffer);
      FreeContextBuffer(out[0].pvBuffer);
      sent = rawSend(token, deadline) == Io::kDone;
    }
    if (status != SEC_E_INCOMPLETE_MESSAGE) keepExtra(in[1]);
    return sent || FAILED(status) ? status : kNotSent;
  }

  Io rawSend(std::string_view bytes, SipClock::time_point deadline) {
    while (!bytes.empty()) {
      // bytes views the caller's string, alive until this returns; cppcheck
      // 2.10 takes the view for a pointer kept past its string's end.
      // cppcheck-suppress invalidLifetime
      const int sent = ::send(socket_.get(), bytes.data(), static_cast<int>(bytes.size()), 0);
      if (sent > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(sent));
        continue;
      }
      if (WSAGetLastError() != WSAEWOULDBLOCK) return Io::kReset;
      if (!waitFor(socket_.get(), true, deadline)) return Io::kTimeout;
    }
    return Io::kDone;
  }

  Io rawReceive(std::string& buffer, SipClock::time_point deadline) {
    char chunk[4096];
    for (;;) {
      const int got = ::recv(socket_.get(), chunk, sizeof chunk, 0);
      if (got > 0) {
        buffer.append(chunk, static_cast<std::size_t>(got));
        return Io::kDone;
      }
      if (got == 0) return Io::kClosed;
      if (WSAGetLastError() != WSAEWOULDBLOCK) return Io::kReset;
      if (!waitFor(socket_.get(), false, deadline)) return Io::kTimeout;
    }
  }

  // Not a status Schannel gives: the handshake's token did not go out.
  static constexpr SECURITY_STATUS kNotSent = 1;

  Socket socket_;
  CredHandle* credentials_ = nullptr;  // the connector's, which outlives the stream
  std::string name_;
  CtxtHandle context_{};
  bool secured_ = false;  // context_ holds a context to delete
  bool tls_ = false;      // the handshake is done: data goes through it
  SecPkgContext_StreamSizes sizes_{};
  std::string encrypted_;  // received, not yet decrypted
};

class SchannelConnector final : public SipConnector {
 public:
  SchannelConnector(const std::string& caFile, std::string name) : name_(std::move(name)) {
    if (!caFile.empty()) {
      failure_ = loadCaFile(caFile, cas_);
      if (!failure_.empty()) return;
    }
    // TLS 1.2 and 1.3 where the system knows the newer credentials (1.3
    // needs them); TLS 1.2 alone where it does not.
    TLS_PARAMETERS parameters{};
    parameters.grbitDisabledProtocols =
        ~static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT);
    SCH_CREDENTIALS modern{};
    modern.dwVersion = SCH_CREDENTIALS_VERSION;
    modern.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
    modern.cTlsParameters = 1;
    modern.pTlsParameters = &parameters;
    SECURITY_STATUS status = acquire(&modern);
    if (status != SEC_E_OK) {
      SCHANNEL_CRED older{};
      older.dwVersion = SCHANNEL_CRED_VERSION;
      older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
      older.dwFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS;
      status = acquire(&older);
    }
    if (status != SEC_E_OK) {
      failure_ = "Schannel: " + words(status);
    } else {
      acquired_ = true;
    }
  }
  ~SchannelConnector() override {
    if (acquired_) FreeCredentialsHandle(&credentials_);
  }
  SchannelConnector(const SchannelConnector&) = delete;
  SchannelConnector& operator=(const SchannelConnector&) = delete;

  const std::string& tlsFailure() const override { return failure_; }

  std::unique_ptr<SipStream> connect(SipExchange& exchange, bool tls,
                                     SipClock::time_point deadline) override {
    const bool v4 = exchange.address->isIpv4();
    const SOCKET raw = ::socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    if (raw == INVALID_SOCKET) {
      exchange.ending = Ending::kNotSent;
      exchange.detail = rtl::systemMessage(static_cast<unsigned long>(WSAGetLastError()));
      return nullptr;
    }
    auto stream = std::make_unique<SchannelStream>(raw);
    u_long nonBlocking = 1;
    ::ioctlsocket(raw, FIONBIO, &nonBlocking);
    sockaddr_storage to{};
    const int toSize = net::toSockaddr(probe::Endpoint{*exchange.address, exchange.server.port},
                                       v4 ? probe::Family::kIpv4 : probe::Family::kIpv6, to);
    int error = 0;
    if (::connect(raw, reinterpret_cast<const sockaddr*>(&to), toSize) != 0) {
      error = WSAGetLastError();
      if (error == WSAEWOULDBLOCK) {
        error = WSAETIMEDOUT;
        if (waitFor(raw, true, deadline)) {
          int size = sizeof error;
          ::getsockopt(raw, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
        }
      }
    }
    sockaddr_storage local{};
    int localSize = sizeof local;
    if (error == 0 && ::getsockname(raw, reinterpret_cast<sockaddr*>(&local), &localSize) != 0)
      local = {};
    if (!noteConnect(exchange, error, rtl::systemMessage(static_cast<unsigned long>(error)),
                     local)) {
      return nullptr;
    }
    if (!tls) return stream;
    exchange.tls = stream->handshake(credentials_, name_, cas_.get(), deadline);
    if (!exchange.tls->handshakeDone) {
      exchange.ending = Ending::kTlsFailed;
      exchange.detail = exchange.tls->libraryError;
      return nullptr;
    }
    return stream;
  }

 private:
  SECURITY_STATUS acquire(void* data) {
    TimeStamp expiry{};
    return AcquireCredentialsHandleA(nullptr, const_cast<SEC_CHAR*>(UNISP_NAME_A),
                                     SECPKG_CRED_OUTBOUND, nullptr, data, nullptr, nullptr,
                                     &credentials_, &expiry);
  }

  net::SocketLayer layer_;  // Winsock started while connections are made
  Store cas_;               // --ca-file's CAs; none: the system's
  CredHandle credentials_{};
  bool acquired_ = false;
  std::string failure_;
  std::string name_;
};

}  // namespace

std::unique_ptr<SipConnector> makeSipConnector(const std::string& caFile, const std::string& name) {
  return std::make_unique<SchannelConnector>(caFile, name);
}

}  // namespace check

// Preloaded into the responder (LD_PRELOAD) to make system calls fail the way
// a system short of memory, or one without an option, makes them fail. The
// environment chooses what fails:
//   DORODURUR_TEST_NO_IP_PKTINFO  setsockopt(IPPROTO_IP, IP_PKTINFO) fails: ENOPROTOOPT
//   DORODURUR_TEST_FAIL_RECVMMSG=N  the first N calls of recvmmsg fail: ENOMEM
//   DORODURUR_TEST_FAIL_POLL=N      the first N calls of poll fail: ENOMEM
// Everything else goes to the real call.

#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstddef>
#include <cstdlib>

namespace {

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

long fromEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? 0 : std::strtol(value, nullptr, 10);
}

// True while the first `limit` calls counted by `calls` last.
bool failsNow(std::atomic<long>& calls, const char* name) {
  return calls.fetch_add(1) < fromEnvironment(name);
}

std::atomic<long> recvmmsgCalls{0};
std::atomic<long> pollCalls{0};

}  // namespace

extern "C" {

int setsockopt(int fd, int level, int option, const void* value, socklen_t size) noexcept {
  if (level == IPPROTO_IP && option == IP_PKTINFO &&
      std::getenv("DORODURUR_TEST_NO_IP_PKTINFO") != nullptr) {
    errno = ENOPROTOOPT;
    return -1;
  }
  using Setsockopt = int (*)(int, int, int, const void*, socklen_t);
  return next<Setsockopt>("setsockopt")(fd, level, option, value, size);
}

int recvmmsg(int fd, mmsghdr* messages, unsigned count, int flags, timespec* timeout) {
  if (failsNow(recvmmsgCalls, "DORODURUR_TEST_FAIL_RECVMMSG")) {
    errno = ENOMEM;
    return -1;
  }
  using Recvmmsg = int (*)(int, mmsghdr*, unsigned, int, timespec*);
  return next<Recvmmsg>("recvmmsg")(fd, messages, count, flags, timeout);
}

int poll(pollfd* fds, nfds_t count, int timeout) {
  if (failsNow(pollCalls, "DORODURUR_TEST_FAIL_POLL")) {
    errno = ENOMEM;
    return -1;
  }
  using Poll = int (*)(pollfd*, nfds_t, int);
  return next<Poll>("poll")(fds, count, timeout);
}

// What a build with _FORTIFY_SOURCE calls instead of poll: glibc's own name.
int __poll_chk(  // NOLINT(bugprone-reserved-identifier)
    pollfd* fds, nfds_t count, int timeout, std::size_t size) {
  if (failsNow(pollCalls, "DORODURUR_TEST_FAIL_POLL")) {
    errno = ENOMEM;
    return -1;
  }
  using PollChk = int (*)(pollfd*, nfds_t, int, std::size_t);
  return next<PollChk>("__poll_chk")(fds, count, timeout, size);
}

}  // extern "C"

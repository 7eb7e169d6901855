#include "platform/linux/network/name_lookup.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>

#include "platform/linux/process/descriptor.h"
#include "platform/linux/process/wait.h"

namespace platform {
namespace {

// What the child hands back: small enough for one write to a pipe, which is never split.
struct Answer {
  int error = 0;         // getaddrinfo's result
  int system_error = 0;  // errno, for EAI_SYSTEM
  std::size_t count = 0;
  std::array<FoundAddress, 8> addresses{};
};
static_assert(sizeof(Answer) <= PIPE_BUF);

// The resolver's process: ended and reaped when the look-up is over, however it ends.
class Resolver {
 public:
  explicit Resolver(pid_t pid) : pid_(pid) {}
  ~Resolver() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);  // gone already, or still waiting for a name server
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

 private:
  pid_t pid_;
};

// getaddrinfo's answer, copied; numeric_only: for an address written out, which asks no one.
Answer resolve(const char* host, const char* service, bool numeric_only) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | (numeric_only ? AI_NUMERICHOST : 0);
  addrinfo* found = nullptr;
  Answer answer;
  answer.error = getaddrinfo(host, service, &hints, &found);
  answer.system_error = errno;
  for (const addrinfo* a = found; a != nullptr && answer.count < answer.addresses.size(); a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    FoundAddress& f = answer.addresses[answer.count++];
    f.family = a->ai_family;
    f.socket_type = a->ai_socktype;
    f.protocol = a->ai_protocol;
    f.length = a->ai_addrlen;
    std::memcpy(&f.address, a->ai_addr, a->ai_addrlen);
  }
  if (found != nullptr) freeaddrinfo(found);
  return answer;
}

[[noreturn]] void resolve_in_child(pid_t program, int out, const char* host, const char* service) {
  sigset_t all;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, nullptr);  // signals are the program's to act on, not the resolver's
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != program) _exit(0);  // the program ended before the line above
  const Answer answer = resolve(host, service, false);
  const ssize_t written = write(out, &answer, sizeof answer);
  _exit(written == static_cast<ssize_t>(sizeof answer) ? 0 : 1);
}

LookedUp failed(LookUpFailure failure, const Text& reason) {
  LookedUp result;
  result.failure = failure;
  result.reason = reason;
  return result;
}

LookedUp from_answer(const Answer& answer) {
  if (answer.error == EAI_AGAIN) return failed(LookUpFailure::no_answer, gai_strerror(answer.error));
  if (answer.error == EAI_SYSTEM) return failed(LookUpFailure::other, std::strerror(answer.system_error));
  if (answer.error == EAI_MEMORY) return failed(LookUpFailure::other, gai_strerror(answer.error));
  if (answer.error != 0) return failed(LookUpFailure::no_such_host, gai_strerror(answer.error));
  if (answer.count == 0) return failed(LookUpFailure::no_such_host, "no address for a stream socket");
  LookedUp result;
  result.addresses = answer.addresses;
  result.count = answer.count;
  return result;
}

}  // namespace

LookedUp look_up(const char* host, const char* service, MonotonicClock::time_point deadline) {
  const Answer numeric = resolve(host, service, true);  // an address needs no name server, nor a child
  if (numeric.error != EAI_NONAME) return from_answer(numeric);
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return failed(LookUpFailure::other, std::strerror(errno));
  const Descriptor from_child(ends[0]);
  Descriptor to_parent(ends[1]);
  const pid_t program = getpid();
  const pid_t pid = fork();
  if (pid < 0) return failed(LookUpFailure::other, std::strerror(errno));
  if (pid == 0) resolve_in_child(program, ends[1], host, service);
  const Resolver resolver(pid);
  to_parent.reset();  // the child holds the only writing end: its death ends the wait

  Answer answer;
  std::size_t got = 0;
  auto* bytes = reinterpret_cast<unsigned char*>(&answer);
  while (got < sizeof answer) {
    const long left = microseconds_until(deadline);
    if (left == 0) return failed(LookUpFailure::no_answer, "");
    pollfd p{from_child.get(), POLLIN, 0};
    if (wait_keeping_keys(&p, 1, left) == 0) continue;
    const ssize_t n = read(from_child.get(), bytes + got, sizeof answer - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return failed(LookUpFailure::other, "the resolver's process ended without an answer");
    got += static_cast<std::size_t>(n);
  }
  return from_answer(answer);
}

}  // namespace platform

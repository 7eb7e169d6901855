// The start of a network port within its time limit, and ended at once by a signal or Ctrl-C:
// a name server that never answers (in a mount namespace of the program's own), one whose
// resolver gives up, and a listener whose queue is full, so the handshake is never answered.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/linux/network/tcp_connect.h"
#include "tests/support/eventually.h"
#include "tests/support/network_servers.h"
#include "tests/support/proc.h"
#include "tests/support/program_run.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using support::patience;
using support::Program;
using support::ProgramRun;

// The programs' limit for the look-up and the connect together, and a margin for a loaded machine.
constexpr milliseconds start_limit(5000);
constexpr milliseconds past_the_limit = start_limit + milliseconds(3000);

// A listener on 127.0.0.1 that never accepts, its queue filled: further handshakes go unanswered.
class FullListener {
 public:
  FullListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&at), size) != 0 || listen(fd_, 0) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
      throw std::runtime_error("a listener on 127.0.0.1");
    }
    port_ = std::to_string(ntohs(at.sin_port));
    for (int i = 0; i < 4; ++i) {
      const platform::TcpConnection f = platform::tcp_connect("127.0.0.1", port_.c_str(), milliseconds(200));
      if (f.fd < 0) break;
      fillers_.push_back(f.fd);
    }
  }
  ~FullListener() {
    for (const int fd : fillers_) close(fd);
    close(fd_);
  }
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  std::string url() const { return "socket://127.0.0.1:" + port_; }

 private:
  int fd_ = -1;
  std::string port_;
  std::vector<int> fillers_;
};

// How the start is interrupted, if at all, and what the program ends with then.
enum class Interruption { none, sigterm, ctrl_c };

struct StopCase {
  const char* name;
  Program program;
  Interruption interruption;
  int status;
};

const StopCase stop_cases[] = {
    {"ComsendAtItsLimit", Program::comsend, Interruption::none, 1},
    {"ComrecvAtItsLimit", Program::comrecv, Interruption::none, 1},
    {"ComsendBySigterm", Program::comsend, Interruption::sigterm, 128 + SIGTERM},
    {"ComrecvBySigterm", Program::comrecv, Interruption::sigterm, 128 + SIGTERM},
    {"ComsendByCtrlC", Program::comsend, Interruption::ctrl_c, 128 + SIGINT},
    {"ComrecvByCtrlC", Program::comrecv, Interruption::ctrl_c, 128 + SIGINT},
};

// Interrupts the program as the case says, once it waits, and checks how it ended: at once after
// the interruption, or at the limit with the line that says why.
void interrupt_and_check(ProgramRun& run, const StopCase& c, const std::string& says) {
  if (c.interruption == Interruption::none) {
    run.expect_end(c.status, past_the_limit);
    run.expect_one_line_error({"COM1 (", says});
    return;
  }
  if (c.interruption == Interruption::sigterm) run.child->signal(SIGTERM);
  if (c.interruption == Interruption::ctrl_c) run.type("\x03");
  run.expect_end(c.status, patience);  // well before the limit runs out
}

class LookUpStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(LookUpStop, ANameServerThatNeverAnswersIsCutShortByTheLimitOrASignal) {
  support::SilentNameServer dns;
  if (!dns.available()) GTEST_SKIP() << "needs root, unshare and a free 127.77.x.y:53";
  ProgramRun run(GetParam().program);
  run.launcher = dns.launcher();
  run.launch("rfc2217://comlink-test.example:2217");
  ASSERT_TRUE(support::eventually([&] { return dns.asked(); }, patience)) << run.child->error_output();
  const pid_t resolver = support::first_child(run.child->pid());
  interrupt_and_check(run, GetParam(), "the name server did not answer (nothing within 5 s)");
  if (resolver > 0) {
    const auto ended = [resolver] {
      const char state = support::process_state(resolver);
      return state == '?' || state == 'Z';
    };
    EXPECT_TRUE(support::eventually(ended, patience)) << "the resolver is left running";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, LookUpStop, ::testing::ValuesIn(stop_cases),
                         [](const auto& p) { return std::string(p.param.name); });

class ConnectStop : public ::testing::TestWithParam<StopCase> {};

TEST_P(ConnectStop, AHandshakeNeverAnsweredIsCutShortByTheLimitOrASignal) {
  FullListener full;
  ProgramRun run(GetParam().program);
  run.launch(full.url());
  // Asleep in the connect's wait (the console raw for comrecv, which clears its screen first).
  ASSERT_TRUE(support::wait_idle(run.child->pid(), milliseconds(150), patience));
  interrupt_and_check(run, GetParam(), "no answer within 5 s");
}

INSTANTIATE_TEST_SUITE_P(Cases, ConnectStop, ::testing::ValuesIn(stop_cases),
                         [](const auto& p) { return std::string(p.param.name); });

// The resolver gives up before the limit (one try of one second): the program says the name
// server did not answer, not that the host does not exist.
TEST(LookUp, AResolverThatGivesUpIsNoAnswerNotANameUnknown) {
  support::SilentNameServer dns("timeout:1 attempts:1");
  if (!dns.available()) GTEST_SKIP() << "needs root, unshare and a free 127.77.x.y:53";
  for (const Program program : {Program::comsend, Program::comrecv}) {
    ProgramRun run(program);
    run.launcher = dns.launcher();
    run.launch("socket://comlink-test.example:4000");
    run.expect_end(1, past_the_limit);
    run.expect_one_line_error({"COM1 (socket://comlink-test.example:4000)", "the name server did not answer",
                               "Temporary failure in name resolution"});
    EXPECT_EQ(run.child->error_output().find("no such host"), std::string::npos);
  }
}

}  // namespace

// int86 over a port at rfc2217://127.0.0.1, a scripted server on a thread of the test: what the
// server reports reaches function 03h, the settings it answers differently are said once, data
// passes with 0xFF doubled, and bit 6 follows the character time at the line's speed.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/bios_serial.h"
#include "tests/support/eventually.h"
#include "tests/support/network_servers.h"
#include "tests/support/pty_harness.h"

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr char IAC = '\xff';

std::string sub(std::initializer_list<int> bytes) {
  std::string s{IAC, '\xfa', 44};
  for (const int b : bytes) s += static_cast<char>(b);
  return s + std::string{IAC, '\xf0'};
}

REGS call(std::uint8_t ah, std::uint8_t al, std::uint16_t port) {
  REGS in{};
  REGS out{};
  in.h.ah = ah;
  in.h.al = al;
  in.x.dx = port;
  int86(0x14, &in, &out);
  return out;
}

// A server that asks for every option the client takes, answers the settings as `answer`
// would have them, then sends `after`. The bytes it got after the settings are kept in `got`.
class ScriptedServer {
 public:
  ScriptedServer(std::string answers, std::string after) {
    unsigned bound = 0;
    listener_ = support::loopback_listener(bound);
    port_ = bound;
    thread_ = std::thread([this, answers = std::move(answers), after = std::move(after)] {
      fd_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // A Telnet server speaks first; the client agrees to each option.
      support::write_all(fd_,
                         std::string{IAC, '\xfd', 0, IAC, '\xfb', 0, IAC, '\xfd', 3, IAC, '\xfb', 3, IAC, '\xfd', 44});
      support::read_until(fd_, sub({10, 0x1E}), milliseconds(3000));  // the answers, then the last of the settings
      support::write_all(fd_, answers + after);
    });
  }
  ~ScriptedServer() {
    if (thread_.joinable()) thread_.join();
    close(fd_);
    close(listener_);
  }
  ScriptedServer(const ScriptedServer&) = delete;
  ScriptedServer& operator=(const ScriptedServer&) = delete;
  std::string url() const { return "rfc2217://127.0.0.1:" + std::to_string(port_); }
  int fd() {
    if (thread_.joinable()) thread_.join();
    return fd_;
  }

 private:
  int listener_ = -1;
  int fd_ = -1;
  unsigned port_ = 0;
  std::thread thread_;
};

TEST(NetworkDevice, TheServersReportsReachStatusAndItsOtherSettingsAreSaidOnce) {
  const std::string answers = sub({101, 0, 0, 0x4B, 0}) + sub({102, 8}) + sub({103, 1}) + sub({104, 1}) + sub({105, 1});
  const std::string after = sub({107, 0xB0}) + sub({106, 0x62}) + "x" + std::string{IAC, IAC} + sub({108});
  ScriptedServer server(answers, after);
  setenv("COMLINK_COM2", server.url().c_str(), 1);

  testing::internal::CaptureStderr();
  const REGS init = call(0x00, 0xE3, 1);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("COM2 (" + server.url() + ") set other line settings than asked: 19200 baud instead of 9600"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
  EXPECT_EQ(init.h.al, 0xB0 | 0x0B) << "DCD, DSR and CTS, each changed";
  EXPECT_EQ(init.h.ah & 0x1E, 0x02) << "the overrun; the server's own transmitter bits are not ours";

  const int fd = server.fd();
  REGS status{};
  support::eventually(
      [&] {
        status = call(0x03, 0, 1);
        return (status.h.ah & 0x01) != 0;
      },
      milliseconds(2000));
  EXPECT_EQ(status.h.ah & 0x7F, 0x01 | 0x20 | 0x40) << "data ready; the overrun was told once";
  EXPECT_EQ(status.h.al, 0xB0) << "the changes were told once";
  EXPECT_EQ(call(0x02, 0, 1).h.al, 'x');
  EXPECT_EQ(call(0x02, 0, 1).h.al, 0xFF);
  EXPECT_EQ(call(0x02, 0, 1).h.ah & 0x80, 0x80) << "nothing more: the commands gave no data";

  call(0x01, 0xFF, 1);
  call(0x01, '\r', 1);
  EXPECT_EQ(support::hex(support::read_count(fd, 3, milliseconds(2000))), "FF FF 0D");
}

TEST(NetworkDevice, TheTransmitterIsEmptyOneCharacterTimeAfterTheByteLeft) {
  // 110 baud, 8N1: 10 bits, 91 ms a character.
  const std::string answers = sub({101, 0, 0, 0, 110}) + sub({102, 8}) + sub({103, 1}) + sub({104, 1}) + sub({105, 1});
  ScriptedServer server(answers, "");
  setenv("COMLINK_COM3", server.url().c_str(), 1);
  call(0x00, 0x03, 2);
  EXPECT_NE(call(0x03, 0, 2).h.ah & 0x40, 0) << "nothing sent yet";
  const auto sent = Clock::now();
  call(0x01, 'a', 2);
  // Looked at with no pause, to see the moment it goes empty; how much later a loaded machine
  // lets it be seen is no fault of the model's, so only the lower bound is one.
  EXPECT_TRUE(
      support::eventually([&] { return (call(0x03, 0, 2).h.ah & 0x40) != 0; }, milliseconds(2000), milliseconds(0)));
  const auto took = Clock::now() - sent;
  EXPECT_GE(took, milliseconds(88));
}

}  // namespace

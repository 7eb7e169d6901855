// The Telnet codec and the connection against two real RFC 2217 servers on 127.0.0.1, and
// ser2net's raw mode: the negotiation, the settings as the far end's device got them, and every
// byte value both ways.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/linux/network/tcp_connect.h"
#include "platform/linux/network/telnet.h"
#include "platform/linux/ports/line_settings.h"
#include "tests/support/bytes.h"
#include "tests/support/network_servers.h"
#include "tests/support/pty_harness.h"

namespace {

using std::chrono::milliseconds;
namespace tn = platform::telnet;

// The test as an RFC 2217 client, or a raw one, over the codec.
class Client {
 public:
  Client(unsigned port, bool telnet) : telnet_(telnet) {
    const platform::TcpConnection c =
        platform::tcp_connect("127.0.0.1", std::to_string(port).c_str(), milliseconds(2000));
    fd_ = c.fd;
    if (fd_ < 0) throw std::runtime_error("connect: " + std::string(c.reason.view()));
    if (telnet_) send_raw(std::string(codec_.opening().view()));
  }
  ~Client() { close(fd_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  tn::TelnetClient& codec() { return codec_; }
  // A server that has closed the connection gets nothing more, and no SIGPIPE ends the test.
  void send_raw(const std::string& bytes) const {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  void send_data(const std::string& data) const {
    std::string out;
    for (const char c : data) {
      out += c;
      if (c == '\xff') out += c;
    }
    send_raw(telnet_ ? out : data);
  }
  // Reads, answers the server and keeps the data, until done() or the time runs out.
  bool pump(const std::function<bool()>& done, milliseconds limit = milliseconds(5000)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      const auto left = std::chrono::duration_cast<milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) return false;
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left)) != 1) continue;
      std::uint8_t buffer[4096];
      const ssize_t n = read(fd_, buffer, sizeof buffer);
      if (n <= 0) return false;
      const std::size_t kept =
          telnet_ ? codec_.receive(buffer, static_cast<std::size_t>(n), buffer) : static_cast<std::size_t>(n);
      data_.append(reinterpret_cast<const char*>(buffer), kept);
      if (telnet_) send_raw(std::string(codec_.take_replies().view()));
    }
    return true;
  }
  std::string data() const { return data_; }

 private:
  bool telnet_;
  int fd_ = -1;
  tn::TelnetClient codec_;
  std::string data_;
};

void negotiate_and_set(Client& client, std::uint8_t parameters) {
  ASSERT_TRUE(client.pump([&] { return client.codec().negotiated(); }));
  EXPECT_EQ(client.codec().option_state(tn::Side::ours, tn::com_port), tn::OptionState::on);
  EXPECT_EQ(client.codec().option_state(tn::Side::ours, tn::binary), tn::OptionState::on);
  EXPECT_EQ(client.codec().option_state(tn::Side::theirs, tn::binary), tn::OptionState::on);
  const platform::LineSettings s = platform::decode_line_parameters(parameters);
  client.send_raw(std::string(tn::TelnetClient::settings_request(s).view()));
  const tn::ComPortAnswers& a = client.codec().answers();
  ASSERT_TRUE(client.pump([&] { return a.baud && a.data_size && a.parity && a.stop_size && a.control; }));
  EXPECT_EQ(tn::settings_mismatch(s, a).view(), "");
}

void bytes_both_ways(Client& client, int far_fd) {
  const std::string all = support::telnet_awkward_bytes();
  client.send_data(all);
  EXPECT_EQ(support::hex(support::read_count(far_fd, all.size(), milliseconds(5000))), support::hex(all));
  support::write_all(far_fd, all);
  client.pump([&] { return client.data().size() >= all.size(); });
  EXPECT_EQ(support::hex(client.data()), support::hex(all));
}

TEST(TelnetServers, Ser2netTakesTheSettingsAndCarriesEveryByte) {
  if (!support::Ser2net::installed()) GTEST_SKIP() << "ser2net is not installed";
  support::Pty line;
  line.make_raw();
  support::Ser2net server(line.path(), support::Ser2netMode::rfc2217);
  Client client(server.port(), true);
  negotiate_and_set(client, 0x87);  // 1200 baud, 8 data bits, no parity, 2 stop bits
  // While the client is connected (ser2net puts its own settings back after): a pty keeps the
  // speed and the stop bits.
  const termios got = line.settings();
  EXPECT_EQ(cfgetospeed(&got), B1200);
  EXPECT_TRUE(got.c_cflag & CSTOPB);
  bytes_both_ways(client, line.master());
}

TEST(TelnetServers, PyserialsServerTakesTheSettingsAndCarriesEveryByte) {
  if (!support::PyserialServer::installed()) GTEST_SKIP() << "python3-serial is not installed";
  support::PyserialServer server;
  Client client(server.port(), true);
  negotiate_and_set(client, 0xE3);
  bytes_both_ways(client, server.line_fd());
}

TEST(TelnetServers, Ser2netsRawModeCarriesEveryByteAsItIs) {
  if (!support::Ser2net::installed()) GTEST_SKIP() << "ser2net is not installed";
  support::Pty line;
  line.make_raw();
  support::Ser2net server(line.path(), support::Ser2netMode::raw_tcp);
  Client client(server.port(), false);
  bytes_both_ways(client, line.master());
}

TEST(TelnetServers, Ser2netTurnsASecondClientAwayWithAMessageAndAClose) {
  if (!support::Ser2net::installed()) GTEST_SKIP() << "ser2net is not installed";
  support::Pty line;
  support::Ser2net server(line.path(), support::Ser2netMode::rfc2217);
  Client first(server.port(), true);
  ASSERT_TRUE(first.pump([&] { return first.codec().negotiated(); }));
  Client second(server.port(), true);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(second.pump([] { return false; }, milliseconds(3000)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, milliseconds(2000));  // closed, not timed out
  EXPECT_NE(second.data().find("Port already in use"), std::string::npos) << second.data();
}

}  // namespace

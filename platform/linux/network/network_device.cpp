// A COM port served over the network: a TCP connection to a serial-port server (ser2net, a
// terminal server, a device server). rfc2217:// speaks Telnet with COM-PORT-OPTION (telnet.h):
// the line settings are sent and the server's reports read; socket:// carries the bytes as they
// are, and the settings can't be sent.
#include "platform/linux/network/network_device.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/linux/network/port_address.h"
#include "platform/linux/network/server_refusal.h"
#include "platform/linux/network/tcp_connect.h"
#include "platform/linux/network/telnet.h"
#include "platform/linux/ports/serial_device.h"
#include "platform/linux/ports/uart_report.h"
#include "platform/linux/process/clock.h"
#include "platform/linux/process/printable.h"
#include "platform/linux/process/runtime.h"
#include "platform/linux/process/wait.h"
#include "platform/linux/process/way_out.h"

namespace platform {
namespace {

using Clock = MonotonicClock;
namespace tn = telnet;

constexpr auto connect_limit = std::chrono::seconds(5);
// rfc2217://: how long the server has to speak Telnet first, as one does as it accepts (ser2net,
// pyserial's server). Nothing is sent before it has, so a raw TCP port named by mistake gets no
// byte the user did not type; past this, the program ends and says to use socket://.
constexpr auto telnet_limit = std::chrono::seconds(1);
// A try to connect again after the connection was lost: short, as the program waits meanwhile.
constexpr auto reconnect_limit = std::chrono::seconds(2);
// A peer that is gone without a word (a host switched off, a cable pulled) is found within 30 s:
// probes after 10 s of silence, every 5 s, 4 unanswered; unacknowledged data gives up as soon.
constexpr int keepalive_idle_s = 10;
constexpr int keepalive_interval_s = 5;
constexpr int keepalive_probes = 4;
constexpr unsigned int unacknowledged_limit_ms = 30'000;
// How long the server has to answer the negotiation, and then the settings.
constexpr auto answer_limit = std::chrono::seconds(2);
// socket://: how long a server that turns a client away has to say so and close; what it says
// decides whether it did (server_refusal.h).
constexpr auto turn_away_limit = std::chrono::milliseconds(300);
// socket://: how long a connection to the server's address, made to learn whether the server is
// still there after it ended its sending, may take.
constexpr auto still_there_limit = std::chrono::seconds(1);
// On the way out: how long the server has to take the last bytes and close its side.
constexpr int closing_limit_ms = 500;
// A server that sees the end of the connection right behind the last byte may drop that byte
// (ser2net does, now and then, under load): the end waits this long after the last byte sent.
constexpr auto last_byte_linger = std::chrono::milliseconds(50);
Clock::time_point last_sent{};

Text settings_text(const LineSettings& s) {
  constexpr std::string_view parities[] = {"N", "O", "E"};
  return number(s.baud) + " baud " + number(s.data_bits) + parities[static_cast<int>(s.parity)] + number(s.stop_bits);
}

void keep_alive(int fd) {
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &keepalive_idle_s, sizeof keepalive_idle_s);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &keepalive_interval_s, sizeof keepalive_interval_s);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &keepalive_probes, sizeof keepalive_probes);
  setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &unacknowledged_limit_ms, sizeof unacknowledged_limit_ms);
}

void keep_for_closing(int fd);
void forget_for_closing(int fd);

class NetworkDevice final : public SerialDevice {
 public:
  NetworkDevice(const PortIdentity& id, PortKind kind, int fd) : id_(id), telnet_(kind == PortKind::rfc2217), fd_(fd) {}
  NetworkDevice(const NetworkDevice&) = delete;
  NetworkDevice& operator=(const NetworkDevice&) = delete;
  // In static storage for the whole run; the way out closes the socket (close_network_ports).
  ~NetworkDevice() = default;

  void start();
  bool apply(const LineSettings& settings) override;
  ssize_t read(std::uint8_t* buffer, std::size_t size) override;
  ssize_t write(std::uint8_t byte) override;
  Transmitter transmitter() override;
  int descriptor() const override { return fd_; }
  bool holds_data() const override { return next_pending_ < pending_size_; }
  std::uint8_t line_errors() override { return codec_.take_line_errors(); }
  std::uint8_t modem_status() override { return codec_.take_modem_state(); }
  bool input_ended() const override { return input_ended_; }
  Text loss(int err) const override;
  std::size_t take_unconfirmed(std::uint8_t* out, std::size_t room) override;
  void drop() override;
  Comeback reopen() override;

 private:
  Comeback not_back();
  ssize_t receive(std::uint8_t* buffer, std::size_t size);
  bool flush();
  template <typename Done>
  void wait_until(Done done, Clock::time_point deadline);
  void send_settings(const LineSettings& settings);
  void check_refusal(std::string_view said, bool closed) const;
  void check_telnet_refusal();
  [[noreturn]] void not_telnet() const;
  void ask_whether_still_there() override;
  void failed(int err) { failure_ = err; }
  std::string_view pending() const {
    return {reinterpret_cast<const char*>(pending_.data()) + next_pending_, pending_size_ - next_pending_};
  }

  PortIdentity id_;
  bool telnet_;
  int fd_;
  tn::TelnetClient codec_;
  tn::Outgoing outbox_;                        // commands and the rest of a doubled IAC, not yet taken by the socket
  std::array<std::uint8_t, 16384> pending_{};  // data that came while waiting for answers
  std::size_t pending_size_ = 0;
  std::size_t next_pending_ = 0;
  // The server has ended its sending (a close, or a half-close): nothing more comes, and what is
  // sent may still be taken. Only a failed send or a reset (failure_) ends the connection for sending.
  bool input_ended_ = false;
  bool closed_at_opening_ = false;  // ... before it sent anything at all
  int failure_ = 0;                 // the connection failed: the errno
  bool settings_waiting_ = false;   // to be sent once the server agrees to COM-PORT-OPTION
  LineSettings settings_ = decode_line_parameters(0xE3);
  bool told_silent_ = false;
  bool opening_ = true;
  bool asked_whether_still_there_ = false;
  // Sent after the server ended its sending, and not yet acknowledged: a server that has gone
  // resets the connection at them, and they never reached it.
  std::array<std::uint8_t, 4096> unconfirmed_{};
  std::size_t unconfirmed_size_ = 0;  // until the first settings have been answered, or not
};

void NetworkDevice::start() {
  keep_alive(fd_);
  if (telnet_) {
    wait_until([this] { return codec_.heard_telnet(); }, Clock::now() + telnet_limit);
    check_telnet_refusal();
    if (!codec_.heard_telnet()) not_telnet();
    outbox_.append(codec_.opening().view());  // after the replies to the server's own requests
    wait_until([this] { return codec_.negotiated(); }, Clock::now() + answer_limit);
    check_telnet_refusal();
  } else {
    // A server that turns a client away says so and closes at once; the bytes stay in the socket.
    pollfd p{fd_, POLLRDHUP, 0};
    wait_keeping_keys(&p, 1, std::chrono::duration_cast<std::chrono::microseconds>(turn_away_limit).count());
    if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
      char said[200];
      const ssize_t n = recv(fd_, said, sizeof said, MSG_PEEK | MSG_DONTWAIT);
      check_refusal(std::string_view(said, n > 0 ? static_cast<std::size_t>(n) : 0), true);
      closed_at_opening_ = n == 0;  // nothing said: the loss, once found, says the close came at once
    }
  }
}

// A connection made again, opened as at the start; what ends the program at the start (a refusal,
// a server that does not speak Telnet, a close at once) only keeps the port waited for here. Data
// the server sent before a close is the port's data, as on the first connection: the port is back,
// the data is received, and the close that follows is a lost port again.
// -> why it is not back, or nothing when it is.
Comeback NetworkDevice::not_back() {
  const auto closed_saying = [](std::string_view said) {
    const ServerRefusal* refusal = refusal_in(said);
    if (refusal == nullptr) {
      return said.empty() ? Comeback{Return::turned_away, " the server closed the connection as soon as it was made"}
                          : Comeback{Return::back, Text()};
    }
    const bool in_use = refusal->kind == RefusalKind::port_in_use || refusal->kind == RefusalKind::device_in_use;
    const Text quoted = Text("\"") + printable(refusal->line) + "\"";
    return in_use ? Comeback{Return::taken, Text(" (the server said ") + quoted + ")"}
                  : Comeback{Return::turned_away, Text(" the server turned the connection away (") + quoted + ")"};
  };
  const auto connected = Clock::now();
  if (telnet_) {
    wait_until([this] { return codec_.heard_telnet(); }, connected + telnet_limit);
    if (!codec_.heard_telnet() && !input_ended_ && failure_ == 0) {
      return Comeback{Return::turned_away, " the server did not speak Telnet"};
    }
    outbox_.append(codec_.opening().view());
    wait_until([this] { return codec_.negotiated(); }, Clock::now() + answer_limit);
    // A server that turns the client away closes soon after it accepts, and after its refusal.
    wait_until([] { return false; }, connected + turn_away_limit);
    return input_ended_ || failure_ != 0 ? closed_saying(pending()) : Comeback{Return::back, Text()};
  }
  pollfd p{fd_, POLLRDHUP, 0};
  wait_for(&p, 1, std::chrono::duration_cast<std::chrono::microseconds>(turn_away_limit).count());
  if ((p.revents & (POLLRDHUP | POLLHUP | POLLERR)) == 0) return Comeback{Return::back, Text()};
  char peeked[200];  // left in the socket, to be received if it is the port's data
  const ssize_t n = recv(fd_, peeked, sizeof peeked, MSG_PEEK | MSG_DONTWAIT);
  return closed_saying(std::string_view(peeked, n > 0 ? static_cast<std::size_t>(n) : 0));
}

// The connection is gone: closed, and everything learnt over it forgotten; the line settings stay,
// to be sent again.
void NetworkDevice::drop() {
  if (fd_ >= 0) {
    forget_for_closing(fd_);
    close(fd_);
  }
  fd_ = -1;
  codec_ = tn::TelnetClient();
  outbox_ = tn::Outgoing();
  pending_size_ = next_pending_ = 0;
  unconfirmed_size_ = 0;
  input_ended_ = false;
  closed_at_opening_ = false;
  failure_ = 0;
  settings_waiting_ = false;
  told_silent_ = false;
  asked_whether_still_there_ = false;
}

Comeback NetworkDevice::reopen() {
  const PortAddress address = parse_port_address(id_.device);
  const TcpConnection c = tcp_connect(address.host.c_str(), address.service.c_str(), reconnect_limit);
  if (c.fd < 0) return Comeback{Return::absent, c.reason};
  fd_ = c.fd;
  keep_for_closing(fd_);
  keep_alive(fd_);
  opening_ = false;  // a close from now on is a lost port again, not the end of the program
  const Comeback why = not_back();
  if (why.outcome != Return::back) drop();
  return why;
}

// What the server has said so far over Telnet: a refusal's line is followed by the close, which
// may come a moment after it.
void NetworkDevice::check_telnet_refusal() {
  if (refusal_in(pending()) == nullptr) return;
  wait_until([] { return false; }, Clock::now() + turn_away_limit);
  check_refusal(pending(), input_ended_ || failure_ != 0);
}

// A refusal is a line from the table followed by the close; any other text is the port's data,
// and a close alone only the end of the server's sending.
void NetworkDevice::check_refusal(std::string_view said, bool closed) const {
  if (!closed) return;
  const ServerRefusal* refusal = refusal_in(said);
  if (refusal == nullptr) return;
  const Text quoted = id_.where + " turned the connection away (\"" + printable(refusal->line) + "\"); ";
  switch (refusal->kind) {
    case RefusalKind::port_in_use:
      fail(ExitStatus::port_in_use, quoted + "end the other client, or set " + id_.setting + " to another port");
    case RefusalKind::device_in_use:
      fail(ExitStatus::port_in_use,
           quoted + "end the program that holds the server's device, or set " + id_.setting + " to another port");
    case RefusalKind::disabled:
      fail(ExitStatus::port_unusable, quoted + "enable the port in the server's configuration");
    case RefusalKind::device_failed:
      fail(ExitStatus::port_unusable, quoted + "check the server's device and its configuration for that port");
    case RefusalKind::shutting_down:
      fail(ExitStatus::port_unusable, quoted + "the server is stopping; start it again, then this program");
  }
}

void NetworkDevice::not_telnet() const {
  const std::string_view device(id_.device);
  const std::size_t after_scheme = std::min(device.size(), device.find("://") + 3);  // the scheme is known to be there
  const std::string_view host_and_port(device.data() + after_scheme, device.size() - after_scheme);
  fail(ExitStatus::port_unusable, id_.where + " did not speak Telnet within 1 s, as an RFC 2217 server does: " +
                                      "for a raw TCP port, use socket://: set " + id_.setting + " to socket://" +
                                      printable(host_and_port));
}

bool NetworkDevice::apply(const LineSettings& settings) {
  settings_ = settings;
  if (!telnet_) return true;  // socket://: the far end keeps the settings the server gave it
  const tn::OptionState com = codec_.option_state(tn::Side::ours, tn::com_port);
  if (com == tn::OptionState::on) {
    send_settings(settings);
  } else if (com == tn::OptionState::asked) {
    settings_waiting_ = true;
    if (!told_silent_) {
      told_silent_ = true;
      say(id_.where + " has not answered the Telnet negotiation; going on, and sending " + settings_text(settings) +
          " if it does");
    }
  } else {
    say(id_.where + " refused COM-PORT-OPTION, so " + settings_text(settings) +
        " could not be set; the server's port keeps its own settings (ser2net: use telnet(rfc2217) in its accepter)");
  }
  // A server that turns the client away says so as it accepts, and then answers no settings.
  if (opening_) {
    check_telnet_refusal();
    closed_at_opening_ = input_ended_ && pending_size_ == 0;
  }
  opening_ = false;
  if (failure_ != 0) errno = failure_;
  return failure_ == 0;
}

void NetworkDevice::send_settings(const LineSettings& settings) {
  settings_waiting_ = false;
  outbox_.append(tn::TelnetClient::settings_request(settings).view());
  const tn::ComPortAnswers& a = codec_.answers();
  const auto all_answered = [&a] { return a.baud && a.data_size && a.parity && a.stop_size && a.control; };
  wait_until(all_answered, Clock::now() + answer_limit);
  const Text differs = tn::settings_mismatch(settings, a);
  if (!differs.empty()) {
    say(id_.where + " set other line settings than asked: " + differs +
        "; the link may still work if the far end runs the same");
  }
}

// Waits for the server while keeping the data that comes meanwhile; ends at the deadline, or
// when the connection does.
template <typename Done>
void NetworkDevice::wait_until(Done done, Clock::time_point deadline) {
  while (!done() && !input_ended_ && failure_ == 0) {
    flush();
    const long left = microseconds_until(deadline);
    const std::size_t room = pending_.size() - pending_size_;
    if (left == 0 || room == 0) return;  // with no room left, the rest stays in the socket
    pollfd p{fd_, POLLIN, 0};
    if (wait_keeping_keys(&p, 1, left) == 0) continue;
    const ssize_t n = receive(pending_.data() + pending_size_, std::min(room, tn::Outgoing::capacity));
    if (n > 0) pending_size_ += static_cast<std::size_t>(n);
  }
}

// Reads once from the socket, decodes, answers; records the end of the server's sending, or a failure.
ssize_t NetworkDevice::receive(std::uint8_t* buffer, std::size_t size) {
  const ssize_t n = recv(fd_, buffer, size, MSG_DONTWAIT);
  if (n == 0) input_ended_ = true;
  if (n < 0 && errno != EAGAIN && errno != EINTR) failed(errno);
  if (n == 0 || failure_ != 0) return n;
  if (n < 0 || !telnet_) return n;
  const std::size_t kept = codec_.receive(buffer, static_cast<std::size_t>(n), buffer);
  outbox_.append(codec_.take_replies().view());
  if (settings_waiting_ && codec_.option_state(tn::Side::ours, tn::com_port) == tn::OptionState::on) {
    outbox_.append(tn::TelnetClient::settings_request(settings_).view());
    settings_waiting_ = false;
  }
  flush();
  if (kept == 0) errno = EAGAIN;
  return kept == 0 ? -1 : static_cast<ssize_t>(kept);
}

// The server has ended its sending to a program that only sends: it may have closed the
// connection for good (gone, or done with this client), or only its own half (a logger that only
// receives), which is still served. Asked once for each connection.
// Nothing in TCP tells the two apart while the program has nothing to send (a closed socket on its
// way out still answers keepalive probes), so it is asked. Over Telnet, a NOP: a server that has
// closed its socket answers it with a reset, which ends the connection; a live one ignores it.
// Over socket://, where every byte is the line's data, a connection to the server's address: one
// refused says the server is gone, and the connection is shut, so the program finds the port
// lost; one taken is closed at once (a server that serves one client sees it come and go).
void NetworkDevice::ask_whether_still_there() {
  if (asked_whether_still_there_) return;  // once for each connection
  asked_whether_still_there_ = true;
  if (telnet_) {
    outbox_.add(tn::iac);
    outbox_.add(tn::nop);
    flush();
    return;
  }
  const PortAddress address = parse_port_address(id_.device);
  const TcpConnection c = tcp_connect(address.host.c_str(), address.service.c_str(), still_there_limit);
  if (c.fd >= 0) {
    close(c.fd);
  } else if (c.failure == ConnectFailure::refused) {
    shutdown(fd_, SHUT_RDWR);
  }
}

ssize_t NetworkDevice::read(std::uint8_t* buffer, std::size_t size) {
  if (holds_data()) {
    const std::size_t n = std::min(size, pending_size_ - next_pending_);
    std::memcpy(buffer, pending_.data() + next_pending_, n);
    next_pending_ += n;
    if (next_pending_ == pending_size_) next_pending_ = pending_size_ = 0;
    return static_cast<ssize_t>(n);
  }
  if (failure_ != 0) {
    errno = failure_;
    return -1;
  }
  if (input_ended_) return 0;
  return receive(buffer, std::min(size, tn::Outgoing::capacity));
}

// Sends what is waiting in the outbox, as far as the socket takes it -> false if the socket failed.
bool NetworkDevice::flush() {
  while (!outbox_.empty()) {
    const ssize_t n = send(fd_, outbox_.data(), outbox_.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EINTR) failed(errno);
    if (n < 0) return failure_ == 0;
    outbox_.drop_front(static_cast<std::size_t>(n));
  }
  return true;
}

// The server's end of sending does not stop ours: only a send that fails (or a reset) does.
ssize_t NetworkDevice::write(std::uint8_t byte) {
  if (failure_ != 0) {
    errno = failure_;
    return -1;
  }
  if (!flush()) return -1;
  if (!outbox_.empty()) {
    errno = EAGAIN;
    return -1;
  }
  const std::uint8_t out[2] = {byte, byte};
  const std::size_t length = telnet_ && byte == tn::iac ? 2 : 1;  // IAC doubled
  const ssize_t n = send(fd_, out, length, MSG_NOSIGNAL | MSG_DONTWAIT);
  if (n < 0 && errno != EAGAIN && errno != EINTR) failed(errno);
  if (n <= 0) return -1;
  if (static_cast<std::size_t>(n) < length) outbox_.add(tn::iac);  // the socket took only the first IAC
  if (input_ended_ && unconfirmed_size_ < unconfirmed_.size()) unconfirmed_[unconfirmed_size_++] = byte;
  last_sent = Clock::now();
  return 1;
}

std::size_t NetworkDevice::take_unconfirmed(std::uint8_t* out, std::size_t room) {
  const std::size_t n = std::min(room, unconfirmed_size_);
  std::copy_n(unconfirmed_.data(), n, out);
  unconfirmed_size_ = 0;
  return n;
}

// Empty once the socket has sent everything; the UART adds the character time (transmitter_model.h).
Transmitter NetworkDevice::transmitter() {
  if (!flush()) return Transmitter::failed;
  int unsent = 0;
  const bool known = socket_unsent(fd_, unsent);
  // Everything has left this machine: once the server has acknowledged it too, it has it.
  int unacknowledged = 0;
  if (unconfirmed_size_ > 0 && known && unsent == 0 && socket_unacknowledged(fd_, unacknowledged) &&
      unacknowledged == 0) {
    unconfirmed_size_ = 0;
  }
  return !outbox_.empty() || (known && unsent > 0) ? Transmitter::busy : Transmitter::empty;
}

Text NetworkDevice::loss(int err) const {
  if ((err == 0 || err == EPIPE) && closed_at_opening_) {
    return "the server closed the connection as soon as it was made (it may serve one client at a time, or its port "
           "may be in use); check the server";
  }
  if (err == 0 || err == EPIPE) return "the server closed the connection; check that it still runs and the network";
  return Text(std::strerror(err)) + "; check the server and the network";
}

std::array<std::optional<NetworkDevice>, port_count> devices;
std::size_t opened_devices = 0;

// The open network ports' sockets, for the way out.
std::array<int, 8> open_sockets{-1, -1, -1, -1, -1, -1, -1, -1};

// On every way out: each socket is shut for sending, so the server reads every byte sent and
// then its end; what it still sends is read and dropped until it closes too (or the limit), so
// the close is orderly and nothing already sent is thrown away by a reset.
void close_network_ports() noexcept {
  const auto linger_until = last_sent + last_byte_linger;
  if (Clock::now() < linger_until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(linger_until - Clock::now()).count();
    poll(nullptr, 0, static_cast<int>(left) + 1);
  }
  for (const int fd : open_sockets) {
    if (fd >= 0) shutdown(fd, SHUT_WR);
  }
  const auto deadline = Clock::now() + std::chrono::milliseconds(closing_limit_ms);
  for (int& fd : open_sockets) {
    while (fd >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{fd, POLLIN, 0};
      char drop[512];
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0 || recv(fd, drop, sizeof drop, MSG_DONTWAIT) == 0) {
        fd = -1;
      }
    }
  }
}

void keep_for_closing(int fd) {
  static const bool registered = (register_write_out(Phase::devices_closed, close_network_ports),
                                  register_at_end(Phase::devices_closed, close_network_ports), true);
  static_cast<void>(registered);
  for (int& slot : open_sockets) {
    if (slot < 0) {
      slot = fd;
      return;
    }
  }
}

void forget_for_closing(int fd) {
  for (int& slot : open_sockets) {
    if (slot == fd) slot = -1;
  }
}

}  // namespace

SerialDevice* open_network_port(const PortIdentity& id) {
  const PortAddress address = parse_port_address(id.device);
  if (address.kind == PortKind::device && address.problem == nullptr) return nullptr;
  if (address.problem != nullptr) {
    fail(ExitStatus::port_unusable, id.where + " is not an address this program can use: " + address.problem +
                                        "; set " + id.setting +
                                        " to rfc2217://HOST:PORT or socket://HOST:PORT (IPv6 in brackets: [::1])");
  }
  const TcpConnection c = tcp_connect(address.host.c_str(), address.service.c_str(), connect_limit);
  switch (c.failure) {
    case ConnectFailure::none:
      break;
    case ConnectFailure::no_such_host:
      fail(ExitStatus::port_unusable, Text("cannot reach ") + id.where + ": no such host (" + c.reason +
                                          "); check the host's name, or set " + id.setting + " to its address");
    case ConnectFailure::name_server_silent:
      fail(ExitStatus::port_unusable, Text("cannot reach ") + id.where + ": the name server did not answer (" +
                                          c.reason + "); check the network and the name servers in /etc/resolv.conf, " +
                                          "or set " + id.setting + " to the host's address");
    case ConnectFailure::refused:
      fail(ExitStatus::port_unusable, Text("cannot connect ") + id.where + ": " + c.reason +
                                          "; check that the server (for example ser2net) runs there and serves that "
                                          "port");
    case ConnectFailure::timed_out:
      fail(ExitStatus::port_unusable, Text("cannot connect ") + id.where + ": " + c.reason +
                                          "; check the host's address, and that no firewall drops the connection");
    case ConnectFailure::other:
      fail(ExitStatus::port_unusable,
           Text("cannot connect ") + id.where + ": " + c.reason + "; check the address and the network");
  }
  // Each port opens its device once, so there is always room.
  if (opened_devices == devices.size()) std::abort();
  std::optional<NetworkDevice>& device = devices[opened_devices++];
  device.emplace(id, address.kind, c.fd);
  keep_for_closing(c.fd);
  device->start();
  return &*device;
}

}  // namespace platform

// The wire protocol of a COM port reached over the network: Telnet (RFC 854, 855) with the Com
// Port Control option (RFC 2217). Pure code, bytes in and bytes out; the device holding the socket
// does the I/O. Differs from a plain Telnet client: no NVT rules, CR is never followed by an added
// NUL or LF either way, and only BINARY, SUPPRESS-GO-AHEAD and COM-PORT-OPTION are agreed to.
//
//   Outgoing                           bytes for the server in a fixed buffer: add, append, view
//   append_escaped(out, byte)          appends byte to out, 0xFF doubled as IAC IAC
//   TelnetClient::opening()            -> the option requests a client sends first
//   TelnetClient::settings_request(s)  -> SET-BAUDRATE, -DATASIZE, -PARITY, -STOPSIZE, -CONTROL
//                                         (no flow control) and SET-LINESTATE-MASK for s
//   TelnetClient::receive(in, n, out)  parses bytes from the server, any split -> data bytes put in out
//   TelnetClient::take_replies()       -> the answers owed to the server's option commands, emptied
//   TelnetClient::option_state(...)    -> where one option stands on our side or the server's
//   TelnetClient::heard_telnet()       -> true once the server has sent a Telnet command (IAC and
//                                         anything but a second IAC): it speaks Telnet
//   TelnetClient::negotiated()         -> true once no option we asked for is still unanswered
//   TelnetClient::answers()            -> the server's acknowledgements of our settings so far
//   TelnetClient::take_line_errors()   -> error and break bits of NOTIFY-LINESTATE since the last call
//   TelnetClient::take_modem_state()   -> NOTIFY-MODEMSTATE's lines, deltas since the last call
//   settings_mismatch(asked, answers)  -> what the server answered differently, "" when nothing
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "platform/linux/ports/line_settings.h"
#include "platform/linux/process/fixed_text.h"

namespace platform::telnet {

// Commands (RFC 854).
inline constexpr std::uint8_t se = 240;
inline constexpr std::uint8_t nop = 241;
inline constexpr std::uint8_t go_ahead = 249;
inline constexpr std::uint8_t sb = 250;
inline constexpr std::uint8_t will = 251;
inline constexpr std::uint8_t wont = 252;
inline constexpr std::uint8_t do_ = 253;
inline constexpr std::uint8_t dont = 254;
inline constexpr std::uint8_t iac = 255;

// Options.
inline constexpr std::uint8_t binary = 0;
inline constexpr std::uint8_t echo = 1;
inline constexpr std::uint8_t suppress_go_ahead = 3;
inline constexpr std::uint8_t com_port = 44;

// COM-PORT-OPTION subcommands as the client sends them; the server answers each with 100 added.
namespace com {
inline constexpr std::uint8_t signature = 0;
inline constexpr std::uint8_t set_baudrate = 1;
inline constexpr std::uint8_t set_datasize = 2;
inline constexpr std::uint8_t set_parity = 3;
inline constexpr std::uint8_t set_stopsize = 4;
inline constexpr std::uint8_t set_control = 5;
inline constexpr std::uint8_t notify_linestate = 6;
inline constexpr std::uint8_t notify_modemstate = 7;
inline constexpr std::uint8_t set_linestate_mask = 10;
inline constexpr std::uint8_t server_offset = 100;

inline constexpr std::uint8_t control_no_flow_control = 1;
// Line state bits the server is asked to report: overrun, parity, framing, break.
inline constexpr std::uint8_t line_error_mask = 0x1E;
}  // namespace com

// RFC 2217's codes for parity and stop bits, beside ours.
inline constexpr std::array<std::pair<Parity, std::uint8_t>, 3> parity_codes{
    {{Parity::none, 1}, {Parity::odd, 2}, {Parity::even, 3}}};
inline constexpr std::array<std::pair<int, std::uint8_t>, 2> stop_bit_codes{{{1, 1}, {2, 2}}};

// What we do about each option: offer it ourselves (WILL, and agree to DO), ask the server for it
// (DO), agree when the server offers it (WILL). Every other option is refused both ways.
struct OptionRule {
  std::uint8_t option;
  bool ours;
  bool ask_theirs;
  bool accept_theirs;
};
inline constexpr std::array<OptionRule, 3> option_rules{{
    {binary, true, true, true},
    {suppress_go_ahead, true, true, true},
    {com_port, true, false, true},
}};

enum class OptionState { off, asked, on, refused };
enum class Side { ours, theirs };

struct ComPortAnswers {
  std::optional<std::uint32_t> baud;
  std::optional<std::uint8_t> data_size;
  std::optional<std::uint8_t> parity;
  std::optional<std::uint8_t> stop_size;
  std::optional<std::uint8_t> control;
};

// Bytes for the server. A reply is never longer than the command it answers, so the replies to
// up to `capacity` bytes received at once always fit; what would go past it is dropped.
class Outgoing {
 public:
  static constexpr std::size_t capacity = 4096;

  void add(std::uint8_t b) {
    if (size_ < capacity) bytes_[size_++] = b;
  }
  void append(std::string_view s) {
    for (const char c : s) add(static_cast<std::uint8_t>(c));
  }
  void drop_front(std::size_t n);
  void clear() { size_ = 0; }
  bool empty() const { return size_ == 0; }
  std::size_t size() const { return size_; }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_.data()), size_}; }

 private:
  std::array<std::uint8_t, capacity> bytes_{};
  std::size_t size_ = 0;
};

void append_escaped(Outgoing& out, std::uint8_t byte);

class TelnetClient {
 public:
  TelnetClient();

  Outgoing opening();
  static Outgoing settings_request(const LineSettings& settings);

  // out may be in itself: it never gets ahead of the input. Returns how many data bytes it holds.
  // Take the replies before receiving more than Outgoing::capacity bytes in all.
  std::size_t receive(const std::uint8_t* in, std::size_t count, std::uint8_t* out);
  Outgoing take_replies();

  OptionState option_state(Side side, std::uint8_t option) const;
  bool heard_telnet() const { return heard_telnet_; }
  bool negotiated() const;
  const ComPortAnswers& answers() const { return answers_; }
  std::uint8_t take_line_errors();
  std::uint8_t take_modem_state();

 private:
  enum class Parse { data, command, option, sub_option, sub_data, sub_command };

  bool step(std::uint8_t b, std::uint8_t& data);  // true when b gives a data byte
  bool command(std::uint8_t b, std::uint8_t& data);
  void keep_sub(std::uint8_t b);
  void negotiate(std::uint8_t verb, std::uint8_t option);
  void subnegotiation();
  void reply(std::uint8_t verb, std::uint8_t option);

  Parse parse_ = Parse::data;
  bool heard_telnet_ = false;
  std::uint8_t verb_ = 0;
  std::array<std::uint8_t, 16> sub_{};  // option, then its bytes; longer ones are consumed unread
  std::size_t sub_length_ = 0;
  bool sub_overlong_ = false;
  std::array<OptionState, 256> ours_{};
  std::array<OptionState, 256> theirs_{};
  Outgoing replies_;
  ComPortAnswers answers_;
  std::uint8_t line_errors_ = 0;
  std::uint8_t modem_lines_ = 0;
  std::uint8_t modem_deltas_ = 0;
};

Text settings_mismatch(const LineSettings& asked, const ComPortAnswers& answers);

}  // namespace platform::telnet

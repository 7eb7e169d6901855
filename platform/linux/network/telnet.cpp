/*
 * Turns the server's byte stream into port data, and builds the Telnet commands sent back. receive
 * feeds each byte to a state machine kept in members, so a command may be split between calls at
 * any point. Finished option commands go to negotiate, which queues its answers until take_replies
 * collects them; finished subnegotiations only record setting answers, line errors and modem
 * lines. opening marks the options it asks for, and negotiate reads later answers against those
 * marks, so opening has to come before those answers are received.
 */
#include "platform/linux/network/telnet.h"

#include <algorithm>

namespace platform::telnet {
namespace {

// nullptr stands for an option without a rule, which negotiate then refuses.
const OptionRule* rule_for(std::uint8_t option) {
  for (const OptionRule& rule : option_rules) {
    if (rule.option == option) return &rule;
  }
  return nullptr;
}

void append_subnegotiation(Outgoing& out, std::uint8_t command, const std::uint8_t* value, std::size_t length) {
  out.add(iac);
  out.add(sb);
  out.add(com_port);
  out.add(command);
  // A value byte of 255 has to be doubled, or the server would take it for the IAC that starts the
  // closing pair.
  for (std::size_t i = 0; i < length; ++i) append_escaped(out, value[i]);
  out.add(iac);
  out.add(se);
}

// A key that isn't in the table gives 0, which is no code in either table.
template <typename Key, std::size_t N>
std::uint8_t code_for(const std::array<std::pair<Key, std::uint8_t>, N>& table, Key key) {
  for (const auto& [k, code] : table) {
    if (k == key) return code;
  }
  return 0;
}

// Names mark and space too: they are never asked for, but a server may answer with them.
Text parity_name(std::uint8_t code) {
  if (code >= 1 && code <= 5) {
    constexpr const char* names[] = {"none", "odd", "even", "mark", "space"};
    return names[code - 1];
  }
  return Text("code ") + number(code);  // after "parity "
}

Text stop_bits_name(std::uint8_t code) {
  if (code == 1) return "1 stop bit";
  if (code == 2) return "2 stop bits";
  if (code == 3) return "1.5 stop bits";
  return Text("stop bits code ") + number(code);
}

void add_difference(Text& text, const Text& got, const Text& asked) {
  if (!text.empty()) text.append(", ");
  text.append(got.view()).append(" instead of ").append(asked.view());
}

}  // namespace

void Outgoing::drop_front(std::size_t n) {
  n = std::min(n, size_);
  // The bytes move towards the front, so copying from the first one up never overwrites one that
  // is still to be moved.
  std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(n), bytes_.begin() + static_cast<std::ptrdiff_t>(size_),
            bytes_.begin());
  size_ -= n;
}

void append_escaped(Outgoing& out, std::uint8_t byte) {
  out.add(byte);
  if (byte == iac) out.add(iac);
}

TelnetClient::TelnetClient() {
  ours_.fill(OptionState::off);
  theirs_.fill(OptionState::off);
}

Outgoing TelnetClient::opening() {
  for (const OptionRule& rule : option_rules) {
    // Only an option that is off is asked for, so calling this again neither repeats an open
    // request nor asks anew for a refused option.
    if (rule.ours && ours_[rule.option] == OptionState::off) {
      ours_[rule.option] = OptionState::asked;
      reply(will, rule.option);
    }
    if (rule.ask_theirs && theirs_[rule.option] == OptionState::off) {
      theirs_[rule.option] = OptionState::asked;
      reply(do_, rule.option);
    }
  }
  return take_replies();
}

Outgoing TelnetClient::settings_request(const LineSettings& settings) {
  Outgoing out;
  // Most significant byte first: 115200 is 0x0001C200 and goes out as 0, 1, 194, 0.
  const std::uint8_t baud[] = {static_cast<std::uint8_t>(settings.baud >> 24),
                               static_cast<std::uint8_t>(settings.baud >> 16),
                               static_cast<std::uint8_t>(settings.baud >> 8), static_cast<std::uint8_t>(settings.baud)};
  append_subnegotiation(out, com::set_baudrate, baud, sizeof baud);
  const std::uint8_t size = static_cast<std::uint8_t>(settings.data_bits);
  append_subnegotiation(out, com::set_datasize, &size, 1);
  const std::uint8_t parity = code_for(parity_codes, settings.parity);
  append_subnegotiation(out, com::set_parity, &parity, 1);
  const std::uint8_t stop = code_for(stop_bit_codes, settings.stop_bits);
  append_subnegotiation(out, com::set_stopsize, &stop, 1);
  append_subnegotiation(out, com::set_control, &com::control_no_flow_control, 1);
  append_subnegotiation(out, com::set_linestate_mask, &com::line_error_mask, 1);
  return out;
}

std::size_t TelnetClient::receive(const std::uint8_t* in, std::size_t count, std::uint8_t* out) {
  std::size_t kept = 0;
  std::uint8_t data = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // A byte gives one data byte at most, so kept never passes i: IAC IAC 'A' leaves the two bytes
    // 255 and 'A'.
    if (step(in[i], data)) out[kept++] = data;
  }
  return kept;
}

bool TelnetClient::step(std::uint8_t b, std::uint8_t& data) {
  switch (parse_) {
    case Parse::data:
      if (b != iac) {
        data = b;
        return true;
      }
      parse_ = Parse::command;
      return false;
    case Parse::command:
      return command(b, data);
    case Parse::option:
      negotiate(verb_, b);
      parse_ = Parse::data;
      return false;
    case Parse::sub_option:
      // The option byte restarts the buffer, so nothing of an earlier, unfinished subnegotiation
      // is left in it.
      sub_[0] = b;
      sub_length_ = 1;
      sub_overlong_ = false;
      parse_ = Parse::sub_data;
      return false;
    case Parse::sub_data:
      if (b == iac) {
        parse_ = Parse::sub_command;
      } else {
        keep_sub(b);
      }
      return false;
    case Parse::sub_command:
      if (b == iac) {
        // A doubled IAC is one value byte of 255, not the end.
        keep_sub(iac);
        parse_ = Parse::sub_data;
        return false;
      }
      if (b == se) {
        // One that didn't fit is thrown away whole, not acted on with its end missing.
        if (!sub_overlong_) subnegotiation();
        parse_ = Parse::data;
        return false;
      }
      // Anything else after IAC inside a subnegotiation: it was never closed. It is dropped, and
      // the byte read as the command it would be outside one.
      return command(b, data);
  }
  return false;
}

bool TelnetClient::command(std::uint8_t b, std::uint8_t& data) {
  // Data is the state to return to; only the four option verbs and SB replace it below, as they
  // need more bytes.
  parse_ = Parse::data;
  if (b == iac) {
    data = iac;
    return true;
  }
  heard_telnet_ = true;
  if (b == will || b == wont || b == do_ || b == dont) {
    verb_ = b;
    parse_ = Parse::option;
  } else if (b == sb) {
    parse_ = Parse::sub_option;
  }
  return false;  // NOP, GA, a stray SE and the rest carry nothing for us
}

void TelnetClient::keep_sub(std::uint8_t b) {
  // The option byte takes one of the 16 places, so 15 bytes can follow it before the
  // subnegotiation counts as overlong.
  if (sub_length_ < sub_.size()) {
    sub_[sub_length_++] = b;
  } else {
    sub_overlong_ = true;
  }
}

Outgoing TelnetClient::take_replies() {
  const Outgoing out = replies_;
  replies_.clear();
  return out;
}

OptionState TelnetClient::option_state(Side side, std::uint8_t option) const {
  return side == Side::ours ? ours_[option] : theirs_[option];
}

bool TelnetClient::negotiated() const {
  // A refusal settles an option as well as an agreement does. Before opening has run nothing is
  // asked, so the result is true then too.
  return std::none_of(option_rules.begin(), option_rules.end(), [this](const OptionRule& rule) {
    return ours_[rule.option] == OptionState::asked || theirs_[rule.option] == OptionState::asked;
  });
}

std::uint8_t TelnetClient::take_line_errors() {
  const std::uint8_t bits = line_errors_;
  line_errors_ = 0;
  return bits;
}

std::uint8_t TelnetClient::take_modem_state() {
  // The line bits are a standing state and are reported on each call; the delta bits are events
  // and are handed out once.
  const std::uint8_t bits = modem_lines_ | modem_deltas_;
  modem_deltas_ = 0;
  return bits;
}

// Each side of an option answers only a change: a request for what already holds, or the answer
// to a request of ours, gets no reply, so two ends can never keep answering each other.
void TelnetClient::negotiate(std::uint8_t verb, std::uint8_t option) {
  const OptionRule* rule = rule_for(option);
  const bool enabling = verb == do_ || verb == will;
  // DO and DONT speak of our side, WILL and WONT of the server's. DO 3 therefore looks at ours_[3]
  // and is answered with WILL, or with WONT to refuse.
  const bool our_side = verb == do_ || verb == dont;
  OptionState& state = our_side ? ours_[option] : theirs_[option];
  const bool agree = rule != nullptr && (our_side ? rule->ours : rule->accept_theirs);
  const std::uint8_t yes = our_side ? will : do_;
  const std::uint8_t no = our_side ? wont : dont;

  if (enabling) {
    if (state == OptionState::on) return;
    if (state == OptionState::asked) {
      // This is the answer to our own request, so replying would start another round.
      state = OptionState::on;
    } else if (agree) {
      // An option the server refused earlier can still be turned on here, if the server raises it
      // itself.
      state = OptionState::on;
      reply(yes, option);
    } else {
      reply(no, option);
    }
  } else if (state == OptionState::asked) {
    // Kept apart from off, so that opening won't ask again.
    state = OptionState::refused;
  } else if (state == OptionState::on) {
    state = OptionState::off;
    reply(no, option);
  }
}

void TelnetClient::subnegotiation() {
  // Option, subcommand and at least one value byte are required, so value[0] below was really
  // received.
  if (sub_[0] != com_port || sub_length_ < 3) return;
  const std::uint8_t* value = &sub_[2];
  const std::size_t length = sub_length_ - 2;
  switch (sub_[1]) {
    case com::server_offset + com::set_baudrate:
      if (length >= 4) {
        answers_.baud = static_cast<std::uint32_t>(value[0]) << 24 | static_cast<std::uint32_t>(value[1]) << 16 |
                        static_cast<std::uint32_t>(value[2]) << 8 | value[3];
      }
      break;
    case com::server_offset + com::set_datasize:
      answers_.data_size = value[0];
      break;
    case com::server_offset + com::set_parity:
      answers_.parity = value[0];
      break;
    case com::server_offset + com::set_stopsize:
      answers_.stop_size = value[0];
      break;
    case com::server_offset + com::set_control:
      answers_.control = value[0];
      break;
    case com::server_offset + com::notify_linestate:
      // Bits add up until take_line_errors collects them; those outside the requested mask are
      // dropped.
      line_errors_ |= value[0] & com::line_error_mask;
      break;
    case com::server_offset + com::notify_modemstate: {
      const std::uint8_t lines = value[0] & 0xF0;
      // Changes are also worked out from the last known lines, so one counts even when the server
      // leaves its delta bits clear. Lines going from 0x10 to 0x30 give changed 0x20 and delta
      // 0x02. The first report is compared with 0, so lines already up count as changes.
      const std::uint8_t changed = lines ^ modem_lines_;
      std::uint8_t deltas = value[0] & 0x0F;
      deltas |= (changed & 0x10) >> 4 | (changed & 0x20) >> 4 | (changed & 0x80) >> 4;  // CTS, DSR, DCD
      // Unlike the other three lines, ring gives a delta only when it falls, not when it rises.
      if ((modem_lines_ & 0x40) != 0 && (lines & 0x40) == 0) deltas |= 0x04;            // ring ended
      modem_deltas_ |= deltas;
      modem_lines_ = lines;
      break;
    }
    default:
      break;  // signatures, flow-control suspend and resume and the like: nothing to act on
  }
}

void TelnetClient::reply(std::uint8_t verb, std::uint8_t option) {
  replies_.add(iac);
  replies_.add(verb);
  replies_.add(option);
}

Text settings_mismatch(const LineSettings& asked, const ComPortAnswers& answers) {
  Text text;
  // A setting the server hasn't answered is passed over, so an empty text means no known
  // difference, not that all were confirmed. An answer of 19200 to a request for 9600 reads "19200
  // baud instead of 9600".
  if (answers.baud && *answers.baud != asked.baud) {
    add_difference(text, number(*answers.baud) + " baud", number(asked.baud));
  }
  if (answers.data_size && *answers.data_size != asked.data_bits) {
    add_difference(text, number(*answers.data_size) + " data bits", number(asked.data_bits));
  }
  const std::uint8_t parity = code_for(parity_codes, asked.parity);
  // Parity and stop bits are compared as wire codes, because an answer may hold a code that has no
  // value on our side.
  if (answers.parity && *answers.parity != parity) {
    add_difference(text, "parity " + parity_name(*answers.parity), parity_name(parity));
  }
  const std::uint8_t stop = code_for(stop_bit_codes, asked.stop_bits);
  if (answers.stop_size && *answers.stop_size != stop) {
    add_difference(text, stop_bits_name(*answers.stop_size), stop_bits_name(stop));
  }
  if (answers.control && *answers.control != com::control_no_flow_control) {
    add_difference(text, Text("flow control code ") + number(*answers.control), "none");
  }
  return text;
}

}  // namespace platform::telnet

// Fuzzes the Telnet receive parser with anything a server could send. Two rules hold for every
// input: bytes fed in pieces give exactly what they give fed whole (data, replies and what was
// learnt), and the replies are only WILL, WONT, DO or DONT, at most one per command received.
// A third holds when the input is a script of what a server says: the data out is exactly the
// data the script put in, however many commands and subnegotiations are mixed into it.
//
// The input: byte 0 chooses the piece sizes; byte 1 odd makes the rest a script, read as tokens
// (a data byte, a negotiation, a subnegotiation, another command), else the rest is sent as it is.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/network/telnet.h"

namespace {

namespace tn = platform::telnet;

void check(bool ok, const char* rule) {
  if (ok) return;
  std::fprintf(stderr, "telnet: %s\n", rule);
  std::abort();
}

struct Outcome {
  std::string data;
  std::string replies;
  tn::TelnetClient client;
};

void feed(Outcome& o, const std::string& stream, std::size_t piece) {
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    std::string buffer = stream.substr(at, piece);
    auto* bytes = reinterpret_cast<std::uint8_t*>(buffer.data());
    const std::size_t kept = o.client.receive(bytes, buffer.size(), bytes);
    check(kept <= buffer.size(), "no more data out than bytes in");
    o.data.append(buffer.data(), kept);
    o.replies += o.client.take_replies().view();
  }
}

bool same(tn::TelnetClient& a, tn::TelnetClient& b) {
  for (int option = 0; option < 256; ++option) {
    const auto opt = static_cast<std::uint8_t>(option);
    if (a.option_state(tn::Side::ours, opt) != b.option_state(tn::Side::ours, opt)) return false;
    if (a.option_state(tn::Side::theirs, opt) != b.option_state(tn::Side::theirs, opt)) return false;
  }
  const tn::ComPortAnswers& x = a.answers();
  const tn::ComPortAnswers& y = b.answers();
  return x.baud == y.baud && x.data_size == y.data_size && x.parity == y.parity && x.stop_size == y.stop_size &&
         x.control == y.control && a.take_line_errors() == b.take_line_errors() &&
         a.take_modem_state() == b.take_modem_state();
}

// Builds what a server following the protocol would send; counts the negotiations in it.
std::string from_script(const std::uint8_t* in, std::size_t size, std::string& data, std::size_t& negotiations) {
  std::string stream;
  auto next = [&](std::size_t& i) { return i < size ? in[i++] : std::uint8_t{0}; };
  for (std::size_t i = 0; i < size;) {
    const std::uint8_t token = next(i);
    switch (token % 4) {
      case 0: {
        const std::uint8_t byte = next(i);
        data += static_cast<char>(byte);
        stream += static_cast<char>(byte);
        if (byte == tn::iac) stream += static_cast<char>(byte);
        break;
      }
      case 1: {
        const auto verb = static_cast<std::uint8_t>(tn::will + next(i) % 4);
        stream += static_cast<char>(tn::iac);
        stream += static_cast<char>(verb);
        stream += static_cast<char>(next(i));
        ++negotiations;
        break;
      }
      case 2: {
        stream += static_cast<char>(tn::iac);
        stream += static_cast<char>(tn::sb);
        stream += static_cast<char>(next(i));
        const std::size_t length = next(i) % 24;
        for (std::size_t k = 0; k < length; ++k) {
          const std::uint8_t byte = next(i);
          stream += static_cast<char>(byte);
          if (byte == tn::iac) stream += static_cast<char>(byte);
        }
        stream += static_cast<char>(tn::iac);
        stream += static_cast<char>(tn::se);
        break;
      }
      default:  // SE outside a subnegotiation, NOP, DM, BRK, IP, AO, AYT, EC, EL, GA
        stream += static_cast<char>(tn::iac);
        stream += static_cast<char>(tn::se + next(i) % 10);
        break;
    }
  }
  return stream;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t piece = 1 + input[0] % 13;
  const bool script = (input[1] & 1) != 0;
  std::string expected_data;
  std::size_t negotiations = 0;
  const std::string stream = script ? from_script(input + 2, size - 2, expected_data, negotiations)
                                    : std::string(reinterpret_cast<const char*>(input + 2), size - 2);

  Outcome whole;
  // As one piece, up to what the replies' buffer is made for (a reply is never longer than its command).
  feed(whole, stream, std::min<std::size_t>(std::max<std::size_t>(stream.size(), 1), tn::Outgoing::capacity));
  Outcome pieces;
  feed(pieces, stream, piece);
  check(whole.data == pieces.data, "the data does not depend on where the bytes were split");
  check(whole.replies == pieces.replies, "the replies do not depend on where the bytes were split");
  check(same(whole.client, pieces.client), "what was learnt does not depend on where the bytes were split");

  check(whole.replies.size() % 3 == 0, "replies are whole commands");
  for (std::size_t i = 0; i < whole.replies.size(); i += 3) {
    const auto verb = static_cast<std::uint8_t>(whole.replies[i + 1]);
    check(static_cast<std::uint8_t>(whole.replies[i]) == tn::iac && verb >= tn::will && verb <= tn::dont,
          "a reply is IAC WILL, WONT, DO or DONT and an option");
  }
  check(whole.replies.size() <= stream.size(), "at most one reply per command received");
  if (script) {
    check(whole.data == expected_data, "the data out is exactly the data in");
    check(whole.replies.size() / 3 <= negotiations, "at most one reply per negotiation received");
  }
  return 0;
}

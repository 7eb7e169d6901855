// The Telnet and COM-PORT-OPTION codec: bytes from a server split into data and commands, the
// option negotiation, and the settings requests and their answers.
#include "platform/linux/network/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/pty_harness.h"

namespace {

namespace tn = platform::telnet;
using tn::OptionState;
using tn::Side;
using tn::TelnetClient;

// Takes ints so that values above 127 can be written plainly; the cast folds them into char,
// signed or not. Adding one char at a time also keeps zero bytes, which a C string literal would
// end at.
std::string bytes(std::initializer_list<int> values) {
  std::string s;
  for (const int v : values) s += static_cast<char>(v);
  return s;
}

constexpr int IAC = 255, SB = 250, SE = 240, WILL = 251, WONT = 252, DO = 253, DONT = 254;
constexpr int BINARY = 0, ECHO_ = 1, SGA = 3, COMPORT = 44;

struct Fed {
  std::string data;
  std::string replies;
};

// Feeds the server's bytes in pieces of the given sizes (the rest in one last piece).
Fed feed(TelnetClient& c, const std::string& in, const std::vector<std::size_t>& pieces = {}) {
  Fed fed;
  std::size_t at = 0;
  // Each piece goes into a buffer of its own, so nothing of an earlier piece is left in memory for
  // the client to look back at: a command cut in two has to survive inside the TelnetClient.
  auto take = [&](std::size_t n) {
    std::string buffer = in.substr(at, n);
    auto* p = reinterpret_cast<std::uint8_t*>(buffer.data());
    // Input and output are the same pointer, so decoding overwrites the buffer. The returned count
    // is what limits the append; bytes after it are leftovers of the input.
    fed.data.append(buffer.data(), c.receive(p, buffer.size(), p));  // decoded in place
    fed.replies += c.take_replies().view();
    at += n;
  };
  // The min keeps `at` from passing the end of the input; otherwise the unsigned subtraction here
  // and below would wrap round.
  for (const std::size_t n : pieces) take(std::min(n, in.size() - at));
  // Runs even when the pieces used up the input, so receive is then also called with a length of
  // zero.
  take(in.size() - at);
  return fed;
}

TEST(TelnetEscape, EveryByteGoesOutAsItselfAndOnlyIacIsDoubled) {
  // An int counter is needed: a std::uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int b = 0; b < 256; ++b) {
    tn::Outgoing out;
    tn::append_escaped(out, static_cast<std::uint8_t>(b));
    EXPECT_EQ(out.view(), b == IAC ? bytes({IAC, IAC}) : bytes({b})) << b;
  }
}

struct ReceiveCase {
  const char* name;
  std::string in;
  std::string data;
  std::string replies;
};

class TelnetReceive : public ::testing::TestWithParam<ReceiveCase> {};

// The same input is fed whole, cut at each inner position, and byte by byte, with a new client
// each time so that no state carries over. In iac_iac, for example, a cut at 2 ends the first
// piece on a lone IAC, and only the next piece shows that it was an escaped data byte.
TEST_P(TelnetReceive, GivesExactlyTheDataAndTheRepliesWhereverTheBytesAreSplit) {
  const ReceiveCase& c = GetParam();
  {
    TelnetClient whole;
    const Fed fed = feed(whole, c.in);
    EXPECT_EQ(support::hex(fed.data), support::hex(c.data));
    EXPECT_EQ(support::hex(fed.replies), support::hex(c.replies));
  }
  // Starts at 1 and stops short of the size, so neither piece is empty.
  for (std::size_t split = 1; split < c.in.size(); ++split) {
    TelnetClient two;
    const Fed fed = feed(two, c.in, {split});
    EXPECT_EQ(support::hex(fed.data), support::hex(c.data)) << "split at " << split;
    EXPECT_EQ(support::hex(fed.replies), support::hex(c.replies)) << "split at " << split;
  }
  TelnetClient one_by_one;
  // The parentheses matter: they make in.size() pieces of one byte, where braces would make a list
  // of two numbers.
  const Fed fed = feed(one_by_one, c.in, std::vector<std::size_t>(c.in.size(), 1));
  EXPECT_EQ(support::hex(fed.data), support::hex(c.data));
}

// The values 0 to 254 must pass unchanged and raise no reply; 255 is left out because it starts a
// command.
const std::string every_byte_but_iac = [] {
  std::string s;
  for (int b = 0; b < 255; ++b) s += static_cast<char>(b);
  return s;
}();

// The less obvious cases: a zero after a carriage return stays in the data. After DO, a 255 is the
// option number, not an escape. Inside a subnegotiation IAC IAC is an escaped value byte and
// doesn't end it, while any other command such as WILL does, and is itself carried out:
// sub_never_closed still gets its DO SGA. Overlong or unknown subnegotiations are swallowed up to
// IAC SE, and the data after them comes through.
INSTANTIATE_TEST_SUITE_P(
    Cases, TelnetReceive,
    ::testing::Values(
        ReceiveCase{"plain", every_byte_but_iac, every_byte_but_iac, ""},
        ReceiveCase{"cr_kept", bytes({13, 0, 13, 10, 13, 'x', 13}), bytes({13, 0, 13, 10, 13, 'x', 13}), ""},
        ReceiveCase{"iac_iac", bytes({'a', IAC, IAC, IAC, IAC, 'b'}), bytes({'a', IAC, IAC, 'b'}), ""},
        ReceiveCase{"nop_ga_stray_se", bytes({'a', IAC, 241, IAC, 249, IAC, SE, IAC, 242, 'b'}), "ab", ""},
        ReceiveCase{"do_binary_agreed", bytes({'a', IAC, DO, BINARY, 'b'}), "ab", bytes({IAC, WILL, BINARY})},
        ReceiveCase{"will_echo_refused", bytes({IAC, WILL, ECHO_}), "", bytes({IAC, DONT, ECHO_})},
        ReceiveCase{"do_unknown_refused", bytes({IAC, DO, 99, IAC, DO, IAC}), "",
                    bytes({IAC, WONT, 99, IAC, WONT, IAC})},
        ReceiveCase{"dont_wont_when_off", bytes({IAC, DONT, 99, IAC, WONT, BINARY, 'z'}), "z", ""},
        ReceiveCase{"notify_consumed", bytes({'a', IAC, SB, COMPORT, 107, 0x30, IAC, SE, 'b'}), "ab", ""},
        ReceiveCase{"sub_with_iac_iac", bytes({IAC, SB, COMPORT, 101, IAC, IAC, 0, IAC, IAC, 1, IAC, SE, 13}),
                    bytes({13}), ""},
        ReceiveCase{"sub_never_closed", bytes({IAC, SB, COMPORT, 107, 1, IAC, WILL, SGA, 'k'}), "k",
                    bytes({IAC, DO, SGA})},
        ReceiveCase{"sub_closed_by_iac_iac_then_data", bytes({IAC, SB, 24, 'x', IAC, IAC, IAC, SE, IAC, IAC}),
                    bytes({IAC}), ""},
        ReceiveCase{"sub_overlong", bytes({IAC, SB, COMPORT, 0}) + std::string(100, 'q') + bytes({IAC, SE, 'e'}), "e",
                    ""},
        ReceiveCase{"sub_unknown_option", bytes({IAC, SB, 31, 0, 80, 0, 24, IAC, SE, 'w'}), "w", ""}),
    [](const auto& p) { return std::string(p.param.name); });

// The openings servers really send, answered after our own opening.
struct ServerCase {
  const char* name;
  std::string from_server;
  std::string replies;
};

// The cases run as the suite Servers/TelnetNegotiation, so the plain TESTs of the same name
// further down form a separate suite and needn't use this fixture.
class TelnetNegotiation : public ::testing::TestWithParam<ServerCase> {};

TEST_P(TelnetNegotiation, AnswersOnlyWhatNeedsAnAnswerAndEndsAgreed) {
  TelnetClient c;
  // The opening must come first: it leaves five requests pending, and a DO or WILL that arrives
  // for one of them counts as its answer, not as a new request to reply to.
  EXPECT_EQ(
      support::hex(c.opening().view()),
      support::hex(bytes({IAC, WILL, BINARY, IAC, DO, BINARY, IAC, WILL, SGA, IAC, DO, SGA, IAC, WILL, COMPORT})));
  EXPECT_FALSE(c.negotiated());
  const Fed fed = feed(c, GetParam().from_server);
  EXPECT_EQ(fed.data, "");
  EXPECT_EQ(support::hex(fed.replies), support::hex(GetParam().replies));
  EXPECT_TRUE(c.negotiated());
  for (const int option : {BINARY, SGA}) {
    EXPECT_EQ(c.option_state(Side::ours, option), OptionState::on) << option;
    EXPECT_EQ(c.option_state(Side::theirs, option), OptionState::on) << option;
  }
  // Only our side is checked for COMPORT, since the opening offers it but doesn't ask for it. The
  // pyserial case turns it on for the server too, the ser2net case never mentions that side.
  EXPECT_EQ(c.option_state(Side::ours, COMPORT), OptionState::on);
  EXPECT_EQ(c.option_state(Side::theirs, ECHO_), OptionState::off);
  // The same commands again are no news: only the refusal is said again.
  EXPECT_EQ(support::hex(feed(c, GetParam().from_server).replies), support::hex(bytes({IAC, DONT, ECHO_})));
}

// In ser2net, WILL ECHO is the only command that needs a reply: DONT ECHO finds the option already
// off, the 107 notification is consumed, and the rest answers or repeats what the opening settled.
// In pyserial, WILL COMPORT is an offer the client had not asked for, so it is accepted with a DO.
INSTANTIATE_TEST_SUITE_P(
    Servers, TelnetNegotiation,
    ::testing::Values(ServerCase{"ser2net",
                                 bytes({IAC,   WILL,    SGA, IAC,    DO,  SGA,  IAC,    WILL, ECHO_, IAC,     DONT,
                                        ECHO_, IAC,     DO,  BINARY, IAC, WILL, BINARY, IAC,  DO,    COMPORT, IAC,
                                        SB,    COMPORT, 107, 0,      IAC, SE,   IAC,    DO,   SGA}),
                                 bytes({IAC, DONT, ECHO_})},
                      ServerCase{"pyserial",
                                 bytes({IAC,     WILL, ECHO_, IAC,     WILL, SGA,  IAC,    DO,  BINARY, IAC, WILL,
                                        COMPORT, IAC,  DO,    COMPORT, IAC,  WILL, BINARY, IAC, DO,     SGA}),
                                 bytes({IAC, DONT, ECHO_, IAC, DO, COMPORT})}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(TelnetNegotiation, ARefusalIsKeptAndAChangeOfMindIsAnsweredOnce) {
  TelnetClient c;
  c.opening();
  // A refusal of a pending request is its answer, so nothing goes back. These four settle all but
  // the DO SGA of the opening.
  EXPECT_EQ(feed(c, bytes({IAC, DONT, COMPORT, IAC, WONT, BINARY, IAC, DONT, BINARY, IAC, DONT, SGA})).replies, "");
  EXPECT_EQ(c.option_state(Side::ours, COMPORT), OptionState::refused);
  EXPECT_EQ(c.option_state(Side::theirs, BINARY), OptionState::refused);
  EXPECT_EQ(c.option_state(Side::ours, BINARY), OptionState::refused);
  EXPECT_FALSE(c.negotiated());  // SUPPRESS-GO-AHEAD from them is still unanswered
  EXPECT_EQ(feed(c, bytes({IAC, WONT, SGA})).replies, "");
  // Negotiated means that no request is still waiting, not that the options were agreed.
  EXPECT_TRUE(c.negotiated());

  // The server asks again after refusing, then takes it back: each change answered once.
  EXPECT_EQ(feed(c, bytes({IAC, DO, BINARY, IAC, DO, BINARY})).replies, bytes({IAC, WILL, BINARY}));
  EXPECT_EQ(feed(c, bytes({IAC, DONT, BINARY, IAC, DONT, BINARY})).replies, bytes({IAC, WONT, BINARY}));
  // Off, not refused: the server took back an option that had been on, where refused records a no
  // to our own request.
  EXPECT_EQ(c.option_state(Side::ours, BINARY), OptionState::off);
}

TEST(TelnetNegotiation, EveryCommandOfAFullReadIsAnswered) {
  TelnetClient c;
  // Option 99 is refused anew each time, so every 3-byte request gives a 3-byte reply. Fed as one
  // piece, the replies must all fit in one Outgoing, filled as far as whole commands allow; the
  // last three bytes show that none was cut off.
  std::string requests;
  while (requests.size() + 3 <= tn::Outgoing::capacity) requests += bytes({IAC, DO, 99});
  const Fed fed = feed(c, requests);
  EXPECT_EQ(fed.replies.size(), requests.size());
  EXPECT_EQ(fed.replies.substr(fed.replies.size() - 3), bytes({IAC, WONT, 99}));
}

// Servers of three tempers, each answering every command the client sends: the talk must die out.
std::string server_answer(const std::string& from_client, int temper) {
  std::string out;
  for (std::size_t i = 0; i + 2 < from_client.size(); ++i) {
    // Without the cast a signed char would hold 255 as -1 and never equal IAC.
    if (static_cast<std::uint8_t>(from_client[i]) != IAC) continue;
    const int verb = static_cast<std::uint8_t>(from_client[i + 1]);
    const int option = static_cast<std::uint8_t>(from_client[i + 2]);
    // Passes over commands below WILL, such as SB, which are not followed by an option to answer.
    if (verb < WILL) continue;
    // DO and DONT speak of the receiver's side, here the server's, and are answered with WILL or
    // WONT; WILL and WONT speak of the client's and get DO or DONT. With temper 2, DO SGA is
    // answered WONT SGA, and DONT SGA is answered WILL SGA.
    const bool about_server = verb == DO || verb == DONT;
    const bool positive = verb == DO || verb == WILL;
    const bool agree = temper == 0 ? positive : temper == 1 ? false : !positive;
    const int answer = about_server ? (agree ? WILL : WONT) : (agree ? DO : DONT);
    out += bytes({IAC, answer, option});
    i += 2;
  }
  return out;
}

TEST(TelnetNegotiation, NeverLoopsWithAServerThatAnswersEverything) {
  for (int temper = 0; temper < 3; ++temper) {  // agrees, refuses, contradicts
    TelnetClient c;
    std::string to_server(c.opening().view());
    int rounds = 0;
    // The cap of 20 lets a client that keeps replying fail the check below instead of hanging the
    // test.
    while (!to_server.empty() && rounds < 20) {
      to_server = feed(c, server_answer(to_server, temper)).replies;
      ++rounds;
    }
    EXPECT_LT(rounds, 4) << "temper " << temper;
    EXPECT_TRUE(c.negotiated()) << "temper " << temper;
  }
}

// 0xE3 is 111 00 0 11 in bits: speed 7 (9600), no parity, one stop bit, 8 data bits. The speed
// travels as four bytes, highest first, so 9600 is 00 00 25 80.
TEST(TelnetSettings, TheRequestCarriesTheSpeedAndFramingAndNoFlowControl) {
  EXPECT_EQ(support::hex(TelnetClient::settings_request(platform::decode_line_parameters(0xE3)).view()),
            support::hex(bytes({IAC, SB, COMPORT, 1,  0,    0,   0x25, 0x80, IAC, SE,  // 9600 baud
                                IAC, SB, COMPORT, 2,  8,    IAC, SE,                   // 8 data bits
                                IAC, SB, COMPORT, 3,  1,    IAC, SE,                   // no parity
                                IAC, SB, COMPORT, 4,  1,    IAC, SE,                   // 1 stop bit
                                IAC, SB, COMPORT, 5,  1,    IAC, SE,                   // no flow control
                                IAC, SB, COMPORT, 10, 0x1E, IAC, SE})));               // report errors and breaks
  // 0x0E is 000 01 1 10: speed 0 (110), odd parity, two stop bits, 7 data bits. Odd parity is code
  // 2 in the request.
  const std::string odd(TelnetClient::settings_request(platform::decode_line_parameters(0x0E)).view());  // 110 7O2
  EXPECT_NE(odd.find(bytes({IAC, SB, COMPORT, 1, 0, 0, 0, 110, IAC, SE})), std::string::npos);
  EXPECT_NE(odd.find(bytes({IAC, SB, COMPORT, 2, 7, IAC, SE, IAC, SB, COMPORT, 3, 2, IAC, SE, IAC, SB, COMPORT, 4, 2})),
            std::string::npos);
}

TEST(TelnetSettings, EveryParameterByteAskedIsAnsweredAsTheSameByAServerThatEchoesIt) {
  for (int byte = 0; byte < 256; ++byte) {
    const platform::LineSettings s = platform::decode_line_parameters(static_cast<std::uint8_t>(byte));
    std::string echoed(TelnetClient::settings_request(s).view());
    // Turns each request into the server's answer by adding 100 to its command code, the byte
    // after IAC SB COMPORT: 1 becomes 101, 10 becomes 110.
    for (std::size_t i = 0; i + 3 < echoed.size(); ++i) {
      if (echoed.compare(i, 3, bytes({IAC, SB, COMPORT})) == 0) echoed[i + 3] = static_cast<char>(echoed[i + 3] + 100);
    }
    TelnetClient c;
    EXPECT_EQ(feed(c, echoed).data, "");
    EXPECT_EQ(tn::settings_mismatch(s, c.answers()).view(), "") << byte;
    // An answer that never came is not a mismatch, so the empty text above would also fit a client
    // that understood nothing. This shows that these answers were really stored.
    ASSERT_TRUE(c.answers().baud && c.answers().parity && c.answers().stop_size && c.answers().control);
    EXPECT_EQ(*c.answers().baud, s.baud);
    EXPECT_EQ(*c.answers().data_size, s.data_bits);
  }
}

TEST(TelnetSettings, AnswersThatDifferAreNamedAndMissingOnesAreNot) {
  const platform::LineSettings asked = platform::decode_line_parameters(0xE3);
  struct Case {
    std::string answers;
    const char* text;
  };
  // The asked settings are 9600 8N1. 0x4B00 is 19200; a code with no name, such as parity 9, is
  // given as its number; in the last case both answers match, so the text is empty.
  const Case cases[] = {
      {"", ""},
      {bytes({IAC, SB, COMPORT, 101, 0, 0, 0x4B, 0, IAC, SE}), "19200 baud instead of 9600"},
      {bytes({IAC, SB, COMPORT, 102, 7, IAC, SE, IAC, SB, COMPORT, 103, 3, IAC, SE}),
       "7 data bits instead of 8, parity even instead of none"},
      {bytes({IAC, SB, COMPORT, 104, 3, IAC, SE, IAC, SB, COMPORT, 105, 3, IAC, SE}),
       "1.5 stop bits instead of 1 stop bit, flow control code 3 instead of none"},
      {bytes({IAC, SB, COMPORT, 103, 9, IAC, SE}), "parity code 9 instead of none"},
      {bytes({IAC, SB, COMPORT, 101, 0, 0, 0x25, 0x80, IAC, SE, IAC, SB, COMPORT, 105, 1, IAC, SE}), ""},
  };
  for (const Case& c : cases) {
    TelnetClient client;
    feed(client, c.answers);
    EXPECT_EQ(tn::settings_mismatch(asked, client.answers()).view(), c.text) << support::hex(c.answers);
  }
}

TEST(TelnetNotify, LineErrorsAndModemChangesAreKeptUntilTakenThenCleared) {
  TelnetClient c;
  // Data ready, overrun, framing, both transmitter bits, time-out: only the errors are kept.
  feed(c, bytes({IAC, SB, COMPORT, 106, 0xEB, IAC, SE, IAC, SB, COMPORT, 106, 0x10, IAC, SE}));
  // 0xEB without data ready (0x01) and the top three bits leaves 0x0A; the second notification
  // adds 0x10 to it, since errors pile up until taken.
  EXPECT_EQ(c.take_line_errors(), 0x1A);
  EXPECT_EQ(c.take_line_errors(), 0);

  feed(c, bytes({IAC, SB, COMPORT, 107, 0xB0, IAC, SE}));  // DCD, DSR, CTS up, no deltas given
  // The client works out the deltas itself by comparing with the earlier state, zero at first: CTS
  // gives 0x01, DSR 0x02, DCD 0x08, together 0x0B.
  EXPECT_EQ(c.take_modem_state(), 0xB0 | 0x0B);
  // Taking clears the deltas but keeps the levels.
  EXPECT_EQ(c.take_modem_state(), 0xB0);
  feed(c, bytes({IAC, SB, COMPORT, 107, 0x40, IAC, SE, IAC, SB, COMPORT, 107, 0x00, IAC, SE}));  // a ring, over
  // From 0xB0 to 0x40 three lines fall, giving 0x0B. The ring counts only when it ends, which adds
  // 0x04 at the second notification; no level is left up.
  EXPECT_EQ(c.take_modem_state(), 0x0F);
  feed(c, bytes({IAC, SB, COMPORT, 107, 0x11, IAC, SE}));  // the server's own delta bit
  // CTS rises from 0x00, so the client's own delta is 0x01 as well; the two are merged, not added.
  EXPECT_EQ(c.take_modem_state(), 0x11);
}

}  // namespace

// Terminal bytes to PC key codes.
#include "platform/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::KeyDecoder;

// Feeds bytes; '|' in the script stands for "the lone-ESC delay ran out here".
std::vector<int> decode(const std::string& script) {
  // A new decoder for each script, so that a sequence left unfinished by one cannot leak into the
  // next.
  KeyDecoder d;
  std::vector<int> codes;
  // One byte can yield no code, while a sequence is still open or is swallowed, or several: the
  // last byte of ESC [ A yields 0 and 48h together.
  auto take = [&](platform::KeyCodes k) {
    for (std::size_t i = 0; i < k.count; ++i) codes.push_back(k.code[i]);
  };
  // The '|' is turned into a call of expire and never reaches the decoder, so no script here can
  // test it as a typed character.
  for (char c : script) take(c == '|' ? d.expire() : d.feed(static_cast<std::uint8_t>(c)));
  // Without this last expire, an ESC still held at the end of a script would be missing from the
  // result. After a script that ends in '|' it is a second expire in a row, which must add
  // nothing.
  take(d.expire());
  return codes;
}

TEST(KeyDecoder, EveryTableSequenceGivesZeroAndItsScanCodeWhateverItIsFollowedBy) {
  for (const auto& key : platform::key_sequences) {
    const std::string seq(key.bytes);
    EXPECT_EQ(decode(seq), (std::vector<int>{0, key.scan})) << seq.substr(1);
    EXPECT_EQ(decode(seq + "a"), (std::vector<int>{0, key.scan, 'a'})) << seq.substr(1);
    EXPECT_EQ(decode(seq + seq), (std::vector<int>{0, key.scan, 0, key.scan})) << seq.substr(1);
    // The ESC here must come out as 27: a finished sequence leaves nothing behind for it to join.
    EXPECT_EQ(decode(seq + "\x1b|"), (std::vector<int>{0, key.scan, 27})) << seq.substr(1);
  }
}

TEST(KeyDecoder, TheTableCoversThePcKeysInTheFormsTerminalsSend) {
  auto scan_of = [](const char* bytes) {
    for (const auto& key : platform::key_sequences) {
      if (key.bytes == bytes) return static_cast<int>(key.scan);
    }
    // No expected scan code is negative, so a sequence missing from the table fails its
    // comparison.
    return -1;
  };
  // Several keys appear in more than one form: F1 is ESC O P and ESC [ [ A, both 3Bh, and Home is
  // ESC [ H and ESC O H, both 47h.
  const std::pair<const char*, int> keys[] = {
      {"\x1b[A", 0x48},   {"\x1b[B", 0x50},  {"\x1b[D", 0x4B},   {"\x1b[C", 0x4D},   {"\x1b[H", 0x47},
      {"\x1b[F", 0x4F},   {"\x1b[5~", 0x49}, {"\x1b[6~", 0x51},  {"\x1b[2~", 0x52},  {"\x1b[3~", 0x53},
      {"\x1bOP", 0x3B},   {"\x1bOS", 0x3E},  {"\x1b[15~", 0x3F}, {"\x1b[21~", 0x44}, {"\x1b[23~", 0x85},
      {"\x1b[24~", 0x86}, {"\x1b[[A", 0x3B}, {"\x1b[[E", 0x3F},  {"\x1bOH", 0x47},   {"\x1b[4~", 0x4F},
  };
  // The + 1 skips the ESC, so that a failure message does not send a live sequence to the
  // terminal.
  for (const auto& [bytes, scan] : keys) EXPECT_EQ(scan_of(bytes), scan) << bytes + 1;
}

// The name becomes part of the test's name, so it must be unique and hold only characters that
// GoogleTest accepts there. The script is a std::string because it may contain a NUL.
struct Case {
  const char* name;
  std::string script;
  std::vector<int> codes;
};

class KeyDecoderCase : public ::testing::TestWithParam<Case> {};

TEST_P(KeyDecoderCase, Decodes) { EXPECT_EQ(decode(GetParam().script), GetParam().codes); }

// The first script gives its length, 7, because a plain literal would end at its NUL. An ESC is
// held until the next byte or the delay decides it: in ESC ESC [ A the second ESC releases the
// first as 27 and then starts the arrow, 0 and 48h.
INSTANTIATE_TEST_SUITE_P(
    Cases, KeyDecoderCase,
    ::testing::Values(Case{"PlainBytesAsTheyAre", std::string("a\r\n\x03\x7f\0\xff", 7), {'a', 13, 10, 3, 127, 0, 255}},
                      Case{"LoneEscAfterTheDelay", "\x1b|", {27}},
                      Case{"LoneEscThenAKeyAfterTheDelay", "\x1b|a", {27, 'a'}},
                      Case{"EscFollowedQuicklyByASequence", "\x1b\x1b[A", {27, 0, 0x48}},
                      Case{"TwoLoneEscs", "\x1b\x1b|", {27, 27}}, Case{"UnknownCsiSwallowedWhole", "\x1b[99~x", {'x'}},
                      Case{"ModifiedArrowSwallowed", "\x1b[1;5Ax", {'x'}},
                      Case{"UnknownSs3Swallowed", "\x1bOzx", {'x'}}, Case{"AltChordSwallowed", "\x1bxy", {'y'}},
                      Case{"UnfinishedSequenceAtTheDelayIsDroppedNotEsc", "\x1b[1|x", {'x'}},
                      Case{"EscBracketAloneAtTheDelayIsDropped", "\x1b[|", {}},
                      Case{"ControlByteCutsASequenceAndCounts", "\x1b[1\x03", {3}},
                      Case{"EscCutsASequenceAndStartsAnother", "\x1b[1\x1b[B", {0, 0x50}},
                      Case{"OverlongSequenceConsumedToItsEnd", "\x1b[11111111111111111111111111~x", {'x'}},
                      Case{"SplitSequenceWithinTheDelay",
                           "\x1b[2"
                           "4~",
                           {0, 0x86}}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace

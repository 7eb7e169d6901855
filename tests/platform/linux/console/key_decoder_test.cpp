// Terminal bytes to PC key codes.
#include "platform/linux/console/key_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using platform::KeyDecoder;
using platform::PcKey;

// Feeds bytes; with pauses, '|' in the script stands for "the lone-ESC delay ran out here". The
// delay always runs out at the end.
std::vector<int> decode(const std::string& script, bool utf8 = true, bool pauses = true) {
  KeyDecoder d(utf8);
  std::vector<int> codes;
  auto take = [&](platform::KeyCodes k) {
    for (std::size_t i = 0; i < k.count; ++i) codes.push_back(k.code[i]);
  };
  for (char c : script) take(pauses && c == '|' ? d.expire() : d.feed(static_cast<std::uint8_t>(c)));
  take(d.expire());
  return codes;
}

std::vector<int> key(int scan) { return {0, scan}; }

const platform::PcKeyCodes& codes_of(PcKey key) {
  for (const auto& k : platform::pc_key_codes) {
    if (k.key == key) return k;
  }
  ADD_FAILURE() << "no codes for key " << static_cast<int>(key);
  return platform::pc_key_codes[0];
}

// What a key gives with the modifiers held (xterm's parameter less one: Shift 1, Alt 2, Ctrl 4,
// Meta 8), by the rule that Alt counts before Ctrl, Ctrl before Shift.
int expected_scan(const platform::PcKeyCodes& k, int held) {
  if ((held & 2) != 0 || (held & 8) != 0) return k.alt;
  if ((held & 4) != 0) return k.ctrl;
  if ((held & 1) != 0) return k.shift;
  return k.plain;
}

std::vector<int> expected(int scan) { return scan == 0 ? std::vector<int>{} : key(scan); }

// Every sequence is checked alone, before a plain key, twice in a row and before a lone ESC: a
// sequence ends exactly where it ends, and the key after it is never swallowed.
void expect_key(const std::string& seq, const std::vector<int>& codes) {
  auto with = [](std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  auto bytes = [](const std::string& s) { return decode(s, true, false); };
  const std::string shown = seq.substr(1);
  EXPECT_EQ(bytes(seq), codes) << shown;
  EXPECT_EQ(bytes(seq + "a"), with(codes, {'a'})) << shown;
  EXPECT_EQ(bytes(seq + seq), with(codes, codes)) << shown;
  EXPECT_EQ(bytes(seq + "\x1b"), with(codes, {27})) << shown;
}

TEST(KeyDecoder, XtermLetterKeysWithEveryModifier) {
  for (const auto& letter : platform::csi_letter_keys) {
    if (letter.modifiers != 0) continue;
    const auto& k = codes_of(letter.key);
    expect_key(std::string("\x1b[") + letter.final, expected(k.plain));
    expect_key(std::string("\x1bO") + letter.final, expected(k.plain));
    for (int m = 2; m <= 16; ++m) {
      const std::string param = std::to_string(m);
      expect_key("\x1b[1;" + param + letter.final, expected(expected_scan(k, m - 1)));
      expect_key("\x1bO" + param + letter.final, expected(expected_scan(k, m - 1)));  // older xterm
    }
  }
}

TEST(KeyDecoder, NumberedKeysWithXtermAndRxvtModifiers) {
  for (const auto& number : platform::number_keys) {
    const auto& k = codes_of(number.key);
    const std::string n = "\x1b[" + std::to_string(number.number);
    const int shifted = number.modifiers != 0 ? 1 : 0;  // Shift-F3 to Shift-F10 sent as F13 to F20
    expect_key(n + "~", expected(shifted != 0 ? k.shift : k.plain));
    for (int m = 2; m <= 16; ++m) {
      expect_key(n + ";" + std::to_string(m) + "~", expected(expected_scan(k, (m - 1) | shifted)));
    }
    expect_key(n + "$", expected(k.shift));
    expect_key(n + "^", expected(k.ctrl));
    expect_key(n + "@", expected(k.ctrl));
    expect_key("\x1b" + n + "^", expected(k.alt));  // rxvt's Alt: an ESC before the key
  }
}

TEST(KeyDecoder, AltWithEveryMainKeyGivesItsPositionsScanCode) {
  for (const auto& alt : platform::alt_keys) {
    for (char c : {alt.alone, alt.shifted}) {
      if (c == 0 || c == '[' || c == 'O') continue;  // these two start sequences: see AltBracketAlone
      expect_key(std::string("\x1b") + c, key(alt.scan));
    }
  }
}

TEST(KeyDecoder, LinuxConsoleFunctionKeys) {
  for (const auto& letter : platform::linux_letter_keys) {
    expect_key(std::string("\x1b[[") + letter.final, key(codes_of(letter.key).plain));
  }
}

struct Case {
  const char* name;
  std::string script;
  std::vector<int> codes;
};

class KeyDecoderCase : public ::testing::TestWithParam<Case> {};

TEST_P(KeyDecoderCase, Decodes) { EXPECT_EQ(decode(GetParam().script), GetParam().codes); }

// Spot checks against the PC's published codes, and the forms around them.
INSTANTIATE_TEST_SUITE_P(
    Keys, KeyDecoderCase,
    ::testing::Values(Case{"CtrlRightXterm", "\x1b[1;5C", {0, 0x74}}, Case{"ShiftF1Xterm", "\x1b[1;2P", {0, 0x54}},
                      Case{"CtrlUpRxvt", "\x1bOa", {0, 0x8D}}, Case{"ShiftLeftRxvtIsLeft", "\x1b[d", {0, 0x4B}},
                      Case{"AltA",
                           "\x1b"
                           "a",
                           {0, 0x1E}},
                      Case{"AltShiftA",
                           "\x1b"
                           "A",
                           {0, 0x1E}},
                      Case{"AltF4", "\x1b[1;3S", {0, 0x6B}}, Case{"CtrlAltDelIsAltDel", "\x1b[3;7~", {0, 0xA3}},
                      Case{"CtrlShiftF1IsCtrlF1", "\x1b[1;6P", {0, 0x5E}}, Case{"ShiftTab", "\x1b[Z", {0, 0x0F}},
                      Case{"AltUpRxvt", "\x1b\x1b[A", {0, 0x98}}, Case{"AltF12MetaParameter", "\x1b[24;9~", {0, 0x8C}},
                      Case{"ShiftF11Rxvt", "\x1b[23$x", {0, 0x87, 'x'}},
                      Case{"ShiftF3LinuxConsole", "\x1b[25~", {0, 0x56}}, Case{"AltBackspace", "\x1b\x7f", {0, 0x0E}},
                      Case{"AltEnter", "\x1b\r", {0, 0x1C}}, Case{"AltSpaceIsASpace", "\x1b ", {' '}},
                      Case{"CtrlLetterStaysAControlCode", "\x01\x1a", {1, 26}},
                      Case{"AltBracketAlone", "\x1b[|", {0, 0x1A}}, Case{"AltShiftOAlone", "\x1bO|", {0, 0x18}}),
    [](const auto& p) { return std::string(p.param.name); });

// What is swallowed, where a sequence ends, and the lone-ESC rule.
INSTANTIATE_TEST_SUITE_P(
    Sequences, KeyDecoderCase,
    ::testing::Values(
        Case{"PlainBytesAsTheyAre", std::string("a\r\n\x03\x7f\0\xff", 7), {'a', 13, 10, 3, 127, 0, 255}},
        Case{"Utf8TextAsItsBytes", "\xc3\xa9\xe4\xb8\xad", {0xC3, 0xA9, 0xE4, 0xB8, 0xAD}},
        Case{"LoneEscAfterTheDelay", "\x1b|", {27}}, Case{"LoneEscThenAKeyAfterTheDelay", "\x1b|a", {27, 'a'}},
        Case{"TwoLoneEscs", "\x1b\x1b|", {27, 27}}, Case{"ThreeEscs", "\x1b\x1b\x1b|", {27, 27, 27}},
        Case{"UnknownCsiSwallowedWhole", "\x1b[99~x", {'x'}}, Case{"UnknownModifierSwallowed", "\x1b[1;17Ax", {'x'}},
        Case{"UnknownSs3Swallowed", "\x1bOzx", {'x'}}, Case{"AltWithAControlCodeSwallowed", "\x1b\x02y", {'y'}},
        Case{"X10MouseReportSwallowedWhole", "\x1b[M !!x\x1b[M\xff\x80\x1bz", {'x', 'z'}},
        Case{"SgrMouseReportSwallowedWhole", "\x1b[<0;12;5Mx\x1b[<0;12;5mz", {'x', 'z'}},
        Case{"UrxvtMouseReportSwallowedWhole", "\x1b[32;12;5Mx", {'x'}},
        Case{"FocusEventsSwallowed", "\x1b[Ix\x1b[Oz", {'x', 'z'}},
        Case{"BracketedPasteMarkersSwallowedTextKept", "\x1b[200~hi\x1b[201~!", {'h', 'i', '!'}},
        Case{"AltWithAUtf8CharacterSwallowedWhole", "\x1b\xc3\xa9x\x1b\xf0\x9f\x98\x80z", {'x', 'z'}},
        Case{"AltWithACutUtf8CharacterKeepsTheNextKey", "\x1b\xe4\xb8x", {'x'}},
        Case{"UnfinishedSequenceAtTheDelayIsDroppedNotEsc", "\x1b[1|x", {'x'}},
        Case{"ControlByteCutsASequenceAndCounts", "\x1b[1\x03", {3}},
        Case{"EscCutsASequenceAndStartsAnother", "\x1b[1\x1b[B", {0, 0x50}},
        Case{"OverlongSequenceConsumedToItsEnd", "\x1b[11111111111111111111111111~x", {'x'}},
        Case{"TooManyParametersSwallowed", "\x1b[1;5;5Ax", {'x'}},
        Case{"SplitSequenceWithinTheDelay",
             "\x1b[2"
             "4~",
             {0, 0x86}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(KeyDecoder, AltWithAHighByteIsOneByteWhenTheTerminalIsNotUtf8) {
  EXPECT_EQ(decode("\x1b\xc3\xa9x", false), (std::vector<int>{0xA9, 'x'}));
  EXPECT_EQ(decode("\x1b\xc3\xa9x", true), (std::vector<int>{'x'}));
}

}  // namespace

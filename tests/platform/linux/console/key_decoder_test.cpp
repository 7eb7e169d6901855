// Terminal bytes to PC key codes.
#include "platform/linux/console/key_decoder.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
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

// The enhanced keyboard's extended codes as the BIOS keyboard service (int 16h, function 10h)
// hands them to a program, written out here from the PC's published tables on their own, not
// from the table under test: each key alone, with Shift, with Ctrl, with Alt. 0 where the key gives
// no extended code (a plain Tab is the byte 09). The grey cursor keys give the same code with
// Shift as alone.
struct PcAtKey {
  PcKey key;
  const char* name;
  int plain, shift, ctrl, alt;
};

// clang-format off
const PcAtKey pc_at_keys[] = {
    {PcKey::f1, "F1", 0x3B, 0x54, 0x5E, 0x68},          {PcKey::f2, "F2", 0x3C, 0x55, 0x5F, 0x69},
    {PcKey::f3, "F3", 0x3D, 0x56, 0x60, 0x6A},          {PcKey::f4, "F4", 0x3E, 0x57, 0x61, 0x6B},
    {PcKey::f5, "F5", 0x3F, 0x58, 0x62, 0x6C},          {PcKey::f6, "F6", 0x40, 0x59, 0x63, 0x6D},
    {PcKey::f7, "F7", 0x41, 0x5A, 0x64, 0x6E},          {PcKey::f8, "F8", 0x42, 0x5B, 0x65, 0x6F},
    {PcKey::f9, "F9", 0x43, 0x5C, 0x66, 0x70},          {PcKey::f10, "F10", 0x44, 0x5D, 0x67, 0x71},
    {PcKey::f11, "F11", 0x85, 0x87, 0x89, 0x8B},        {PcKey::f12, "F12", 0x86, 0x88, 0x8A, 0x8C},
    {PcKey::home, "Home", 0x47, 0x47, 0x77, 0x97},      {PcKey::end, "End", 0x4F, 0x4F, 0x75, 0x9F},
    {PcKey::page_up, "PgUp", 0x49, 0x49, 0x84, 0x99},   {PcKey::page_down, "PgDn", 0x51, 0x51, 0x76, 0xA1},
    {PcKey::up, "Up", 0x48, 0x48, 0x8D, 0x98},          {PcKey::down, "Down", 0x50, 0x50, 0x91, 0xA0},
    {PcKey::left, "Left", 0x4B, 0x4B, 0x73, 0x9B},      {PcKey::right, "Right", 0x4D, 0x4D, 0x74, 0x9D},
    {PcKey::insert, "Ins", 0x52, 0x52, 0x92, 0xA2},     {PcKey::del, "Del", 0x53, 0x53, 0x93, 0xA3},
    {PcKey::tab, "Tab", 0x00, 0x0F, 0x94, 0xA5},
};

// Alt with a main key of the US layout: the scan code of the key's position, whatever Shift does.
const std::pair<const char*, int> pc_at_alt_keys[] = {
    {"1!", 0x78}, {"2@", 0x79}, {"3#", 0x7A}, {"4$", 0x7B}, {"5%", 0x7C}, {"6^", 0x7D}, {"7&", 0x7E},
    {"8*", 0x7F}, {"9(", 0x80}, {"0)", 0x81}, {"-_", 0x82}, {"=+", 0x83},
    {"qQ", 0x10}, {"wW", 0x11}, {"eE", 0x12}, {"rR", 0x13}, {"tT", 0x14}, {"yY", 0x15}, {"uU", 0x16},
    {"iI", 0x17}, {"oO", 0x18}, {"pP", 0x19}, {"[{", 0x1A}, {"]}", 0x1B},
    {"aA", 0x1E}, {"sS", 0x1F}, {"dD", 0x20}, {"fF", 0x21}, {"gG", 0x22}, {"hH", 0x23}, {"jJ", 0x24},
    {"kK", 0x25}, {"lL", 0x26}, {";:", 0x27}, {"'\"", 0x28}, {"`~", 0x29}, {"\\|", 0x2B},
    {"zZ", 0x2C}, {"xX", 0x2D}, {"cC", 0x2E}, {"vV", 0x2F}, {"bB", 0x30}, {"nN", 0x31}, {"mM", 0x32},
    {",<", 0x33}, {".>", 0x34}, {"/?", 0x35},
    {"\x7f\b", 0x0E},  // Backspace, as DEL or BS
    {"\r", 0x1C},       // Enter
    {"\t", 0xA5},       // Tab
};
// clang-format on

const PcAtKey& codes_of(PcKey key) {
  for (const auto& k : pc_at_keys) {
    if (k.key == key) return k;
  }
  ADD_FAILURE() << "no codes for key " << static_cast<int>(key);
  return pc_at_keys[0];
}

// The decoder's own table holds the same codes, key for key.
TEST(PcKeyCodes, AreThePublishedCodes) {
  EXPECT_EQ(std::size(platform::pc_key_codes), std::size(pc_at_keys));
  for (const auto& k : platform::pc_key_codes) {
    const PcAtKey& want = codes_of(k.key);
    EXPECT_EQ(k.plain, want.plain) << want.name;
    EXPECT_EQ(k.shift, want.shift) << "Shift-" << want.name;
    EXPECT_EQ(k.ctrl, want.ctrl) << "Ctrl-" << want.name;
    EXPECT_EQ(k.alt, want.alt) << "Alt-" << want.name;
  }
}

// Each key as xterm sends it, alone and with Shift (2), Alt (3) or Ctrl (5), written out here as
// xterm documents its keys; the decoder must give the published code for each.
struct XtermKey {
  PcKey key;
  std::string alone;
  std::string with;  // the form with a modifier, the modifier's number where the '#' is
};

const XtermKey xterm_keys[] = {
    {PcKey::f1, "\x1bOP", "\x1b[1;#P"},       {PcKey::f2, "\x1bOQ", "\x1b[1;#Q"},
    {PcKey::f3, "\x1bOR", "\x1b[1;#R"},       {PcKey::f4, "\x1bOS", "\x1b[1;#S"},
    {PcKey::f5, "\x1b[15~", "\x1b[15;#~"},    {PcKey::f6, "\x1b[17~", "\x1b[17;#~"},
    {PcKey::f7, "\x1b[18~", "\x1b[18;#~"},    {PcKey::f8, "\x1b[19~", "\x1b[19;#~"},
    {PcKey::f9, "\x1b[20~", "\x1b[20;#~"},    {PcKey::f10, "\x1b[21~", "\x1b[21;#~"},
    {PcKey::f11, "\x1b[23~", "\x1b[23;#~"},   {PcKey::f12, "\x1b[24~", "\x1b[24;#~"},
    {PcKey::home, "\x1b[H", "\x1b[1;#H"},     {PcKey::end, "\x1b[F", "\x1b[1;#F"},
    {PcKey::page_up, "\x1b[5~", "\x1b[5;#~"}, {PcKey::page_down, "\x1b[6~", "\x1b[6;#~"},
    {PcKey::up, "\x1b[A", "\x1b[1;#A"},       {PcKey::down, "\x1b[B", "\x1b[1;#B"},
    {PcKey::left, "\x1b[D", "\x1b[1;#D"},     {PcKey::right, "\x1b[C", "\x1b[1;#C"},
    {PcKey::insert, "\x1b[2~", "\x1b[2;#~"},  {PcKey::del, "\x1b[3~", "\x1b[3;#~"},
};

std::vector<int> as_key(int scan) { return scan == 0 ? std::vector<int>{} : std::vector<int>{0, scan}; }

TEST(KeyDecoder, EveryKeyWithShiftCtrlAndAltGivesThePublishedCode) {
  for (const auto& x : xterm_keys) {
    const PcAtKey& want = codes_of(x.key);
    const auto with = [&](char modifier) {
      std::string seq = x.with;
      seq[seq.find('#')] = modifier;
      return decode(seq);
    };
    EXPECT_EQ(decode(x.alone), as_key(want.plain)) << want.name;
    EXPECT_EQ(with('2'), as_key(want.shift)) << "Shift-" << want.name;
    EXPECT_EQ(with('3'), as_key(want.alt)) << "Alt-" << want.name;
    EXPECT_EQ(with('5'), as_key(want.ctrl)) << "Ctrl-" << want.name;
  }
  // Tab: the byte alone, back tab with Shift, ESC before it with Alt (Ctrl-Tab has no form of its own).
  const PcAtKey& tab = codes_of(PcKey::tab);
  EXPECT_EQ(decode("\t"), std::vector<int>{'\t'});
  EXPECT_EQ(decode("\x1b[Z"), as_key(tab.shift));
  EXPECT_EQ(decode("\x1b\t"), as_key(tab.alt));
}

// The other terminals' forms, as their manuals give them, written out here on their own: xterm's
// in application cursor mode, the VT220's and the Linux console's numbered keys, rxvt's. Each with
// the key and what is held: ' ' nothing, 's' Shift, 'c' Ctrl.
struct OtherForm {
  const char* sent;
  PcKey key;
  char held;
};

// clang-format off
const OtherForm other_forms[] = {
    {"\x1bOA", PcKey::up, ' '},     {"\x1bOB", PcKey::down, ' '},    {"\x1bOC", PcKey::right, ' '},
    {"\x1bOD", PcKey::left, ' '},   {"\x1bOH", PcKey::home, ' '},    {"\x1bOF", PcKey::end, ' '},
    {"\x1b[1~", PcKey::home, ' '},  {"\x1b[4~", PcKey::end, ' '},     // VT220, the Linux console
    {"\x1b[7~", PcKey::home, ' '},  {"\x1b[8~", PcKey::end, ' '},     // rxvt
    {"\x1b[11~", PcKey::f1, ' '},   {"\x1b[12~", PcKey::f2, ' '},    {"\x1b[13~", PcKey::f3, ' '},
    {"\x1b[14~", PcKey::f4, ' '},                                     // rxvt's F1 to F4
    {"\x1b[[A", PcKey::f1, ' '},    {"\x1b[[B", PcKey::f2, ' '},     {"\x1b[[C", PcKey::f3, ' '},
    {"\x1b[[D", PcKey::f4, ' '},    {"\x1b[[E", PcKey::f5, ' '},     // the Linux console's F1 to F5
    // F13 to F20 of the Linux console and rxvt: Shift-F3 to Shift-F10.
    {"\x1b[25~", PcKey::f3, 's'},   {"\x1b[26~", PcKey::f4, 's'},    {"\x1b[28~", PcKey::f5, 's'},
    {"\x1b[29~", PcKey::f6, 's'},   {"\x1b[31~", PcKey::f7, 's'},    {"\x1b[32~", PcKey::f8, 's'},
    {"\x1b[33~", PcKey::f9, 's'},   {"\x1b[34~", PcKey::f10, 's'},
    {"\x1b[a", PcKey::up, 's'},     {"\x1b[b", PcKey::down, 's'},    {"\x1b[c", PcKey::right, 's'},
    {"\x1b[d", PcKey::left, 's'},                                     // rxvt's Shift-arrows
    {"\x1bOa", PcKey::up, 'c'},     {"\x1bOb", PcKey::down, 'c'},    {"\x1bOc", PcKey::right, 'c'},
    {"\x1bOd", PcKey::left, 'c'},                                     // rxvt's Ctrl-arrows
    {"\x1b[5$", PcKey::page_up, 's'}, {"\x1b[6^", PcKey::page_down, 'c'},  // rxvt's finals
    {"\x1b[2@", PcKey::insert, 'c'},                                  // Ctrl-Shift: Ctrl counts
};
// clang-format on

TEST(KeyDecoder, OtherTerminalsFormsGiveThePublishedCode) {
  for (const auto& f : other_forms) {
    const PcAtKey& want = codes_of(f.key);
    const int code = f.held == 's' ? want.shift : f.held == 'c' ? want.ctrl : want.plain;
    EXPECT_EQ(decode(f.sent), as_key(code)) << (f.sent + 1);
  }
}

TEST(KeyDecoder, AltWithEveryMainKeyGivesThePublishedCode) {
  for (const auto& [characters, scan] : pc_at_alt_keys) {
    for (const char* c = characters; *c != 0; ++c) {
      if (*c == '[' || *c == 'O') continue;  // these two start sequences: see AltBracketAlone
      EXPECT_EQ(decode(std::string("\x1b") + *c, true, false), as_key(scan)) << "Alt with " << static_cast<int>(*c);
    }
  }
}

// What a key gives with the modifiers held (xterm's parameter less one: Shift 1, Alt 2, Ctrl 4,
// Meta 8), by the rule that Alt counts before Ctrl, Ctrl before Shift.
int expected_scan(const PcAtKey& k, int held) {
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

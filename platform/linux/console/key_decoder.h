// The PC keyboard's codes, recovered from what a terminal sends: plain bytes stay as they are,
// escape sequences of extended keys (alone or with Shift, Ctrl, Alt) become 0 followed by the key's
// PC scan code. A pure decoder: bytes go in one at a time, the caller owns reading and timing.
//
//   KeyDecoder(utf8)       -> a decoder for a terminal whose keys come as UTF-8 (so ESC before a
//                             character of several bytes is swallowed whole) or one byte per character
//   KeyDecoder::feed(byte) -> the codes of the key this byte completes (none while inside a sequence)
//   KeyDecoder::expire()   -> called when no byte followed within the lone-ESC delay: 27 for a lone ESC,
//                             27 27 for two, Alt-[ or Alt-O for ESC [ or ESC O alone, nothing for an
//                             unfinished sequence (it is dropped whole)
//   KeyDecoder::pending()  -> true while inside an escape sequence, when expire() is due after the delay
//
// The rules that matter: an escape sequence, known or not, never reads as a lone ESC, so an arrow or
// an unknown key can't end a program that stops on ESC; a sequence is swallowed whole, known or not,
// and ends exactly at its last byte, so the key after it is never swallowed.
//
// The forms read, each as the terminals named send it (m is xterm's modifier parameter, 1 + the sum
// of Shift 1, Alt 2, Ctrl 4, Meta 8; Meta counts as Alt):
//   ESC [ X, ESC O X, ESC [ 1 ; m X, ESC [ m X, ESC O m X    letter keys (xterm and its kin, rxvt)
//   ESC [ n ~, ESC [ n ; m ~                                 numbered keys (VT220, xterm)
//   ESC [ n $, ESC [ n ^, ESC [ n @                          numbered keys, Shift, Ctrl, both (rxvt)
//   ESC [ a-d, ESC O a-d                                     Shift, Ctrl with the arrows (rxvt)
//   ESC [ [ A-E                                              F1-F5 (the Linux console)
//   ESC before a key or a sequence                           Alt (meta sends escape; rxvt's Alt)
//   ESC [ M and 3 bytes                                      an X10 mouse report: swallowed
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace platform {

// The keys of the PC keyboard that give an extended code (0 and a scan code).
enum class PcKey : std::uint8_t {
  f1,
  f2,
  f3,
  f4,
  f5,
  f6,
  f7,
  f8,
  f9,
  f10,
  f11,
  f12,
  home,
  up,
  page_up,
  left,
  right,
  end,
  down,
  page_down,
  insert,
  del,
  tab,
  none,  // a key the PC keyboard has no code for
};

// Modifier keys, as bits (xterm's, less one: Shift 1, Alt 2, Ctrl 4).
inline constexpr std::uint8_t shift_key = 1;
inline constexpr std::uint8_t alt_key = 2;
inline constexpr std::uint8_t ctrl_key = 4;

// A key's scan code alone and with Shift, Ctrl or Alt held; 0 where the PC gives no extended
// code (a plain Tab is the byte 09). With several held, Alt counts first, then Ctrl, as the BIOS
// reads them. The enhanced (101/102-key) keyboard's codes, as the BIOS keyboard service hands
// them to a program, from the PC's published scan-code tables (IBM Personal System/2 and PC AT
// BIOS technical references, "extended codes"). The grey cursor keys ignore Shift.
struct PcKeyCodes {
  PcKey key;
  std::uint8_t plain, shift, ctrl, alt;
};

// clang-format off
inline constexpr PcKeyCodes pc_key_codes[] = {
    // key              alone shift ctrl  alt
    {PcKey::f1,         0x3B, 0x54, 0x5E, 0x68},
    {PcKey::f2,         0x3C, 0x55, 0x5F, 0x69},
    {PcKey::f3,         0x3D, 0x56, 0x60, 0x6A},
    {PcKey::f4,         0x3E, 0x57, 0x61, 0x6B},
    {PcKey::f5,         0x3F, 0x58, 0x62, 0x6C},
    {PcKey::f6,         0x40, 0x59, 0x63, 0x6D},
    {PcKey::f7,         0x41, 0x5A, 0x64, 0x6E},
    {PcKey::f8,         0x42, 0x5B, 0x65, 0x6F},
    {PcKey::f9,         0x43, 0x5C, 0x66, 0x70},
    {PcKey::f10,        0x44, 0x5D, 0x67, 0x71},
    {PcKey::f11,        0x85, 0x87, 0x89, 0x8B},
    {PcKey::f12,        0x86, 0x88, 0x8A, 0x8C},
    {PcKey::home,       0x47, 0x47, 0x77, 0x97},
    {PcKey::up,         0x48, 0x48, 0x8D, 0x98},
    {PcKey::page_up,    0x49, 0x49, 0x84, 0x99},
    {PcKey::left,       0x4B, 0x4B, 0x73, 0x9B},
    {PcKey::right,      0x4D, 0x4D, 0x74, 0x9D},
    {PcKey::end,        0x4F, 0x4F, 0x75, 0x9F},
    {PcKey::down,       0x50, 0x50, 0x91, 0xA0},
    {PcKey::page_down,  0x51, 0x51, 0x76, 0xA1},
    {PcKey::insert,     0x52, 0x52, 0x92, 0xA2},
    {PcKey::del,        0x53, 0x53, 0x93, 0xA3},
    {PcKey::tab,        0x00, 0x0F, 0x94, 0xA5},
};
// clang-format on

// Alt with a main key: the scan code of the key's position (US layout), for the character it
// types alone or with Shift, from the same tables. ESC and that character is how terminals send it.
struct AltKey {
  char alone;
  char shifted;  // 0: none
  std::uint8_t scan;
};

// clang-format off
inline constexpr AltKey alt_keys[] = {
    {'1', '!', 0x78}, {'2', '@', 0x79}, {'3', '#', 0x7A}, {'4', '$', 0x7B}, {'5', '%', 0x7C},
    {'6', '^', 0x7D}, {'7', '&', 0x7E}, {'8', '*', 0x7F}, {'9', '(', 0x80}, {'0', ')', 0x81},
    {'-', '_', 0x82}, {'=', '+', 0x83},
    {'q', 'Q', 0x10}, {'w', 'W', 0x11}, {'e', 'E', 0x12}, {'r', 'R', 0x13}, {'t', 'T', 0x14},
    {'y', 'Y', 0x15}, {'u', 'U', 0x16}, {'i', 'I', 0x17}, {'o', 'O', 0x18}, {'p', 'P', 0x19},
    {'[', '{', 0x1A}, {']', '}', 0x1B},
    {'a', 'A', 0x1E}, {'s', 'S', 0x1F}, {'d', 'D', 0x20}, {'f', 'F', 0x21}, {'g', 'G', 0x22},
    {'h', 'H', 0x23}, {'j', 'J', 0x24}, {'k', 'K', 0x25}, {'l', 'L', 0x26},
    {';', ':', 0x27}, {'\'', '"', 0x28}, {'`', '~', 0x29}, {'\\', '|', 0x2B},
    {'z', 'Z', 0x2C}, {'x', 'X', 0x2D}, {'c', 'C', 0x2E}, {'v', 'V', 0x2F}, {'b', 'B', 0x30},
    {'n', 'N', 0x31}, {'m', 'M', 0x32},
    {',', '<', 0x33}, {'.', '>', 0x34}, {'/', '?', 0x35},
    {'\x7f', '\b', 0x0E},  // Backspace (DEL or BS, whichever the terminal sends)
    {'\r', 0, 0x1C},       // Enter
    {'\t', 0, 0xA5},       // Tab
};
// clang-format on

// How terminals name the keys: the final letter of ESC [ or ESC O, with the modifiers it implies.
struct LetterKey {
  char final;
  PcKey key;
  std::uint8_t modifiers;
};

// clang-format off
inline constexpr LetterKey csi_letter_keys[] = {  // ESC [ X
    {'A', PcKey::up, 0},   {'B', PcKey::down, 0}, {'C', PcKey::right, 0}, {'D', PcKey::left, 0},
    {'H', PcKey::home, 0}, {'F', PcKey::end, 0},
    {'P', PcKey::f1, 0},   {'Q', PcKey::f2, 0},   {'R', PcKey::f3, 0},    {'S', PcKey::f4, 0},
    {'Z', PcKey::tab, shift_key},                                           // Shift-Tab (back tab)
    {'a', PcKey::up, shift_key},   {'b', PcKey::down, shift_key},           // rxvt
    {'c', PcKey::right, shift_key}, {'d', PcKey::left, shift_key},
};
inline constexpr LetterKey ss3_letter_keys[] = {  // ESC O X
    {'A', PcKey::up, 0},   {'B', PcKey::down, 0}, {'C', PcKey::right, 0}, {'D', PcKey::left, 0},
    {'H', PcKey::home, 0}, {'F', PcKey::end, 0},
    {'P', PcKey::f1, 0},   {'Q', PcKey::f2, 0},   {'R', PcKey::f3, 0},    {'S', PcKey::f4, 0},
    {'a', PcKey::up, ctrl_key},    {'b', PcKey::down, ctrl_key},            // rxvt
    {'c', PcKey::right, ctrl_key}, {'d', PcKey::left, ctrl_key},
};
inline constexpr LetterKey linux_letter_keys[] = {  // ESC [ [ X, the Linux console
    {'A', PcKey::f1, 0}, {'B', PcKey::f2, 0}, {'C', PcKey::f3, 0}, {'D', PcKey::f4, 0}, {'E', PcKey::f5, 0},
};
// clang-format on

// The numbered keys, ESC [ n ~. Terminals whose F-keys go past F12 send Shift-F1 to Shift-F10 as
// F11 to F20 (the Linux console, rxvt); 23 and 24 are F11 and F12 themselves in every terminal,
// so Shift-F1 and Shift-F2 from those read as F11 and F12.
struct NumberKey {
  std::uint8_t number;
  PcKey key;
  std::uint8_t modifiers;
};

// clang-format off
inline constexpr NumberKey number_keys[] = {
    {1, PcKey::home, 0},  {2, PcKey::insert, 0}, {3, PcKey::del, 0},  {4, PcKey::end, 0},
    {5, PcKey::page_up, 0}, {6, PcKey::page_down, 0}, {7, PcKey::home, 0}, {8, PcKey::end, 0},
    {11, PcKey::f1, 0},   {12, PcKey::f2, 0},  {13, PcKey::f3, 0},  {14, PcKey::f4, 0},  {15, PcKey::f5, 0},
    {17, PcKey::f6, 0},   {18, PcKey::f7, 0},  {19, PcKey::f8, 0},  {20, PcKey::f9, 0},  {21, PcKey::f10, 0},
    {23, PcKey::f11, 0},  {24, PcKey::f12, 0},
    {25, PcKey::f3, shift_key}, {26, PcKey::f4, shift_key}, {28, PcKey::f5, shift_key},
    {29, PcKey::f6, shift_key}, {31, PcKey::f7, shift_key}, {32, PcKey::f8, shift_key},
    {33, PcKey::f9, shift_key}, {34, PcKey::f10, shift_key},
};
// clang-format on

// rxvt's finals in place of '~' on a numbered key, and the modifiers they mean.
struct RxvtFinal {
  char final;
  std::uint8_t modifiers;
};
inline constexpr RxvtFinal rxvt_finals[] = {{'$', shift_key}, {'^', ctrl_key}, {'@', ctrl_key | shift_key}};

struct KeyCodes {
  std::uint8_t count = 0;
  std::array<std::uint8_t, 2> code{};
};

class KeyDecoder {
 public:
  static constexpr std::uint8_t esc = 0x1B;

  explicit KeyDecoder(bool utf8 = true) : utf8_(utf8) {}
  KeyCodes feed(std::uint8_t byte);
  KeyCodes expire();
  bool pending() const { return state_ != State::idle; }

 private:
  enum class State { idle, escape, escape_escape, csi, ss3, linux_fkey, mouse, character };

  KeyCodes start(std::uint8_t byte);
  KeyCodes after_escape(std::uint8_t byte);
  KeyCodes in_sequence(std::uint8_t byte);
  KeyCodes finish(std::uint8_t final);
  PcKey named_key(std::uint8_t final, std::uint8_t& modifiers) const;
  PcKey numbered_key(std::uint8_t final, std::uint8_t& modifiers, std::uint16_t& parameter) const;
  void open(State state);
  KeyCodes done(KeyCodes codes);

  bool utf8_;
  State state_ = State::idle;
  bool alt_ = false;  // an ESC came before the sequence: Alt is held
  bool odd_ = false;  // a byte no key's sequence has: the sequence is swallowed
  bool any_ = false;  // something came after ESC [ or ESC O
  std::array<std::uint16_t, 2> number_{};
  std::size_t numbers_ = 0;  // parameters begun so far
  std::uint8_t left_ = 0;    // bytes still to come of a mouse report or a character
  std::uint8_t lead_ = 0;    // the first byte of that character
};

}  // namespace platform

// The PC keyboard's codes, recovered from what a terminal sends: plain bytes stay as they are,
// escape sequences of extended keys become 0 followed by the key's PC scan code.
// A pure decoder: bytes go in one at a time, the caller owns reading and timing.
//
//   KeyDecoder::feed(byte) -> the codes of the key this byte completes (none while inside a sequence)
//   KeyDecoder::expire()   -> called when no byte followed within the lone-ESC delay: 27 for a lone ESC,
//                             nothing for an unfinished sequence (it is dropped whole)
//   KeyDecoder::pending()  -> true while inside an escape sequence, when expire() is due after the delay
//
// The rule that matters: an escape sequence, known or not, never reads as a lone ESC, so an arrow or
// an unknown key can't end a program that stops on ESC. Unknown sequences are swallowed whole.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

struct KeySequence {
  std::string_view bytes;
  std::uint8_t scan;
};

// Every form of every extended key that terminals in use send: CSI and SS3 cursor keys,
// the VT220 tilde forms, and the Linux console's F1-F5.
// clang-format off
inline constexpr KeySequence key_sequences[] = {
    {"\x1b[A", 0x48},   {"\x1bOA", 0x48},                       // Up
    {"\x1b[B", 0x50},   {"\x1bOB", 0x50},                       // Down
    {"\x1b[D", 0x4B},   {"\x1bOD", 0x4B},                       // Left
    {"\x1b[C", 0x4D},   {"\x1bOC", 0x4D},                       // Right
    {"\x1b[H", 0x47},   {"\x1bOH", 0x47},   {"\x1b[1~", 0x47},  {"\x1b[7~", 0x47},  // Home
    {"\x1b[F", 0x4F},   {"\x1bOF", 0x4F},   {"\x1b[4~", 0x4F},  {"\x1b[8~", 0x4F},  // End
    {"\x1b[5~", 0x49},                                          // PgUp
    {"\x1b[6~", 0x51},                                          // PgDn
    {"\x1b[2~", 0x52},                                          // Ins
    {"\x1b[3~", 0x53},                                          // Del
    {"\x1bOP", 0x3B},   {"\x1b[11~", 0x3B}, {"\x1b[[A", 0x3B},  // F1
    {"\x1bOQ", 0x3C},   {"\x1b[12~", 0x3C}, {"\x1b[[B", 0x3C},  // F2
    {"\x1bOR", 0x3D},   {"\x1b[13~", 0x3D}, {"\x1b[[C", 0x3D},  // F3
    {"\x1bOS", 0x3E},   {"\x1b[14~", 0x3E}, {"\x1b[[D", 0x3E},  // F4
    {"\x1b[15~", 0x3F}, {"\x1b[[E", 0x3F},                      // F5
    {"\x1b[17~", 0x40},                                         // F6
    {"\x1b[18~", 0x41},                                         // F7
    {"\x1b[19~", 0x42},                                         // F8
    {"\x1b[20~", 0x43},                                         // F9
    {"\x1b[21~", 0x44},                                         // F10
    {"\x1b[23~", 0x85},                                         // F11
    {"\x1b[24~", 0x86},                                         // F12
    {"\x1b[Z", 0x0F},                                           // Shift-Tab
};
// clang-format on

struct KeyCodes {
  std::uint8_t count = 0;
  std::array<std::uint8_t, 2> code{};
};

class KeyDecoder {
 public:
  static constexpr std::uint8_t esc = 0x1B;

  KeyCodes feed(std::uint8_t byte);
  KeyCodes expire();
  bool pending() const { return length_ > 0; }

 private:
  enum class State { idle, escape, csi, ss3, linux_fkey };

  KeyCodes start(std::uint8_t byte);
  KeyCodes finish();
  void keep(std::uint8_t byte);

  State state_ = State::idle;
  std::array<std::uint8_t, 16> bytes_{};
  std::size_t length_ = 0;
};

}  // namespace platform

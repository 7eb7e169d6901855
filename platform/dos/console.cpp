// The DOS console (platform/console.h) on DOS: keys through DOS's standard input, characters
// through DOS's console output, so that the shell's redirection applies as it does to any DOS
// program (COMSEND < KEYS.TXT, COMSEND > ECHO.TXT); the screen cleared through the video BIOS.
// Differs from a C library that draws straight into video memory: putch goes through DOS, which
// expands TAB to spaces, checks for Ctrl-C as it writes, and hands ESC sequences to ANSI.SYS when
// it is loaded (DOSBox's console always interprets them). Keys from the console are read through
// the BIOS (int 16h), which DOS would call for them anyway, and which costs far less in DOSBox;
// keys from a file or another device through DOS, as redirected. Keys from a file end the
// program at the file's end (status 0); so does NUL, which DOS reads as endless 00h bytes (DOSBox)
// or as nothing. Ctrl-C (03h) ends the program at kbhit, as MS-DOS's Ctrl-C check in its
// function 0Bh would (DOSBox's does not), and is a key like any other to getch; Ctrl-Break ends
// it at either (ERRORLEVEL 130, breaks.h). At the end, a cursor left inside a row of the screen
// goes to the start of the next, so that DOS's prompt has a row of its own. A line the layer
// keeps (program_end.h) is written again after the screen is cleared.
#include "platform/console.h"

#include "platform/bios_serial.h"
#include "platform/dos/breaks.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/program_end.h"
#include "platform/dos/standard_output.h"

namespace {

constexpr int video_interrupt = 0x10;
constexpr int keyboard_interrupt = 0x16;
constexpr int ctrl_c = 0x03;
constexpr uint8_t grey_on_black = 0x07;

REGS video(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
  REGS in{};
  REGS out{};
  in.x.ax = ax;
  in.x.bx = bx;
  in.x.cx = cx;
  in.x.dx = dx;
  int86(video_interrupt, &in, &out);
  return out;
}

enum class Keys : uint8_t { unasked, bios, dos, file };

Keys keys;           // where keys come from; asked of DOS at the first key call
int held_scan = -1;  // the scan code of an extended key whose 0 was handed over
bool quiet_keys;     // keys from the BIOS, no scan code held: kbhit's fast path may answer

void hold_scan(int scan) {
  held_scan = scan;
  quiet_keys = keys == Keys::bios && held_scan < 0;
}

Keys key_source() {
  if (keys != Keys::unasked) return keys;
  const uint16_t info = platform::dos::device_information(platform::dos::standard_input);
  if ((info & platform::dos::device_bit) == 0) {
    keys = Keys::file;
  } else if ((info & platform::dos::nul_device_bit) != 0) {
    platform::dos::end_program(0);  // NUL: no keys at all
  } else {
    keys = (info & platform::dos::console_input_bit) != 0 ? Keys::bios : Keys::dos;
  }
  hold_scan(held_scan);
  return keys;
}

REGS keyboard(uint8_t function) {
  REGS in{};
  REGS out{};
  in.h.ah = function;
  int86(keyboard_interrupt, &in, &out);
  return out;
}

// The key the BIOS has waiting, without taking it (int 16h 01h: ZF clear if one waits, its code
// in al, its scan code in ah). Raised here rather than through int86: kbhit asks it at every pass
// of COMRECV's loop, and int86's copies of the registers would cost more than the call itself.
bool bios_key_waiting(uint16_t& key) {
  uint16_t ax = 0x0100;
  uint8_t none = 0;
  asm volatile("int $0x16\n\tsetz %1" : "+a"(ax), "=q"(none) : : "cc", "memory");
  key = ax;
  // cppcheck-suppress knownConditionTrueFalse ; the int sets it, which cppcheck does not see
  return none == 0;
}

// Whether the BIOS's key buffer is empty: its head and tail (0040:001A, 0040:001C) the same. Read
// in the BIOS data area rather than asked of int 16h: kbhit asks it at every pass of COMRECV's
// loop, and the interrupt's entry and return cost more than the two words.
bool bios_keys_empty() {
  uint16_t head = 0;
  bool empty = false;
  asm volatile("movw %w2, %%fs\n\tmovw %%fs:0x1A, %0\n\tcmpw %%fs:0x1C, %0"
               : "=&r"(head), "=@ccz"(empty)
               : "r"(0x40)
               : "memory");
  return empty;
}

// After clrscr: a cursor left inside a row at the end goes to the start of the next.
void end_on_a_row_of_its_own() {
  constexpr uint16_t console_output_bit = 0x02;
  const uint16_t info = platform::dos::device_information(platform::dos::standard_output);
  if ((info & platform::dos::device_bit) == 0 || (info & console_output_bit) == 0) return;
  const uint8_t page = video(0x0F00).h.bh;
  if (video(0x0300, static_cast<uint16_t>(page << 8)).h.dl == 0) return;
  video(0x0E0D, static_cast<uint16_t>(page << 8));  // CR, LF through the BIOS's teletype output
  video(0x0E0A, static_cast<uint16_t>(page << 8));
}

}  // namespace

void clrscr() {
  static bool registered = false;
  if (!registered) platform::dos::at_end(end_on_a_row_of_its_own);
  registered = true;
  const REGS mode = video(0x0F00);  // ah: columns, bh: the page shown
  const uint8_t columns = mode.h.ah;
  const uint8_t page = mode.h.bh;
  // The EGA's and VGA's font information gives the last row in dl; an older adapter leaves dl
  // as it was, 24: 25 rows.
  const uint8_t last_row = video(0x1130, 0, 0, 24).h.dl;
  const auto last_column = static_cast<uint8_t>(columns - 1);
  video(0x0600, grey_on_black << 8, 0, static_cast<uint16_t>(last_row << 8 | last_column));  // blank it all
  video(0x0200, static_cast<uint16_t>(page << 8), 0, 0);                                     // cursor home
  if (const char* line = platform::dos::kept_line(); line != nullptr) platform::dos::say(line);
}

int putch(int c) {
  platform::dos::flush_device_output();  // what printf left waiting goes first
  platform::dos::write_console(static_cast<uint8_t>(c));
  return c & 0xFF;
}

int getch() {
  platform::dos::flush_device_output();  // the screen shows all before a key is waited for
  platform::dos::end_if_break();
  if (held_scan >= 0) {
    const int scan = held_scan;
    hold_scan(-1);
    return scan;
  }
  if (platform::dos::take_dos_ctrl_c()) return ctrl_c;  // MS-DOS's own check took it from the keys
  switch (key_source()) {
    case Keys::bios: {
      const REGS key = keyboard(0x00);
      platform::dos::end_if_break();  // Ctrl-Break leaves 0000h in the keys
      if (key.h.al != 0) return key.h.al;
      hold_scan(key.h.ah);
      return 0;
    }
    case Keys::dos:
      return platform::dos::read_key();
    default: {
      char key = 0;
      if (platform::dos::read_handle(platform::dos::standard_input, &key, 1) == 0) platform::dos::end_program(0);
      return static_cast<unsigned char>(key);
    }
  }
}

int getche() { return putch(getch()); }

int kbhit() {
  uint16_t key = 0;
  // COMRECV's every pass: no key at the console, nothing noted, kept to a few instructions.
  if (quiet_keys && comlink_break_noted == 0 && bios_keys_empty()) {
    return 0;
  }
  platform::dos::end_if_break();
  if (platform::dos::take_dos_ctrl_c()) platform::dos::end_program(platform::dos::status_interrupted);
  if (held_scan >= 0) return 1;
  if (key_source() != Keys::bios) return platform::dos::key_waiting() ? 1 : 0;
  if (!bios_key_waiting(key)) return 0;
  if ((key & 0xFF) == ctrl_c) {
    keyboard(0x00);
    platform::dos::end_program(platform::dos::status_interrupted);
  }
  return 1;
}

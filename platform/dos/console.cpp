// The DOS console (platform/console.h) on DOS: keys through DOS's standard input, characters
// through DOS's console output, so that the shell's redirection applies as it does to any DOS
// program (COMSEND < KEYS.TXT, COMSEND > ECHO.TXT); the screen cleared through the video BIOS.
// Differs from a C library that draws straight into video memory: putch goes through DOS, which
// expands TAB to spaces, checks for Ctrl-C as it writes, and hands ESC sequences to ANSI.SYS when
// it is loaded (DOSBox's console always interprets them). Keys from a file end the program at the
// file's end (status 0).
#include "platform/console.h"

#include "platform/bios_serial.h"
#include "platform/dos/dos_services.h"
#include "platform/dos/program_end.h"

namespace {

constexpr int video_interrupt = 0x10;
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

}  // namespace

void clrscr() {
  const REGS mode = video(0x0F00);  // ah: columns, bh: the page shown
  const uint8_t columns = mode.h.ah;
  const uint8_t page = mode.h.bh;
  // The EGA's and VGA's font information gives the last row in dl; an older adapter leaves dl
  // as it was, 24: 25 rows.
  const uint8_t last_row = video(0x1130, 0, 0, 24).h.dl;
  const auto last_column = static_cast<uint8_t>(columns - 1);
  video(0x0600, grey_on_black << 8, 0, static_cast<uint16_t>(last_row << 8 | last_column));  // blank it all
  video(0x0200, static_cast<uint16_t>(page << 8), 0, 0);                                     // cursor home
}

int putch(int c) {
  platform::dos::write_console(static_cast<uint8_t>(c));
  return c & 0xFF;
}

// Keys from a file (COMSEND < KEYS.TXT) are read from it as bytes, and come to an end, where
// DOS's key input would go on handing back the last one: there the program ends, with status 0,
// as the Linux build does at the end of piped input (and as ESC would).
int getch() {
  static int from_file = -1;  // whether standard input is a file; asked of DOS at the first key
  if (from_file < 0) from_file = platform::dos::is_device(platform::dos::standard_input) ? 0 : 1;
  if (from_file == 0) return platform::dos::read_key();
  char key = 0;
  if (platform::dos::read_handle(platform::dos::standard_input, &key, 1) == 0) platform::dos::end_program(0);
  return static_cast<unsigned char>(key);
}

int getche() { return putch(getch()); }

int kbhit() { return platform::dos::key_waiting() ? 1 : 0; }

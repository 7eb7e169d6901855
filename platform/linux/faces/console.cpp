// The DOS console (platform/console.h) on Linux: keys from standard input (raw mode when it is a
// terminal, escape sequences decoded to PC codes), the screen is the controlling terminal
// (/dev/tty), never standard output, though when standard output is that terminal both draw
// through one output and move one cursor.
// Differs: with no terminal the screen draws nothing; at the end of piped input getche ends the
// program as ESC would (status 0); the terminal's interrupt key at kbhit ends it cleanly (status
// 130); kbhit may sleep until a key or a byte on an open serial port arrives, so a loop polling it
// and the serial port does not spin. A character typed that the code page lacks rings the bell.
// A thin layer over the keyboard (keyboard.h), the screen (display.h) and the terminal's output
// (terminal_output.h); the first call of any of these starts the runtime (start.h) and makes both,
// so the terminal is raw from then on. When main returns, what standard output gathered is
// written out and the cursor is left at the start of an empty row, before the terminal is restored.
#include "platform/console.h"

#include "platform/linux/console/display.h"
#include "platform/linux/console/keyboard.h"
#include "platform/linux/console/terminal_output.h"
#include "platform/linux/console/text_stream.h"
#include "platform/linux/faces/start.h"
#include "platform/linux/process/signals.h"

namespace {

void ring() noexcept { platform::draw_code('\a'); }

// Every console call makes both halves, keyboard first, so the terminal is raw from the first
// call on, whichever it is.
void start_console() {
  static bool started = false;
  if (started) return;
  started = true;
  platform::start_runtime();
  platform::start_keyboard();
  platform::start_display();
  platform::on_refused_character(ring);
}

}  // namespace

void clrscr() {
  start_console();
  platform::clear_display();
}

int putch(int c) {
  start_console();
  platform::draw_code(static_cast<std::uint8_t>(c));
  return c & 0xFF;
}

int getch() {
  start_console();
  return platform::next_key();
}

int getche() {
  start_console();
  const std::uint8_t code = platform::next_key();
  platform::draw_code(code);
  return code;
}

int kbhit() {
  start_console();
  return platform::key_waiting() ? 1 : 0;
}

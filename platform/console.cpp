#include "platform/console.h"

#include "platform/display.h"
#include "platform/keyboard.h"

namespace {

// Every console call makes both halves, keyboard first, so the terminal is raw from the first
// call on, whichever it is.
void start_console() {
  platform::start_keyboard();
  platform::start_display();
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

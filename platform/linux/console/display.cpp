#include "platform/linux/console/display.h"

#include "platform/linux/console/terminal_output.h"

namespace platform {

void start_display() { screen_output(); }

bool display_present() { return screen_output().present(); }

void clear_display() { screen_output().clear(); }

void draw_code(std::uint8_t code) {
  TerminalOutput& screen = screen_output();
  if (!screen.present()) return;
  const char c = static_cast<char>(code);
  screen.draw_soon({&c, 1}, Drawing::putch);  // written out before the next wait
}

}  // namespace platform

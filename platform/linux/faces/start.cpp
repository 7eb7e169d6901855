#include "platform/linux/faces/start.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "platform/linux/console/code_page.h"
#include "platform/linux/console/display.h"
#include "platform/linux/console/keyboard.h"
#include "platform/linux/console/text_stream.h"
#include "platform/linux/network/network_device.h"
#include "platform/linux/ports/serial_port.h"
#include "platform/linux/process/grace.h"
#include "platform/linux/process/runtime.h"
#include "platform/linux/process/signals.h"
#include "platform/linux/process/standard_descriptors.h"
#include "platform/linux/process/way_out.h"

namespace platform {
namespace {

// A port's backlog that takes no more rings as a full keyboard buffer did.
void ring_bell() noexcept {
  if (display_present()) draw_code('\a');
}

// A port's notice goes where the user sees it: on standard error when that is the terminal, or
// when there is no screen; with standard error redirected, on the screen as a line of its own,
// and to standard error too, for its log.
void notice_on_screen(const Text& what) noexcept {
  say(what);
  if (isatty(STDERR_FILENO) == 1 || !display_present()) return;
  if (screen_mid_line()) {
    draw_code('\r');
    draw_code('\n');
  }
  const Text line = Text(program_invocation_short_name) + ": " + what;
  for (const char c : line.view()) draw_code(static_cast<std::uint8_t>(c));
  draw_code('\r');
  draw_code('\n');
}

}  // namespace

void start_runtime() {
  static bool started = false;
  if (started) return;
  started = true;
  hold_closed_standard_descriptors();
  start_code_page();
  start_signals();
  if (const int err = prepare_grace(); err != 0) {
    fail(ExitStatus::console_failed, Text("cannot make a timer: ") + std::strerror(err));
  }
  if (closed_at_start(STDOUT_FILENO)) {
    // Found out now, not at the first write, when a byte taken from the line would be lost.
    fail(ExitStatus::console_failed,
         "standard output is closed; start the program with it open (for example >/dev/null)");
  }
  install_text_stream();
  connect_received_sink(write_out_text);
  connect_port_opener(open_network_port);
  connect_full_bell(ring_bell);
  connect_typing_at_keyboard(isatty(STDIN_FILENO) == 1);
  on_input_end(send_kept_bytes);
  connect_received_flush(flush_text_stream);
  connect_port_notice(notice_on_screen);
}

}  // namespace platform

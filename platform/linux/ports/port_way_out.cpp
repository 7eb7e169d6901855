#include "platform/linux/ports/port_way_out.h"

#include <sys/ioctl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/linux/ports/port_state.h"
#include "platform/linux/process/grace.h"
#include "platform/linux/process/runtime.h"
#include "platform/linux/process/way_out.h"

namespace platform::uart {

namespace {

bool left = false;  // a way out has begun

// Set when the program's own end (the return from main) begins, before the devices are
// destroyed: from then on nothing received is written out, as after the loop's last pass.
bool program_ended = false;

// What a lost port had received and not handed out: the device it came from is closed.
void hand_out_buffered(Port& p) noexcept {
  if (p.buffered() && connected().received_sink != nullptr)
    connected().received_sink(p.received.data() + p.next, p.end - p.next);
  p.next = p.end;
}

// Bytes that have left the device exist nowhere else, so a program ended by a signal or a failure
// must not drop them; what the device holds at that moment has reached the machine too, and is
// taken without waiting for more. The program's own end (ESC) leaves them, as the loop does.
void write_out_received() noexcept {
  if (program_ended) return;
  for (std::optional<Port>& slot : ports()) {
    if (!slot || !slot->receiving) continue;
    Port& p = *slot;
    if (p.gone) {
      hand_out_buffered(p);
      continue;
    }
    int held = 0;  // FIONREAD answers for a tty and a socket alike
    if (ioctl(p.device->descriptor(), FIONREAD, &held) != 0) held = 0;
    for (;;) {
      if (p.buffered() && connected().received_sink != nullptr)
        connected().received_sink(p.received.data() + p.next, p.end - p.next);
      p.next = p.end;
      if (held <= 0 && !p.device->holds_data()) break;
      const std::size_t room =
          held > 0 ? std::min(p.received.size(), static_cast<std::size_t>(held)) : p.received.size();
      const ssize_t n = p.device->read(p.received.data(), room);
      if (n <= 0) break;
      p.next = 0;
      p.end = static_cast<std::size_t>(n);
      held -= static_cast<int>(n);
    }
  }
}

// A program that ends right after its last send ends once that byte has left the line, as a
// UART goes on shifting it out after a DOS program has ended. Given up when the grace time for
// the way out runs out, or when the port counts as stuck (which ends the program, status 3).
void let_sent_bytes_leave() noexcept {
  static bool waiting = false;  // the way out may be entered again from within this wait
  if (waiting) return;
  waiting = true;
  for (std::optional<Port>& slot : ports()) {
    while (slot && slot->sending && !grace_over()) (void)transmitter_bits(*slot);
  }
  waiting = false;
}

// Bytes still kept when the program ends are not sent: one line says how many. An end that would
// say all is well (ESC, the end of piped input) ends with the port's failure status instead; any
// other keeps its own (a signal's, a failure's).
void tell_unsent(const Port& p, std::size_t waiting, bool store_full_only) {
  const Text what = typed_bytes_text(waiting) + (waiting == 1 ? " was" : " were") + " not sent: " + p.id.where +
                    (p.gone            ? " was still away"
                     : store_full_only ? " was away and the store for what was typed meanwhile was full"
                                       : " was still sending what was typed while it was away");
  const int ending = ending_status();
  if (ending <= 0) fail(ExitStatus::port_failed, what);  // the program's own end, or one with status 0
  say(what);
}

// The program's own end (ESC) is at once, also while typed bytes wait for the port: if any do,
// it says how many and ends with the port's failure status. Every byte typed and not sent is
// counted: those kept, the keys that found the backlog full, and the ESC itself when it can't go
// out. An ESC kept alone behind nothing, with the port there, is sent as ESC always is.
void report_backlog() {
  Ports& all = ports();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!all[i] || (all[i]->backlog_size == 0 && all[i]->dropped == 0)) continue;
    Port& p = *all[i];
    std::size_t waiting = p.backlog_size + p.dropped;
    bool store_full_only = p.backlog_size == 0;
    const std::size_t last = (p.backlog_head + p.backlog_size - 1) % backlog_capacity;
    const bool escape_alone = p.backlog_size == 1 && (*p.backlog)[last] == 27 && !p.gone;
    p.backlog_size = 0;
    p.dropped = 0;
    if (escape_alone && p.device->write(27) == 1) {
      p.transmitter.handed_over(Clock::now());
      p.sending = true;
      --waiting;
      store_full_only = true;
    }
    if (waiting > 0) tell_unsent(p, waiting, store_full_only);
  }
}

void on_the_way_out() noexcept {
  left = true;
  write_out_received();
  report_backlog();
  let_sent_bytes_leave();
}

void at_program_end() noexcept {
  program_ended = true;
  left = true;
  report_backlog();
  let_sent_bytes_leave();
}

}  // namespace

// What was received is written out before the devices are closed (a network device's close
// drops what is still coming in): the runtime's phases say so.
bool leaving() { return left; }

void register_way_out() {
  static const bool registered = (register_write_out(Phase::received_data, on_the_way_out),
                                  register_at_end(Phase::received_data, at_program_end), true);
  static_cast<void>(registered);
}

}  // namespace platform::uart

#include "platform/linux/console/keyboard.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>

#include "platform/linux/console/code_page.h"
#include "platform/linux/console/key_decoder.h"
#include "platform/linux/console/terminal_mode.h"
#include "platform/linux/process/clock.h"
#include "platform/linux/process/grace.h"
#include "platform/linux/process/runtime.h"
#include "platform/linux/process/signals.h"
#include "platform/linux/process/standard_descriptors.h"
#include "platform/linux/process/wait.h"
#include "platform/linux/process/way_out.h"

namespace platform {
namespace {

// What runs when piped input has ended, before the program ends.
Action input_end = nullptr;

using Clock = MonotonicClock;

// How long ESC waits for the rest of an escape sequence before it counts as the ESC key.
constexpr auto lone_escape_delay = std::chrono::milliseconds(40);

// While a source already holds received bytes there is nothing to wait for, and the look at the
// keyboard (a poll system call) is the dearest part of key_waiting, dearer than the rest of a
// receiver's pass for a byte: it then looks once in look_interval, and answers the other calls
// from what it read before. Whether that time has passed is read from the clock (no system call)
// on one call in calls_per_clock_read. A key typed meanwhile is seen a millisecond later at most.
constexpr auto look_interval = std::chrono::milliseconds(1);
constexpr int calls_per_clock_read = 64;

// Codes read and not yet taken by the program: normally one key's, more when keys are typed while
// a write to the screen blocks. When it can't hold another key, a blocked write stops reading the
// keyboard, and further keys wait in the terminal's own input buffer until the program takes some.
constexpr std::size_t queue_size = 64;
constexpr std::size_t most_codes_per_key = KeyCodes{}.code.size();
constexpr std::uint8_t escape_code = 27;

// Why there is no keyboard at all from the start; nullptr when there is one.
const char* missing_at_start() {
  if (closed_at_start(STDIN_FILENO)) return "standard input is closed";
  const int mode = fcntl(STDIN_FILENO, F_GETFL);
  if (mode >= 0 && (mode & O_ACCMODE) == O_WRONLY) return "standard input is not open for reading";  // nohup's
  return nullptr;
}

struct QueuedCode {
  std::uint8_t code;
  bool plain;  // a key of one code, not part of a sequence
};

// Also the write watch: while a write to the screen blocks (a paused terminal), keys are still read
// and queued. The interrupt key then ends a program that polls the keyboard as it would at
// key_waiting; ESC (code 27, which ends both programs) starts the grace after which the blocked
// write gives up, so the program's own loop reads it and ends.
class Keyboard final : public WriteWatch {
 public:
  std::uint8_t next_code();
  bool code_waiting();
  void on_refused(Action refused) { refused_ = refused; }

  int descriptor() const override;
  long timeout_us() const override;
  bool polled(short revents) override;

 private:
  void take_input();
  void take_input_still_there();
  void no_input(int err);
  void decode(std::uint8_t byte);
  void queue(const KeyCodes& codes);
  void queue_typed(std::uint8_t byte);
  bool convert_piped();
  void expire_if_due();
  long escape_wait_us() const;
  bool look_due();
  bool have_code() { return queued_ > 0 || (piped_next_ < piped_end_ && convert_piped()); }  // cheap when none
  std::uint8_t pop_code();
  void push(std::uint8_t code, bool plain);
  void settle_watch();

  void lost(const char* why) {
    missing_ = why;
    input_open_ = false;
  }

  RawTerminal raw_{STDIN_FILENO};
  bool is_terminal_ = raw_.active();
  // No keyboard at all (standard input closed or unreadable, or its terminal hung up while SIGHUP
  // is ignored): next_code fails, and code_waiting never finds a key.
  const char* missing_ = missing_at_start();
  bool input_open_ = missing_ == nullptr;
  cc_t erase_key_ = is_terminal_ ? raw_.saved().c_cc[VERASE] : _POSIX_VDISABLE;
  cc_t interrupt_key_ = is_terminal_ ? raw_.saved().c_cc[VINTR] : _POSIX_VDISABLE;

  const CodePage* page_ = line_code_page();
  std::optional<TypedText> typed_ = page_ != nullptr ? std::optional<TypedText>(*page_) : std::nullopt;
  KeyDecoder decoder_{locale_is_utf8()};
  Clock::time_point escape_deadline_{};
  std::array<QueuedCode, queue_size> queue_{};
  std::size_t queue_head_ = 0;
  std::size_t queued_ = 0;
  bool polled_by_program_ = false;  // the program asks key_waiting: the interrupt key is its break
  bool read_by_program_ = false;    // the program has asked next_key for a key
  bool watching_ = false;           // reading keys while a write blocks
  bool watch_failed_ = false;       // a read failed meanwhile: the next read of the program's reports it
  bool refusal_owed_ = false;       // a character the code page lacks was typed meanwhile
  Action refused_ = nullptr;        // told of each character the code page lacks
  int calls_until_clock_ = 0;       // while a source holds received bytes
  Clock::time_point next_look_{};

  std::array<std::uint8_t, 4096> piped_{};
  std::size_t piped_next_ = 0;
  std::size_t piped_end_ = 0;
};

void Keyboard::queue(const KeyCodes& codes) {
  if (codes.count == 1 && typed_) {
    queue_typed(codes.code[0]);
    return;
  }
  for (std::size_t i = 0; i < codes.count; ++i) push(codes.code[i], codes.count == 1);
}

void Keyboard::push(std::uint8_t code, bool plain) {
  // Before the program has read a key (a port still being opened), the interrupt key is its break too.
  const bool break_key = polled_by_program_ || !read_by_program_;
  if (watching_ && plain && is_terminal_ && break_key && interrupt_key_ != _POSIX_VDISABLE && code == interrupt_key_) {
    request_end(SIGINT);  // as at key_waiting: the break, with what is gathered written out in the grace
    return;
  }
  if (queued_ == queue_.size()) return;  // not reached: a key is read only when the queue has room for it
  queue_[(queue_head_ + queued_) % queue_.size()] = QueuedCode{code, plain};
  ++queued_;
  if (watching_ && code == escape_code) start_grace();  // the program ends on it once the write gives up
}

// With a code page on the line, a typed character becomes the page's byte; one the page lacks
// is not sent, and whoever asked is told (refused_): the console rings the bell.
void Keyboard::queue_typed(std::uint8_t byte) {
  const Typed typed = typed_->feed(byte);
  if (typed.bell && watching_) refusal_owed_ = true;  // the screen is the blocked write
  if (typed.bell && !watching_ && refused_ != nullptr) refused_();
  if (typed.byte < 0) return;
  push(static_cast<std::uint8_t>(typed.byte), true);
}

// Bytes from a pipe are keys as they stand, or with a code page, characters to convert.
bool Keyboard::convert_piped() {
  if (!typed_) return piped_next_ < piped_end_;
  while (queued_ == 0 && piped_next_ < piped_end_) queue_typed(piped_[piped_next_++]);
  return queued_ > 0;
}

void Keyboard::decode(std::uint8_t byte) {
  KeyCodes codes = decoder_.feed(byte);
  if (decoder_.pending()) escape_deadline_ = Clock::now() + lone_escape_delay;
  if (codes.count == 1 && erase_key_ != _POSIX_VDISABLE && codes.code[0] == erase_key_) codes.code[0] = '\b';
  queue(codes);
}

void Keyboard::expire_if_due() {
  if (!decoder_.pending() || Clock::now() < escape_deadline_) return;
  // A program held up past the delay must not split a sequence whose rest is already waiting.
  pollfd more{STDIN_FILENO, POLLIN, 0};
  if (input_open_ && poll(&more, 1, 0) == 1 && (more.revents & POLLIN) != 0) {
    const std::size_t before = queued_;
    take_input();
    if (decoder_.pending() || queued_ != before) return;  // the rest came, or the sequence goes on
  }
  if (!decoder_.pending()) return;
  queue(decoder_.expire());
}

long Keyboard::escape_wait_us() const {
  if (!decoder_.pending()) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(escape_deadline_ - Clock::now()).count();
  return left > 0 ? static_cast<long>(left) : 0;
}

// A read of the keyboard that gave no byte: err is 0 at the end of the input, else the read's errno.
void Keyboard::no_input(int err) {
  if (err == EAGAIN || err == EINTR) return;
  if ((err == 0 || err == EIO) && !is_terminal_) {
    input_open_ = false;
    return;
  }
  if (err == 0 || err == EIO) {
    // A terminal that gives no more keys has hung up: end as the hang-up signal does, whether
    // it or this read came first. With the signal ignored the keyboard is gone all the same.
    kill(getpid(), SIGHUP);
    if (!watching_) act_on_signals();  // a blocked writer acts on it between its writes
    lost("the terminal hung up");
    return;
  }
  if (watching_) {
    watch_failed_ = true;  // failing here would write out again from inside the blocked write
    return;
  }
  fail(ExitStatus::console_failed, Text("cannot read the keyboard: ") + std::strerror(err));
}

// Reads what standard input has now. From a terminal, one key at a time, so keys typed after
// the last one the program reads stay for whoever reads the terminal next.
void Keyboard::take_input() {
  for (;;) {
    std::uint8_t byte = 0;
    const ssize_t n = is_terminal_ ? read(STDIN_FILENO, &byte, 1) : read(STDIN_FILENO, piped_.data(), piped_.size());
    if (n <= 0) {
      no_input(n == 0 ? 0 : errno);
      return;
    }
    if (!is_terminal_) {
      piped_next_ = 0;
      piped_end_ = static_cast<std::size_t>(n);
      return;
    }
    const std::size_t before = queued_;
    decode(byte);
    if (queued_ != before || !decoder_.pending()) return;
    pollfd more{STDIN_FILENO, POLLIN, 0};  // the rest of a sequence is normally there already
    if (poll(&more, 1, 0) != 1 || (more.revents & POLLIN) == 0) return;
  }
}

// After a wait that found input: a source's handling in that wait (a network port connected
// again) may have read it already, and a terminal's read would then block.
void Keyboard::take_input_still_there() {
  pollfd keys{STDIN_FILENO, POLLIN, 0};
  if (!is_terminal_ || poll(&keys, 1, 0) == 1) take_input();
}

std::uint8_t Keyboard::pop_code() {
  if (queued_ == 0) return piped_[piped_next_++];
  const std::uint8_t code = queue_[queue_head_].code;
  queue_head_ = (queue_head_ + 1) % queue_.size();
  --queued_;
  return code;
}

// What was put off while a write blocked is done once the program asks for keys again.
void Keyboard::settle_watch() {
  watch_failed_ = false;
  if (refusal_owed_) {
    refusal_owed_ = false;
    if (refused_ != nullptr) refused_();
  }
}

int Keyboard::descriptor() const {
  const bool room = queue_.size() - queued_ >= most_codes_per_key;
  return is_terminal_ && input_open_ && !watch_failed_ && room ? STDIN_FILENO : -1;
}

long Keyboard::timeout_us() const { return descriptor() >= 0 ? escape_wait_us() : -1; }

bool Keyboard::polled(short revents) {
  if (descriptor() < 0) return false;
  watching_ = true;
  const std::size_t before = queued_;
  if (revents != 0) take_input();
  expire_if_due();
  watching_ = false;
  return revents != 0 || queued_ != before;
}

std::uint8_t Keyboard::next_code() {
  read_by_program_ = true;
  settle_watch();
  for (;;) {
    act_on_signals();
    expire_if_due();
    if (have_code()) return pop_code();
    if (missing_ != nullptr) fail(ExitStatus::console_failed, Text("cannot read the keyboard: ") + missing_);
    if (!input_open_) {  // nothing more will come: as after ESC, once what it gave has gone out
      if (input_end != nullptr) input_end();
      finish(static_cast<int>(ExitStatus::ok));
    }

    pollfd keys{STDIN_FILENO, POLLIN, 0};
    wait_with_sources(&keys, 1, Watch::hang_ups, escape_wait_us());  // the sources only to notice a loss
    if (keys.revents != 0) take_input_still_there();
  }
}

bool Keyboard::look_due() {
  if (calls_until_clock_-- > 0) return false;
  calls_until_clock_ = calls_per_clock_read - 1;
  return Clock::now() >= next_look_;
}

bool Keyboard::code_waiting() {
  polled_by_program_ = true;
  settle_watch();
  act_on_signals();
  expire_if_due();
  if (!have_code()) {
    const bool data_held = sources_hold_data();
    const bool must_look = !data_held || (input_open_ && look_due());
    if (must_look) {
      next_look_ = Clock::now() + look_interval;
      pollfd keys{STDIN_FILENO, POLLIN, 0};
      wait_with_sources(&keys, input_open_ ? 1 : 0, Watch::input, data_held ? 0 : escape_wait_us());
      if (input_open_ && keys.revents != 0) take_input_still_there();
      expire_if_due();
    }
  }
  // The terminal's interrupt key, typed on its own, is the platform's break: end cleanly.
  if (queued_ > 0 && queue_[queue_head_].plain && is_terminal_ && interrupt_key_ != _POSIX_VDISABLE &&
      queue_[queue_head_].code == interrupt_key_) {
    finish(signal_status_base + SIGINT);
  }
  return have_code();
}

std::optional<Keyboard> keyboard;

}  // namespace

void start_keyboard() {
  if (keyboard) return;
  keyboard.emplace();
  register_write_watch(*keyboard);
}

void on_input_end(Action before_end) { input_end = before_end; }

void on_refused_character(Action refused) {
  start_keyboard();
  keyboard->on_refused(refused);
}

std::uint8_t next_key() {
  start_keyboard();
  return keyboard->next_code();
}

bool key_waiting() {
  start_keyboard();
  return keyboard->code_waiting();
}

}  // namespace platform

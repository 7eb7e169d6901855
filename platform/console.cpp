#include "platform/console.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstring>
#include <string>

#include "platform/key_decoder.h"
#include "platform/process.h"
#include "platform/screen.h"
#include "platform/serial_port.h"
#include "platform/terminal_mode.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// How long ESC waits for the rest of an escape sequence before it counts as the ESC key.
constexpr auto lone_escape_delay = std::chrono::milliseconds(40);

// While the port holds bytes already received there is nothing to wait for, and the look at the
// keyboard (a poll system call) is the dearest part of a pass: kbhit then looks on one call in
// this many and answers the others from what it read before. A key typed meanwhile is seen a few
// hundred microseconds later at most.
constexpr int tests_per_look_while_receiving = 64;

bool locale_is_utf8() {
  const char* before = std::setlocale(LC_CTYPE, nullptr);
  const std::string previous = before != nullptr ? before : "C";
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const std::string codeset = nl_langinfo(CODESET);
    utf8 = codeset == "UTF-8" || codeset == "utf8";
  }
  std::setlocale(LC_CTYPE, previous.c_str());
  return utf8;
}

int open_screen() {
  const int tty = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
  if (tty >= 0) return tty;
  const int mode = fcntl(STDIN_FILENO, F_GETFL);
  if (isatty(STDIN_FILENO) == 1 && mode >= 0 && (mode & O_ACCMODE) == O_RDWR) return STDIN_FILENO;
  return -1;  // no terminal at all: the screen draws nothing
}

class Console {
 public:
  Console();
  void clear();
  void draw(std::uint8_t code);
  std::uint8_t next_code();
  bool key_waiting();
  bool mid_line() const { return screen_fd_ >= 0 && screen_.column != 0; }

 private:
  void take_input();
  void decode(std::uint8_t byte);
  void expire_if_due();
  long escape_wait_us() const;
  bool have_code() const { return queued_ > 0 || piped_next_ < piped_end_; }
  std::uint8_t pop_code();
  void input_ended() { input_open_ = false; }
  void write_screen(std::string_view bytes);
  void refresh_width();

  RawTerminal raw_{STDIN_FILENO};
  bool keyboard_is_terminal_ = raw_.active();
  bool input_open_ = true;
  cc_t erase_key_ = keyboard_is_terminal_ ? raw_.saved().c_cc[VERASE] : _POSIX_VDISABLE;
  cc_t interrupt_key_ = keyboard_is_terminal_ ? raw_.saved().c_cc[VINTR] : _POSIX_VDISABLE;

  KeyDecoder decoder_;
  Clock::time_point escape_deadline_{};
  std::array<std::uint8_t, 2> queue_{};
  std::size_t queued_ = 0;
  bool queued_plain_ = false;  // the queued code is a key of one byte, not part of a sequence
  int tests_until_look_ = 0;   // while the port holds received bytes

  std::array<std::uint8_t, 4096> piped_{};
  std::size_t piped_next_ = 0;
  std::size_t piped_end_ = 0;

  int screen_fd_ = open_screen();
  ScreenState screen_{};
};

Console* made = nullptr;  // for the way out, which must not make one

Console::Console() {
  made = this;
  screen_.utf8 = locale_is_utf8();
  refresh_width();
}

void Console::refresh_width() {
  winsize size{};
  if (screen_fd_ >= 0 && ioctl(screen_fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) screen_.width = size.ws_col;
}

void Console::write_screen(std::string_view bytes) {
  while (screen_fd_ >= 0 && !bytes.empty()) {
    act_on_signals();  // a paused terminal must not keep a signal from ending the program
    const ssize_t n = write(screen_fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd out{screen_fd_, POLLOUT, 0};
      wait_for(&out, 1, 100'000);
    } else {
      screen_fd_ = -1;  // the terminal has gone; a hang-up signal follows
    }
  }
}

void Console::clear() {
  write_screen(clear_screen_sequence);
  screen_.column = 0;
}

void Console::draw(std::uint8_t code) {
  if (take_resize()) refresh_width();
  write_screen(render_code(code, screen_).view());
}

void Console::decode(std::uint8_t byte) {
  KeyCodes codes = decoder_.feed(byte);
  if (decoder_.pending()) escape_deadline_ = Clock::now() + lone_escape_delay;
  if (codes.count == 1 && erase_key_ != _POSIX_VDISABLE && codes.code[0] == erase_key_) codes.code[0] = '\b';
  for (std::size_t i = 0; i < codes.count; ++i) queue_[i] = codes.code[i];
  queued_ = codes.count;
  queued_plain_ = codes.count == 1;
}

void Console::expire_if_due() {
  if (!decoder_.pending() || Clock::now() < escape_deadline_) return;
  // A program held up past the delay must not split a sequence whose rest is already waiting.
  pollfd more{STDIN_FILENO, POLLIN, 0};
  if (input_open_ && poll(&more, 1, 0) == 1 && (more.revents & POLLIN) != 0) {
    take_input();
    if (decoder_.pending() || queued_ > 0) return;  // the rest came, or the sequence goes on
  }
  if (!decoder_.pending()) return;
  const KeyCodes codes = decoder_.expire();
  for (std::size_t i = 0; i < codes.count; ++i) queue_[i] = codes.code[i];
  queued_ = codes.count;
  queued_plain_ = codes.count == 1;
}

long Console::escape_wait_us() const {
  if (!decoder_.pending()) return -1;
  const auto left = std::chrono::duration_cast<std::chrono::microseconds>(escape_deadline_ - Clock::now()).count();
  return left > 0 ? static_cast<long>(left) : 0;
}

// Reads what standard input has now. From a terminal, one key at a time, so keys typed after
// the last one the program reads stay for whoever reads the terminal next.
void Console::take_input() {
  for (;;) {
    std::uint8_t byte = 0;
    const ssize_t n =
        keyboard_is_terminal_ ? read(STDIN_FILENO, &byte, 1) : read(STDIN_FILENO, piped_.data(), piped_.size());
    if (n == 0 || (n < 0 && (errno == EIO || errno == EBADF))) {
      // A terminal that gives no more keys has hung up: end as the hang-up signal does, whether
      // it or this read came first (nothing happens if the signal is ignored, as under nohup).
      if (keyboard_is_terminal_) {
        kill(getpid(), SIGHUP);
        act_on_signals();
      }
      input_ended();
      return;
    }
    if (n < 0) {
      if (errno == EAGAIN || errno == EINTR) return;
      fail(ExitStatus::console_failed, std::string("cannot read the keyboard: ") + std::strerror(errno));
    }
    if (!keyboard_is_terminal_) {
      piped_next_ = 0;
      piped_end_ = static_cast<std::size_t>(n);
      return;
    }
    decode(byte);
    if (queued_ > 0 || !decoder_.pending()) return;
    pollfd more{STDIN_FILENO, POLLIN, 0};  // the rest of a sequence is normally there already
    if (poll(&more, 1, 0) != 1 || (more.revents & POLLIN) == 0) return;
  }
}

std::uint8_t Console::pop_code() {
  if (queued_ == 0) return piped_[piped_next_++];
  const std::uint8_t code = queue_[0];
  queue_[0] = queue_[1];
  --queued_;
  return code;
}

std::uint8_t Console::next_code() {
  for (;;) {
    act_on_signals();
    expire_if_due();
    if (have_code()) return pop_code();
    if (!input_open_) finish(static_cast<int>(ExitStatus::ok));  // nothing more will come: as after ESC

    std::array<pollfd, 1 + port_count> fds{};
    fds[0] = pollfd{STDIN_FILENO, POLLIN, 0};
    bool unused = false;
    const std::size_t ports = add_port_waits(&fds[1], port_count, 0, unused);  // only to notice a lost port
    wait_for(fds.data(), 1 + ports, escape_wait_us());
    check_port_hangups(&fds[1], ports);
    if (fds[0].revents != 0) take_input();
  }
}

bool Console::key_waiting() {
  act_on_signals();
  expire_if_due();
  if (!have_code()) {
    std::array<pollfd, 1 + port_count> fds{};
    std::size_t count = 0;
    if (input_open_) fds[count++] = pollfd{STDIN_FILENO, POLLIN, 0};
    bool line_data_waiting = false;
    count += add_port_waits(&fds[count], port_count, POLLIN, line_data_waiting);
    const bool must_look = !line_data_waiting || (input_open_ && tests_until_look_-- <= 0);
    if (must_look) {
      tests_until_look_ = tests_per_look_while_receiving - 1;
      wait_for(fds.data(), count, line_data_waiting ? 0 : escape_wait_us());
      if (input_open_ && fds[0].revents != 0) take_input();
      expire_if_due();
    }
  }
  // The terminal's interrupt key, typed on its own, is the platform's break: end cleanly.
  if (queued_ > 0 && queued_plain_ && keyboard_is_terminal_ && interrupt_key_ != _POSIX_VDISABLE &&
      queue_[0] == interrupt_key_) {
    finish(signal_status_base + SIGINT);
  }
  return have_code();
}

Console& console() {
  start_runtime();
  static Console instance;
  return instance;
}

}  // namespace

bool console_mid_line() { return made != nullptr && made->mid_line(); }

}  // namespace platform

void clrscr() { platform::console().clear(); }

int putch(int c) {
  platform::console().draw(static_cast<std::uint8_t>(c));
  return c & 0xFF;
}

int getch() { return platform::console().next_code(); }

int getche() {
  const std::uint8_t code = platform::console().next_code();
  platform::console().draw(code);
  return code;
}

int kbhit() { return platform::console().key_waiting() ? 1 : 0; }

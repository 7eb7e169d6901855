#include "platform/linux/console/text_stream.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio_ext.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/linux/console/code_page.h"
#include "platform/linux/console/screen.h"
#include "platform/linux/process/grace.h"
#include "platform/linux/process/runtime.h"
#include "platform/linux/process/signals.h"
#include "platform/linux/process/wait.h"
#include "platform/linux/process/way_out.h"

namespace platform {
namespace {

constexpr std::size_t buffer_size = 64 * 1024;
std::array<char, buffer_size> stream_buffer{};
FILE* text_stream = nullptr;
bool stream_failed = false;
// Descriptor 1, or on a terminal the terminal opened anew, not blocking: a paused terminal then
// leaves the program free to read its keys while it waits (wait_to_write).
int output_fd = STDOUT_FILENO;

// On a terminal the stream is drawn as DOS's console output draws it, so no byte written can
// drive the terminal; elsewhere the bytes go out as they are.
bool drawing = false;
ScreenState screen;
int resizes_seen = 0;

bool row_has_text = false;  // a cell has been drawn on the cursor's row

// On a terminal: the cursor's row holds text, or the cursor is not at its left edge; a message
// then begins on a row of its own.
bool terminal_mid_line() noexcept { return drawing && (row_has_text || screen.column != 0); }

void write_all(const char* p, std::size_t left) {
  while (left > 0) {
    // A signal to end stops a blocked write (it returns short or with EINTR); what is left still
    // goes out if the output takes it within the grace time.
    if (termination_pending()) start_grace();
    if (grace_over()) {
      stream_failed = true;
      act_on_signals();
      return;
    }
    const ssize_t n = write(output_fd, p, left);
    if (n > 0) {
      p += n;
      left -= static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) {  // a paused terminal, or someone made our stdout non-blocking
      wait_to_write(output_fd);
      continue;
    }
    const int err = n < 0 ? errno : EIO;
    stream_failed = true;
    fail(ExitStatus::console_failed, Text("cannot write standard output: ") + std::strerror(err));
  }
}

void refresh_width() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) screen.width = size.ws_col;
}

// LF as CR LF, then each code drawn; written out in pieces of at most the buffer's size.
void write_drawn(const char* data, std::size_t size) {
  if (resize_count() != resizes_seen) {
    resizes_seen = resize_count();
    refresh_width();
  }
  std::array<char, 16 * 1024> out;  // not cleared: only what render_code wrote is used
  std::size_t n = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (n > out.size() - 2 * max_drawn_size) {
      write_all(out.data(), n);
      n = 0;
    }
    const auto code = static_cast<std::uint8_t>(data[i]);
    if (code == '\n') n += render_code('\r', screen, out.data() + n);
    n += render_code(code, screen, out.data() + n);
    if (code == '\n') {
      row_has_text = false;
    } else if (code != '\r' && code != '\b' && code != '\a') {
      row_has_text = screen.column != 0;  // at 0 after a cell: wrapped to a new row
    }
  }
  write_all(out.data(), n);
}

ssize_t write_translated(void*, const char* data, std::size_t size) {
  if (drawing) {
    write_drawn(data, size);
    return static_cast<ssize_t>(size);
  }
  std::array<char, 2 * 4096> out;  // not cleared: only what translate_line_ends wrote is used
  std::size_t done = 0;
  while (done < size) {
    const std::size_t chunk = std::min<std::size_t>(size - done, out.size() / 2);
    write_all(out.data(), translate_line_ends({data + done, chunk}, out.data()));
    done += chunk;
  }
  return static_cast<ssize_t>(size);
}

// What is held of an unfinished UTF-8 sequence at the end is drawn as its cells.
void draw_held() noexcept {
  if (!drawing || stream_failed || screen.held_size == 0) return;
  std::array<char, max_drawn_size> out{};
  write_all(out.data(), render_held(screen, out.data()));
}

void write_out_gathered() noexcept {
  if (text_stream != nullptr && !stream_failed) std::fflush(text_stream);
}

}  // namespace

// Copies the text between line feeds as runs: most of what a receiver writes has few of them.
std::size_t translate_line_ends(std::string_view in, char* out) {
  std::size_t n = 0;
  for (;;) {
    const std::size_t lf = in.find('\n');
    const std::size_t run = lf == std::string_view::npos ? in.size() : lf;
    if (run > 0) std::memcpy(out + n, in.data(), run);
    n += run;
    if (lf == std::string_view::npos) return n;
    out[n++] = '\r';
    out[n++] = '\n';
    in.remove_prefix(lf + 1);
  }
}

void install_text_stream() {
  if (text_stream != nullptr) return;
  std::fflush(stdout);
  const cookie_io_functions_t functions{nullptr, write_translated, nullptr, nullptr};
  text_stream = fopencookie(nullptr, "w", functions);
  if (text_stream == nullptr) return;
  // One thread: each byte's putchar need not take the stream's lock.
  __fsetlocking(text_stream, FSETLOCKING_BYCALLER);
  if (isatty(STDOUT_FILENO) == 1) {
    const int own = open("/proc/self/fd/1", O_WRONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (own >= 0) output_fd = own;  // else descriptor 1 itself, whose writes block
    // What is already received goes out in one write, before the program next waits.
    std::setvbuf(text_stream, stream_buffer.data(), _IOFBF, stream_buffer.size());
    register_before_wait(write_out_gathered);
    register_mid_line(terminal_mid_line);  // standard output is drawn on the screen too
    drawing = true;
    screen.drawing = Drawing::dos_output;
    screen.utf8 = locale_is_utf8();
    if (const CodePage* page = line_code_page()) screen.code_page = &page->glyphs();
    resizes_seen = resize_count();
    refresh_width();
    register_at_end(Phase::streams, flush_text_stream);
  } else {
    std::setvbuf(text_stream, stream_buffer.data(), _IOFBF, stream_buffer.size());
  }
  stdout = text_stream;
  register_write_out(Phase::streams, flush_text_stream);
}

void flush_text_stream() noexcept {
  if (text_stream != nullptr && !stream_failed) std::fflush(text_stream);
  draw_held();
}

void write_out_text(const unsigned char* data, std::size_t size) noexcept {
  if (text_stream == nullptr || stream_failed) return;
  std::fwrite(data, 1, size, text_stream);
  flush_text_stream();
}

}  // namespace platform

#include "platform/linux/console/text_stream.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/linux/console/terminal_output.h"
#include "platform/linux/process/grace.h"
#include "platform/linux/process/runtime.h"
#include "platform/linux/process/signals.h"
#include "platform/linux/process/way_out.h"

namespace platform {
namespace {

constexpr std::size_t buffer_size = 16 * 1024;
std::array<char, buffer_size> stream_buffer{};
FILE* text_stream = nullptr;
bool stream_failed = false;  // a write failed, or what was left was given up

// On a terminal, its output; elsewhere the bytes go out as they are, through output_fd.
TerminalOutput* terminal = nullptr;
int output_fd = STDOUT_FILENO;
bool output_is_socket = false;

[[noreturn]] void write_failed(int err) {
  stream_failed = true;
  fail(ExitStatus::console_failed, Text("cannot write standard output: ") + std::strerror(err));
}

// A pipe is opened anew, not blocking, so one nobody reads leaves the program free to read its
// keys while it waits; a socket is written with send(MSG_DONTWAIT) for the same. What the shell
// shares is not touched. Files and devices that never stall are written as they are.
void choose_output() {
  struct stat st {};
  if (fstat(STDOUT_FILENO, &st) != 0) return;
  if (S_ISSOCK(st.st_mode)) {
    output_is_socket = true;
  } else if (S_ISFIFO(st.st_mode)) {
    const int own = open("/proc/self/fd/1", O_WRONLY | O_CLOEXEC | O_NONBLOCK);
    if (own >= 0) output_fd = own;  // else descriptor 1 itself, whose writes block
  }
}

ssize_t write_translated(void*, const char* data, std::size_t size) {
  if (stream_failed) return static_cast<ssize_t>(size);  // the C library's own write-out at the end
  if (terminal != nullptr) {
    if (const int err = terminal->draw({data, size}, Drawing::dos_output); err != 0) write_failed(err);
  } else {
    std::array<char, 2 * 4096> out;  // not cleared: only what translate_line_ends wrote is used
    for (std::size_t done = 0; done < size && !grace_over();) {
      const std::size_t chunk = std::min<std::size_t>(size - done, out.size() / 2);
      const std::size_t n = translate_line_ends({data + done, chunk}, out.data());
      if (const int err = write_watching(output_fd, {out.data(), n}, output_is_socket); err != 0) write_failed(err);
      done += chunk;
    }
  }
  if (grace_over()) stream_failed = true;  // what was left is given up, and all that would follow
  return static_cast<ssize_t>(size);
}

void write_out_gathered() noexcept { flush_text_stream(); }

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
  std::setvbuf(text_stream, stream_buffer.data(), _IOFBF, stream_buffer.size());
  // Registered before the terminal's output is made, so on a way out what is gathered is drawn
  // before the cursor leaves its row.
  register_write_out(Phase::streams, flush_text_stream);
  register_at_end(Phase::streams, flush_text_stream);
  register_before_wait(write_out_gathered);  // what is received goes out before the program waits
  if (isatty(STDOUT_FILENO) == 1) {
    terminal = &output_on(STDOUT_FILENO);
  } else {
    choose_output();
  }
  stdout = text_stream;
}

void flush_text_stream() noexcept {
  if (text_stream != nullptr && !stream_failed) std::fflush(text_stream);
}

void write_out_text(const unsigned char* data, std::size_t size) noexcept {
  if (text_stream == nullptr || stream_failed) return;
  std::fwrite(data, 1, size, text_stream);
  flush_text_stream();
}

}  // namespace platform

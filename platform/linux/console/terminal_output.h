// The PC's screen as everything the programs show reaches it: the echo (display.h) and standard
// output on a terminal (text_stream.h) draw through one TerminalOutput for each terminal, so a
// terminal has one cursor, one width, one answer to whether it is mid-line, and one write loop.
// Linux: the controlling terminal (/dev/tty, else standard input when it is a terminal open for
// writing), opened anew and not blocking; standard output that is another terminal gets one of its
// own. What is drawn is screen.h's bytes; a write the output does not take waits in wait_to_write
// (the keyboard is read meanwhile).
// Differs: while the program is not in its terminal's foreground (a background job) nothing is
// drawn, and it is never stopped for drawing; a terminal that fails a write (hung up) is no longer
// drawn on. The bytes of an unfinished UTF-8 sequence are drawn as their cells after 40 ms without
// the byte that completes or breaks them. On every way out each terminal's cursor goes to the left
// edge of an empty row, after what is held is drawn.
//
// The one give-up rule, for every output (write_watching): once a signal to end has arrived, or the
// way out has begun and the output takes nothing, the grace starts (grace.h); what the output has
// not taken when the grace runs out is given up, and so is all written after.
//
//   write_watching(fd, bytes, socket)  writes bytes to fd (with send(MSG_DONTWAIT) for a socket, so
//                                      its flags stay as the shell shares them) -> 0 once all went out
//                                      or was given up, else the errno of the write that failed
//   screen_output()                    -> the controlling terminal's output, made at the first call;
//                                         present() is false when there is none
//   output_on(fd)                      -> the output for terminal fd: the screen's when fd is the same
//                                         terminal, else one of its own (one at most), made at the first call
//   leave_rows()                       every output's held text drawn and its cursor left at the start
//                                      of an empty row; registered for every way out but the return
//                                      from main, whose caller runs it before the terminal is restored
//   TerminalOutput::present()          -> true while there is a terminal to draw on, in the foreground
//   TerminalOutput::clear()            clears it, cursor to the top-left corner; says again the notices
//                                      said before (way_out.h) when standard error is this terminal
//   TerminalOutput::draw(codes, how)   draws the codes at the cursor as render_code does, in that way
//                                      of drawing; with dos_output LF goes as CR LF -> 0, or the errno
//                                      of a failed write
//   TerminalOutput::draw_soon(codes, how)  the same, but what it draws is written out before the
//                                      next wait at the latest (or ahead of anything written after
//                                      it): the echo, so that the key goes out on the line first
//   TerminalOutput::mid_line()         -> true when the cursor is not at the left edge of an empty row
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/linux/console/screen.h"
#include "platform/linux/process/clock.h"

namespace platform {

int write_watching(int fd, std::string_view bytes, bool socket = false);

class TerminalOutput {
 public:
  explicit TerminalOutput(int fd);  // fd: open for writing, not blocking; -1: no terminal

  bool present() noexcept;
  void clear();
  int draw(std::string_view codes, Drawing how);
  int draw_soon(std::string_view codes, Drawing how);
  bool mid_line() const noexcept { return fd_ >= 0 && (screen_.column != 0 || row_has_text_); }

  // For the runtime's waits and ways out, through the functions registered for every output.
  void draw_held_if_due() noexcept;
  long held_wait_us() const noexcept;
  void leave_row() noexcept;
  int descriptor() const { return fd_; }

 private:
  int write(std::string_view bytes);
  int write_soon(std::string_view bytes);
  int write_held_soon();
  int render(std::string_view codes, Drawing how, bool soon);
  void refresh_width();

  int fd_;
  ScreenState screen_{};
  bool row_has_text_ = false;  // a cell has been drawn on the cursor's row
  int resizes_seen_ = -1;
  int continues_seen_ = -1;
  bool foreground_ = true;
  bool holding_ = false;  // an unfinished UTF-8 sequence, held since held_since_
  MonotonicClock::time_point held_since_{};
  std::array<char, 4 * max_drawn_size> soon_;  // drawn by draw_soon, not yet written: soon_size_ bytes
  std::size_t soon_size_ = 0;
};

TerminalOutput& screen_output();
TerminalOutput& output_on(int fd);
void leave_rows() noexcept;

}  // namespace platform

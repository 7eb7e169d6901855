// Standard output as a DOS text stream: every byte as it is, except LF, which goes out as CR LF.
// Linux: stdout is replaced by a stream over descriptor 1, gathered in a buffer and written out
// before every wait that may sleep, whatever the output is, so `| cat`, `| tee` and `tail -f` see
// each byte within a character time and a burst still goes out in one write. On a terminal it is
// drawn as DOS's console output draws it (screen.h), through that terminal's output
// (terminal_output.h), the echo's own when it is the same terminal. A pipe is written through a
// descriptor of its own that does not block, a socket with send(MSG_DONTWAIT): an output that
// takes nothing leaves the keys watched (wait_to_write), and the one give-up rule of
// terminal_output.h applies (a signal, or ESC read meanwhile, starts the grace).
// Differs: a failed write ends the program (status 4); output to a pipe or a file is not held
// until the end; on a terminal a burst goes out in one write, not each byte before the next status
// query, and raw bytes reach it only through a pipe (comrecv | cat).
//
//   install_text_stream()          makes stdout the text stream and registers its write-outs; once
//   flush_text_stream()            writes out what is gathered; does nothing once the stream has failed
//                                  or been given up
//   write_out_text(data, size)     adds data to the stream and writes all it holds out; the same
//   translate_line_ends(in, out)   LF to CR LF; out must hold 2 * in.size() bytes; returns the bytes written
#pragma once

#include <cstddef>
#include <string_view>

namespace platform {

void install_text_stream();
void flush_text_stream() noexcept;
void write_out_text(const unsigned char* data, std::size_t size) noexcept;
std::size_t translate_line_ends(std::string_view in, char* out);

}  // namespace platform

// Standard output as a DOS text stream: every byte as it is, except LF, which goes out as CR LF.
// Linux: stdout is replaced by a stream over descriptor 1, fully buffered; on a terminal it is drawn
// as DOS's console output draws it (screen.h) and written out before every wait that may sleep.
// A write the output does not take at once waits in wait_to_write (on a terminal, the keyboard is
// read meanwhile) and gives up once the grace has run out (a signal, or ESC read meanwhile).
// Differs: a failed write ends the program (status 4); on a terminal a burst goes out in one write,
// not each byte before the next status query, and raw bytes reach it only through a pipe (comrecv | cat).
//
//   install_text_stream()          makes stdout the text stream and registers its write-outs (and, on a
//                                  terminal, whether it is mid-line, for messages); once
//   flush_text_stream()            writes out what is buffered; does nothing once the stream has failed
//   write_out_text(data, size)     adds data to the stream and writes all it holds out; does nothing
//                                  once the stream has failed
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

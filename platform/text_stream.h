// Standard output as a DOS text stream: every byte as it is, except LF, which goes out as CR LF;
// unbuffered on a terminal, fully buffered otherwise and written out when the program ends.
// Linux: stdout is replaced by a stream over descriptor 1 that translates as it writes. On a
// terminal what it writes is drawn as DOS's console output draws it (screen.h): TAB to the next
// stop, other control codes and ESC as cells, UTF-8 text or the code page's characters.
// Differs: a failed write (a full disk, a closed pipe) ends the program with a message (status 4);
// the raw bytes reach a terminal only through a pipe or a file (comrecv | cat).
//
//   install_text_stream()          makes stdout the text stream and registers its write-out (and, on a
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

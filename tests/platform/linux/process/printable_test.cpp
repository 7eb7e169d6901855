/*
 * Compares what printable returns with the expected bytes directly, and judges say by what reaches
 * standard error. For that, said points descriptor 2 at a pipe, calls say, restores the descriptor
 * and reads the pipe to its end. The tests thus see the program name, the replaced control bytes
 * and the ending of a cut message as written.
 */
#include "platform/linux/process/printable.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "platform/linux/process/way_out.h"

namespace {

// Every control code as '?': C0, DEL, and C1 both as its byte and as its UTF-8 character; text in
// UTF-8 and bytes of another character set as they are.
TEST(Printable, ShowsEveryControlCodeAsAQuestionMark) {
  // A literal is split where a hex digit follows a hex escape: in "\x9b2J" the 2 would be taken
  // into the escape.
  const struct {
    const char* name;
    std::string text;
    std::string shown;
  } cases[] = {
      {"a device's name", "/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"C0 and DEL", "a\x1b]0;owned\a\x7f\n", "a?]0;owned???"},
      {"an 8-bit CSI",
       "\x9b"
       "2J",
       "?2J"},
      {"C1 as UTF-8",
       "\xc2\x9b"
       "2J\xc2\x80\xc2\x9f",
       "?2J??"},
      {"the first character past C1", "\xc2\xa0", "\xc2\xa0"},
      {"UTF-8 text", "caf\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad", "caf\xc3\xa9 \xe2\x82\xac \xe4\xb8\xad"},
      {"Latin-1 text", "caf\xe9", "caf\xe9"},
      {"a continuation byte with no lead in C1's range", "\x82\xa9", "?\xa9"},
      {"an overlong ESC", "\xc0\x9b", "\xc0?"},
  };
  for (const auto& c : cases) EXPECT_EQ(std::string(platform::printable(c.text).view()), c.shown) << c.name;
}

TEST(Printable, CutsALongTextAtACharacterAndSaysSo) {
  std::string accents;
  for (int i = 0; i < 150; ++i) accents += "\xc3\xa9";
  EXPECT_EQ(std::string(platform::printable(accents).view()), accents.substr(0, 200) + "...");
  // The two-byte character sits at offsets 199 and 200, so a cut at 200 bytes would halve it; it
  // is dropped whole and 199 bytes stay.
  const std::string split = std::string(199, 'a') + "\xc3\xa9";
  EXPECT_EQ(std::string(platform::printable(split).view()), std::string(199, 'a') + "...");
  EXPECT_EQ(std::string(platform::printable(std::string(200, 'b')).view()), std::string(200, 'b'));
}

// What say() writes on standard error, caught on a pipe.
std::string said(const platform::Text& what) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  const int saved = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  platform::say(what);
  // Descriptor 2 and fds[1] both hold the pipe's write end; until both are gone, the read loop
  // below would wait forever for the end of file.
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  return out;
}

TEST(Say, OneLineWithItsControlBytesShownAndACutLineStillEnds) {
  const std::string name = program_invocation_short_name;
  EXPECT_EQ(said("COM1 (\x1b[2J) is gone"), name + ": COM1 (?[2J) is gone\n");
  const platform::Text cut = platform::Text("lost ") + std::string_view(std::string(platform::Text::capacity, 'x'));
  ASSERT_TRUE(cut.cut());
  const std::string line = said(cut);
  EXPECT_EQ(line.substr(0, name.size() + 7), name + ": lost ");
  EXPECT_EQ(line.substr(line.size() - 18), "... (message cut)\n");
  EXPECT_EQ(line.find('\n'), line.size() - 1);
}

}  // namespace

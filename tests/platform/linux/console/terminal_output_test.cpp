// The echo is drawn soon, not at once: what draw_soon drew is written out ahead of anything written
// after it, before the next wait (the hook every sleeping wait runs) and on the way out, so a key
// goes out on the line before its echo reaches the terminal. The output is a pipe, whose bytes can
// be counted the moment they are written.
#include "platform/linux/console/terminal_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <string>

namespace {

class PipeOutput : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(pipe2(ends_, O_NONBLOCK | O_CLOEXEC), 0); }
  void TearDown() override {
    close(ends_[0]);
    close(ends_[1]);
  }
  std::string written() {
    int held = 0;
    EXPECT_EQ(ioctl(ends_[0], FIONREAD, &held), 0);
    std::string text(static_cast<std::size_t>(held), '\0');
    if (held > 0) {
      EXPECT_EQ(read(ends_[0], text.data(), text.size()), held);
    }
    return text;
  }
  int ends_[2] = {-1, -1};
};

TEST_F(PipeOutput, DrawnSoonGoesOutAheadOfTheNextWriteTheNextWaitAndTheWayOut) {
  platform::TerminalOutput out(ends_[1]);
  out.draw_soon("a", platform::Drawing::putch);
  out.draw_soon("b", platform::Drawing::putch);
  EXPECT_EQ(written(), "");
  out.draw("c", platform::Drawing::putch);
  EXPECT_EQ(written(), "abc");

  out.draw_soon("d", platform::Drawing::putch);
  EXPECT_EQ(written(), "");
  out.draw_held_if_due();  // what runs before every wait that may sleep
  EXPECT_EQ(written(), "d");

  out.draw_soon("e", platform::Drawing::putch);
  out.leave_row();  // the way out: what was drawn, then the cursor to the start of a new row
  const std::string last = written();
  EXPECT_EQ(last.substr(0, 1), "e") << last;
  EXPECT_GT(last.size(), 1U) << "the row left";
}

// More than it holds goes out at once, in order.
TEST_F(PipeOutput, DrawnSoonBeyondWhatItHoldsIsWrittenInOrder) {
  platform::TerminalOutput out(ends_[1]);
  std::string typed;
  for (int i = 0; i < 1000; ++i) {
    const char c = static_cast<char>('a' + i % 26);
    typed += c;
    out.draw_soon({&c, 1}, platform::Drawing::putch);
  }
  out.draw_held_if_due();
  std::string seen = written();
  std::string cells;
  for (const char c : seen) {
    if (c >= 'a' && c <= 'z') cells += c;  // the cursor's moves at each row's end aside
  }
  EXPECT_EQ(cells, typed);
}

}  // namespace

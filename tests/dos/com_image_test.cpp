// COMSEND.COM and COMRECV.COM as DOS will load them: a .COM image is copied to offset 100h of one
// 64 KiB segment and entered at its first byte, with nothing to relocate, and the program's .bss
// and its stack must fit in the same segment above it.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/dos/dosbox.h"
#include "tests/support/scratch.h"
#include "tests/support/shell.h"

namespace {

using dos::symbol;

class ComImage : public ::testing::TestWithParam<std::string> {};

TEST_P(ComImage, IsATinyModelProgramThatFitsItsSegment) {
  const std::string com = dos::programs_folder() + "/" + GetParam() + ".COM";
  const std::string elf = dos::programs_folder() + "/" + GetParam() + ".ELF";
  const std::string image = support::read_file(com);
  ASSERT_GT(image.size(), 16U) << com;
  // DOS takes a file that starts with "MZ" (or "ZM") for an .EXE, whatever its name.
  EXPECT_NE(image.substr(0, 2), "MZ");
  EXPECT_NE(image.substr(0, 2), "ZM");
  // The entry is the first byte, at 100h; the image is the file, byte for byte, from there.
  EXPECT_EQ(symbol(elf, "start"), 0x100);
  const long image_end = symbol(elf, "image_end");
  EXPECT_EQ(image_end - 0x100, static_cast<long>(image.size()));
  // .bss, then at least the stack's room, below the top of the segment (DOS sets SP to FFFEh).
  const long bss_end = symbol(elf, "bss_end");
  const long stack_room = symbol(elf, "stack_room");
  ASSERT_GT(bss_end, 0);
  ASSERT_GE(stack_room, 1024) << "the stack needs room for main's frames and the DOS calls";
  EXPECT_LE(bss_end + stack_room, 0xFFFE);
  EXPECT_GE(symbol(elf, "bss_start"), image_end);
  RecordProperty("bytes", static_cast<int>(image.size()));
}

// The sizes the README gives are those of this build, and the memory the README and the man pages
// say a program needs holds its image, its .bss and its stack, counted from the segment's start
// (the PSP's 100h included).
TEST_P(ComImage, TheDocumentsGiveItsSizeAndMemory) {
  const std::string image = support::read_file(dos::programs_folder() + "/" + GetParam() + ".COM");
  const std::string elf = dos::programs_folder() + "/" + GetParam() + ".ELF";
  const long needed = symbol(elf, "bss_end") + symbol(elf, "stack_room");
  const std::string readme = support::read_file(COMLINK_README);
  std::smatch size;
  ASSERT_TRUE(std::regex_search(readme, size, std::regex(GetParam() + R"(\.COM ([0-9]+) bytes)")))
      << "the README gives no size in bytes for " << GetParam() << ".COM";
  EXPECT_EQ(std::stol(size[1]), static_cast<long>(image.size())) << "the README's size of " << GetParam() << ".COM";
  for (const std::string& document : {std::string(COMLINK_README), std::string(COMLINK_MAN_DIR) + "/comsend.1",
                                      std::string(COMLINK_MAN_DIR) + "/comrecv.1"}) {
    const std::string text = support::read_file(document);
    std::smatch memory;
    ASSERT_TRUE(std::regex_search(text, memory, std::regex(R"(less than ([0-9]+) KiB of memory)"))) << document;
    EXPECT_LT(needed, std::stol(memory[1]) * 1024) << document << " understates what " << GetParam() << " needs";
    EXPECT_GE(needed, (std::stol(memory[1]) - 1) * 1024) << document << " overstates what " << GetParam() << " needs";
  }
}

INSTANTIATE_TEST_SUITE_P(Both, ComImage, ::testing::Values("COMSEND", "COMRECV"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace

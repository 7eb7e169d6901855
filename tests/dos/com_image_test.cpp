// COMSEND.COM and COMRECV.COM as DOS will load them: a .COM image is copied to offset 100h of one
// 64 KiB segment and entered at its first byte, with nothing to relocate, and the program's .bss
// and its stack must fit in the same segment above it.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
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

// The sizes the DOS page of the guide gives are those of this build, and the memory it and the man pages
// say a program needs holds its image, its .bss and its stack, counted from the segment's start
// (the PSP's 100h included).
TEST_P(ComImage, TheDocumentsGiveItsSizeAndMemory) {
  const std::string image = support::read_file(dos::programs_folder() + "/" + GetParam() + ".COM");
  const std::string elf = dos::programs_folder() + "/" + GetParam() + ".ELF";
  const long needed = symbol(elf, "bss_end") + symbol(elf, "stack_room");
  const std::string readme = support::read_file(COMLINK_GUIDE_PAGE);
  std::smatch size;
  ASSERT_TRUE(std::regex_search(readme, size, std::regex(GetParam() + R"(\.COM ([0-9]+) bytes)")))
      << "the DOS page gives no size in bytes for " << GetParam() << ".COM";
  EXPECT_EQ(std::stol(size[1]), static_cast<long>(image.size())) << "the DOS page's size of " << GetParam() << ".COM";
  for (const std::string& document : {std::string(COMLINK_GUIDE_PAGE), std::string(COMLINK_MAN_DIR) + "/comsend.1",
                                      std::string(COMLINK_MAN_DIR) + "/comrecv.1"}) {
    const std::string text = support::read_file(document);
    std::smatch memory;
    ASSERT_TRUE(std::regex_search(text, memory, std::regex(R"(less than ([0-9]+) KiB of memory)"))) << document;
    EXPECT_LT(needed, std::stol(memory[1]) * 1024) << document << " understates what " << GetParam() << " needs";
    EXPECT_GE(needed, (std::stol(memory[1]) - 1) * 1024) << document << " overstates what " << GetParam() << " needs";
  }
}

// The start, up to the message "needs a 386 or later", runs on an 8086: none of the instructions
// the 186, 286 or 386 added (DOSBox emulates no processor below a 386, so this is read from the
// image, as disassembled for the 8086), and no jump out of it but the one past the message, to
// the code for a 386.
TEST_P(ComImage, StartsWithTheInstructionsOfAnEightySixUntilItHasCheckedTheProcessor) {
  const std::string com = dos::programs_folder() + "/" + GetParam() + ".COM";
  const std::string image = support::read_file(com);
  const std::string message = "needs a 386 or later\r\n";
  const std::size_t message_at = image.find(message);
  ASSERT_NE(message_at, std::string::npos) << "no message for a processor before the 386";
  ASSERT_GT(message_at, 0U);
  const std::size_t code_386 = message_at + message.size();
  std::istringstream lines(support::command_output(
      {"objdump", "-D", "-b", "binary", "-m", "i8086", "--stop-address=" + std::to_string(message_at), com}));
  // Opcodes an 8086 lacks: 0Fh (two-byte opcodes; POP CS on an 8086), 60h-6Fh (PUSHA, POPA,
  // BOUND, ARPL, the FS and GS, operand- and address-size prefixes, PUSH and IMUL with an
  // immediate, INS, OUTS), C0h-C1h (shifts by an immediate), C8h-C9h (ENTER, LEAVE).
  const auto added_after_8086 = [](unsigned op) {
    return op == 0x0F || (op >= 0x60 && op <= 0x6F) || op == 0xC0 || op == 0xC1 || op == 0xC8 || op == 0xC9;
  };
  int instructions = 0;
  for (std::string line; std::getline(lines, line);) {
    // "      a:\t73 09                \tjae    0x15"
    const std::size_t colon = line.find(":\t");
    if (colon == std::string::npos || line.find_first_not_of(" 0123456789abcdef") != colon) continue;
    std::istringstream bytes(line.substr(colon + 2, line.find('\t', colon + 2) - colon - 2));
    const std::string text = line.substr(line.rfind('\t') + 1);
    unsigned op = 0;
    while (bytes >> std::hex >> op) {
      if (op != 0x26 && op != 0x2E && op != 0x36 && op != 0x3E && op != 0xF0 && op != 0xF2 && op != 0xF3) break;
    }
    ++instructions;
    EXPECT_FALSE(added_after_8086(op)) << "not an 8086 instruction: " << line;
    if (text[0] == 'j' || text.rfind("call", 0) == 0 || text.rfind("loop", 0) == 0) {
      const std::size_t hex_at = text.find("0x");
      ASSERT_NE(hex_at, std::string::npos) << "a jump whose target is not in the code: " << line;
      const std::size_t target = std::stoul(text.substr(hex_at), nullptr, 16);
      EXPECT_TRUE(target < message_at || target == code_386) << "a jump out of the 8086 code: " << line;
    }
  }
  EXPECT_GT(instructions, 10) << "the check of the processor is not at the start";
}

INSTANTIATE_TEST_SUITE_P(Both, ComImage, ::testing::Values("COMSEND", "COMRECV"),
                         [](const ::testing::TestParamInfo<std::string>& p) { return p.param; });

}  // namespace

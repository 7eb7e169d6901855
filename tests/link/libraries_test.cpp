// What comsend and comrecv load at start: libc and nothing else. The libraries a program needs are
// the NEEDED entries of its dynamic section, read here from the ELF file itself.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/pty_harness.h"

namespace {

constexpr bool sanitized = COMLINK_SANITIZED != 0;
constexpr bool static_programs = COMLINK_STATIC_PROGRAMS != 0;

struct Needed {
  bool read = false;  // the file is a 64-bit ELF file with section headers
  std::vector<std::string> names;
};

template <typename T>
bool read_at(const std::string& file, std::size_t offset, T& value) {
  if (offset > file.size() || file.size() - offset < sizeof(T)) return false;
  std::memcpy(&value, file.data() + offset, sizeof(T));
  return true;
}

// The NEEDED entries of the .dynamic section, their names taken from the string table it links to.
Needed needed_libraries(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Needed result;
  Elf64_Ehdr header{};
  if (!read_at(file, 0, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
      header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr)) {
    return result;
  }
  std::vector<Elf64_Shdr> sections(header.e_shnum);
  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (!read_at(file, header.e_shoff + i * sizeof(Elf64_Shdr), sections[i])) return result;
  }
  result.read = true;
  for (const Elf64_Shdr& section : sections) {
    if (section.sh_type != SHT_DYNAMIC || section.sh_link >= sections.size()) continue;
    const Elf64_Shdr& strings = sections[section.sh_link];
    for (std::size_t at = 0; at + sizeof(Elf64_Dyn) <= section.sh_size; at += sizeof(Elf64_Dyn)) {
      Elf64_Dyn entry{};
      if (!read_at(file, section.sh_offset + at, entry) || entry.d_tag == DT_NULL) break;
      if (entry.d_tag != DT_NEEDED || entry.d_un.d_val >= strings.sh_size) continue;
      result.names.emplace_back(file.c_str() + strings.sh_offset + entry.d_un.d_val);
    }
  }
  return result;
}

class Libraries : public testing::TestWithParam<const char*> {};

TEST_P(Libraries, ProgramNeedsLibcAlone) {
  if (sanitized) GTEST_SKIP() << "built with sanitizers: their runtimes are linked in too";
  // A static build needs nothing at start.
  const std::vector<std::string> expected =
      static_programs ? std::vector<std::string>{} : std::vector<std::string>{"libc.so.6"};
  const std::string path = std::string(GetParam()) == "comsend" ? support::comsend_path() : support::comrecv_path();
  const Needed needed = needed_libraries(path);
  ASSERT_TRUE(needed.read) << path << " is not a 64-bit ELF file";
  EXPECT_EQ(needed.names, expected)
      << path << " needs more than libc. What comsend and comrecv link (platform/, serial/, sender/, "
      << "receiver/) must not use std::string, std::to_string, new or std::unique_ptr, exceptions, RTTI "
      << "or std::chrono clocks' now(): use platform::Text and number() (platform/linux/process/fixed_text.h) for "
         "messages, "
      << "platform::MonotonicClock (platform/linux/process/clock.h) for time, and static storage for objects. "
      << "nm -uC on the program names the symbols it takes from the other libraries.";
}

INSTANTIATE_TEST_SUITE_P(Programs, Libraries, testing::Values("comsend", "comrecv"),
                         [](const testing::TestParamInfo<const char*>& p) { return std::string(p.param); });

}  // namespace

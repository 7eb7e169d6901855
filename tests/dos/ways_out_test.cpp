// Every way out of COMSEND.COM and COMRECV.COM in DOSBox, as a DOS user meets them: a port that
// is not there, ESC, Ctrl-C and Ctrl-Break pressed into DOSBox's window (BREAK.COM gives it the
// Ctrl-Break key a PC has), too little memory, a full disk. Each ends with its one line and its
// ERRORLEVEL, and leaves the interrupt vectors, the PIC's mask and the ports as they were before
// it ran (VECTORS.COM's report): a vector left pointing into the freed program crashes the PC later.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "tests/dos/dosbox.h"
#include "tests/support/bytes.h"
#include "tests/support/link_rules.h"
#include "tests/support/pty_harness.h"
#include "tests/support/scratch.h"
#include "tests/support/shell.h"

namespace {

using dos::DosBox;
using dos::Ended;
using dos::Port;
using dos::step;
using std::chrono::milliseconds;
using support::hex;

// The step's one line on the screen holds `said`.
void expect_said(const Ended& ended, const std::string& said) {
  std::string rows;
  for (const std::string& row : ended.screen) rows += "\n  " + row;
  ASSERT_EQ(ended.screen.size(), 1U) << "not one line on the screen:" << rows;
  EXPECT_NE(ended.screen[0].find(said), std::string::npos) << ended.screen[0];
}

// A PC with no COM1 (serial1=disabled: the BIOS data area gives it no address), nor COM2; a port
// chosen that no PC has.
TEST(DosWaysOut, APortThatIsNotThereIsSaidAtOnce) {
  struct Case {
    const char* name;
    const char* command;
    const char* said;
  };
  const Case cases[] = {
      {"RECV", "COMRECV.COM > RECV.TXT", "COM1 not found"},
      {"SEND", "COMSEND.COM < KEYS.TXT", "COM1 not found"},
      {"SEND2", "SET COMLINK_COM1=COM2\nCOMSEND.COM < KEYS.TXT", "COM2 not found"},
      {"RECV2", "COMRECV.COM > RECV2.TXT", "COM2 not found"},
      {"BADPORT", "SET COMLINK_COM1=COM5\nCOMSEND.COM < KEYS.TXT", "COMLINK_COM1=COM5"},
  };
  DosBox box;
  box.write_file("KEYS.TXT", "abc\r");  // no ESC: a program that went on would wait for good
  std::string commands = "VECTORS.COM > START.VEC\n";
  for (const Case& c : cases) commands += step(c.name, c.command) + "\n";
  box.start(dos::Setup{commands, "", false, Port::absent, Port::absent});
  const std::string start = box.wait_for_file("START.VEC");
  ASSERT_NE(start, "") << box.log();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const Ended ended = box.wait_ended(c.name);
    ASSERT_EQ(ended.status, "1") << box.log();
    expect_said(ended, c.said);
    EXPECT_EQ(ended.vectors, start);
  }
  EXPECT_EQ(hex(support::read_file(box.drive_path("RECV.TXT"))), "");
}

// In one DOSBox, with a window to press keys into: COMSEND ended by ESC and by Ctrl-Break;
// COMRECV ended by Ctrl-C, Ctrl-Break and ESC with what it had received written out; then both on
// COM2 (IRQ 3) by SET COMLINK_COM1=COM2.
TEST(DosWaysOut, KeysEndThemWithTheirErrorlevelAndLeaveTheMachineAsItWas) {
  DosBox box;
  box.write_file("KEYS.TXT", "ab\x1b");
  box.write_file("KEYS2.TXT", "on COM2\r\x1b");
  struct Receive {
    const char* name;
    int com;
    const char* key;
    const char* status;
  };
  const Receive receives[] = {
      {"CTLC", 1, "ctrl+c", "130"},
      {"BRKRECV", 1, "ctrl+Pause", "130"},
      {"ESCRECV", 1, "Escape", "0"},
  };
  const Receive on_com2{"COM2RECV", 2, "Escape", "0"};
  std::string commands = "BREAK.COM\nVECTORS.COM > START.VEC\n" + step("ESC", "COMSEND.COM < KEYS.TXT") + "\n" +
                         step("BRKSEND", "COMSEND.COM") + "\n";
  for (const Receive& r : receives) commands += step(r.name, std::string("COMRECV.COM > ") + r.name + ".TXT") + "\n";
  commands += "SET COMLINK_COM1=COM2\n" + step("COM2SEND", "COMSEND.COM < KEYS2.TXT") + "\n" +
              step(on_com2.name, "COMRECV.COM > COM2RECV.TXT");
  box.start(dos::Setup{commands, "", true, Port::line, Port::line});
  const std::string start = box.wait_for_file("START.VEC");
  ASSERT_NE(start, "") << box.log();

  // ESC last in a file of keys: what was typed, then the cursor at the start of a row, for the
  // DOS prompt to have a row of its own.
  Ended ended = box.wait_ended("ESC");
  ASSERT_EQ(ended.status, "0") << box.log();
  EXPECT_EQ(hex(support::read_count(box.line(), 3, milliseconds(10000))), "61 62 1B");
  ASSERT_FALSE(ended.screen.empty());
  EXPECT_EQ(ended.screen[0].rfind("ab", 0), 0U) << ended.screen[0];
  EXPECT_EQ(ended.cursor_column, 0);
  EXPECT_EQ(ended.vectors, start) << "after ESC";

  // Ctrl-Break while COMSEND waits for a key: once a key has shown it is running.
  ASSERT_NE(box.wait_started("BRKSEND"), "");
  box.press({"a"});
  EXPECT_EQ(hex(support::read_count(box.line(), 1, milliseconds(10000))), "61");
  box.press({"ctrl+Pause"});
  ended = box.wait_ended("BRKSEND");
  ASSERT_EQ(ended.status, "130") << box.log();
  EXPECT_EQ(ended.vectors, start) << "after Ctrl-Break in COMSEND";

  // COMRECV > FILE: what came after its last full 512 bytes (held, not yet written) is in the
  // file when the key has ended it.
  const auto receive = [&](const Receive& r) {
    SCOPED_TRACE(r.name);
    ASSERT_NE(box.wait_started(r.name), "");
    const std::string tail = std::string("the tail, after ") + r.name;
    ASSERT_TRUE(dos::send_once_receiving(box, std::string(r.name) + ".TXT", '.', tail, false, r.com)) << box.log();
    box.press({r.key});
    const Ended e = box.wait_ended(r.name);
    ASSERT_EQ(e.status, r.status) << box.log();
    EXPECT_EQ(dos::between_fillers(support::read_file(box.drive_path(std::string(r.name) + ".TXT")), '.'), tail);
    EXPECT_EQ(e.vectors, start);
  };
  for (const Receive& r : receives) {
    receive(r);
    if (HasFatalFailure()) return;
  }

  ended = box.wait_ended("COM2SEND");
  ASSERT_EQ(ended.status, "0") << box.log();
  const std::string on_line2 = support::line_from_keys("on COM2\r\x1b");
  EXPECT_EQ(hex(support::read_count(box.line(2), on_line2.size(), milliseconds(10000))), hex(on_line2));
  EXPECT_EQ(ended.vectors, start);
  receive(on_com2);
  EXPECT_EQ(hex(support::read_count(box.line(), 1, milliseconds(0))), "") << "sent on COM1";
}

// Free conventional memory in DOSBox (umb=false, before anything is loaded), in KiB.
constexpr long dosbox_free_kib = 633;

// The argument to LOADFIX that leaves room to load the program and less than it needs to run
// (its .bss and stack above the image); 0 if the program needs too little for any to.
long loadfix_for(const std::string& program) {
  const std::string elf = dos::programs_folder() + "/" + program + ".ELF";
  const long image = static_cast<long>(support::read_file(dos::programs_folder() + "/" + program + ".COM").size());
  const long needed = dos::symbol(elf, "bss_end") + dos::symbol(elf, "stack_room");
  const long room_kib = (image + 256 + 1023) / 1024 + 1;
  return room_kib * 1024 < needed ? dosbox_free_kib - room_kib : 0;
}

// Too little memory for a program (LOADFIX takes all but room for its image), and a disk that
// fills while COMRECV writes to it (a 1.44 MB floppy image with 2 KiB free).
TEST(DosWaysOut, TooLittleMemoryAndAFullDiskAreSaid) {
  const long send_fix = loadfix_for("COMSEND");
  const long recv_fix = loadfix_for("COMRECV");
  ASSERT_GT(send_fix, 0) << "COMSEND needs too little above its image to run short of it";
  ASSERT_GT(recv_fix, 0) << "COMRECV needs too little above its image to run short of it";
  const support::Scratch floppy;
  const std::string image = floppy / "full.img";
  ASSERT_EQ(
      support::run_to_end(support::without_port({"/usr/bin/mformat", "-C", "-f", "1440", "-i", image, "::"})).status,
      0);
  const std::string listing = support::command_output({"mdir", "-i", image, "::"});
  const std::size_t free_at = listing.find(" bytes free");
  ASSERT_NE(free_at, std::string::npos) << listing;
  std::string free_bytes = listing.substr(0, free_at);
  free_bytes = free_bytes.substr(free_bytes.find_last_not_of("0123456789 ") + 1);
  free_bytes.erase(std::remove(free_bytes.begin(), free_bytes.end(), ' '), free_bytes.end());
  const long free = std::stol(free_bytes);
  {
    const int fd = support::create_file(floppy / "FILLER");
    support::write_all(fd, std::string(static_cast<std::size_t>(free - 2048), 'f'));
    close(fd);
  }
  ASSERT_EQ(
      support::run_to_end(support::without_port({"/usr/bin/mcopy", "-i", image, floppy / "FILLER", "::FILLER"})).status,
      0);

  DosBox box;
  const std::string commands = "VECTORS.COM > START.VEC\nLOADFIX -" + std::to_string(send_fix) + " > NUL\n" +
                               step("MEMSEND", "COMSEND.COM /? > MEMSEND.TXT") + "\nLOADFIX -f > NUL\nLOADFIX -" +
                               std::to_string(recv_fix) + " > NUL\n" + step("MEMRECV", "COMRECV.COM /? > MEMRECV.TXT") +
                               "\nLOADFIX -f > NUL\n" + step("FULL", "COMRECV.COM > A:OUT.TXT");
  box.start(dos::Setup{commands, "", false, Port::line, Port::unconnected, "imgmount a " + image + " -t floppy"});
  const std::string start = box.wait_for_file("START.VEC");
  ASSERT_NE(start, "") << box.log();
  for (const char* name : {"MEMSEND", "MEMRECV"}) {
    SCOPED_TRACE(name);
    const Ended ended = box.wait_ended(name);
    EXPECT_EQ(ended.status, "1") << box.log();
    expect_said(ended, "Not enough memory");
    EXPECT_EQ(support::read_file(box.drive_path(std::string(name) + ".TXT")), "");
    EXPECT_EQ(ended.vectors, start);
  }
  ASSERT_NE(box.wait_started("FULL"), "");
  const std::string ended_file = box.drive_path("FULL.VEC");
  dos::send_until(box.line(), 'x', [&] { return support::exists(ended_file); });
  const Ended ended = box.wait_ended("FULL");
  ASSERT_EQ(ended.status, "4") << box.log();
  expect_said(ended, "the disk is full");
  EXPECT_EQ(ended.vectors, start);
}

}  // namespace

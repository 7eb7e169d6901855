// The DOS build against the Linux build, in DOSBox: our COMSEND.COM and COMRECV.COM on drive C,
// DOSBox's COM1 joined by a relay (the cable) to Linux comsend or comrecv on socket:// ports, or
// read by the test itself. Keys come from a redirected file, or are pressed into DOSBox's window
// (under an Xvfb of the test's own). Every case compares bytes exactly.
#include "tests/dos/dosbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/bytes.h"
#include "tests/support/link_rules.h"
#include "tests/support/program_run.h"
#include "tests/support/pty_harness.h"
#include "tests/support/scratch.h"

namespace {

using dos::DosBox;
using dos::Listener;
using dos::Relay;
using std::chrono::milliseconds;
using support::hex;
using support::line_from_keys;
using support::output_from_line;
using support::Program;
using support::ProgramRun;

// The DOS commands: a line in READY.TXT, the command, then its end and ERRORLEVEL in STATUS.TXT
// ("ended" for 0).
std::string run_then_status(const std::string& command) {
  return "ECHO ready > READY.TXT\n" + command +
         "\nIF ERRORLEVEL 1 ECHO failed > STATUS.TXT\nIF NOT ERRORLEVEL 1 ECHO ended > STATUS.TXT";
}

void write_drive_file(const DosBox& box, const std::string& name, const std::string& bytes) {
  const int fd = support::create_file(box.drive_path(name));
  support::write_all(fd, bytes);
  close(fd);
}

// Linux comrecv on a socket:// port of the test's listener; its connection accepted.
struct LinuxReceiver {
  explicit LinuxReceiver(int stdout_fd, support::Env env = {}) : run(Program::comrecv) {
    run.launch(listener.url(), -1, stdout_fd, std::move(env));
    fd = listener.accept_one();
  }
  ~LinuxReceiver() { close(fd); }
  // Once it has read all that came, ESC ends it (and it writes out a redirected output).
  void end() {
    EXPECT_TRUE(listener.wait_client_read_all());
    run.type("\x1b");
    run.expect_end(0);
  }
  Listener listener;
  ProgramRun run;
  int fd = -1;
};

TEST(DosPrograms, AnswerHelpAndVersionAsDosProgramsDo) {
  DosBox box;
  box.start(
      {"COMSEND.COM --version > VERSION.TXT\nCOMRECV.COM /? > HELP.TXT\nCOMSEND.COM --help > HELP2.TXT\n"
       "COMRECV.COM --version extra words > VERSION2.TXT\nECHO ended > STATUS.TXT",
       "", false});
  ASSERT_EQ(box.wait_for_file("STATUS.TXT"), "ended\r\n") << box.log();
  EXPECT_EQ(box.wait_for_file("VERSION.TXT"), "comsend (comlink) " COMLINK_VERSION "\r\n");
  EXPECT_EQ(box.wait_for_file("VERSION2.TXT"), "comrecv (comlink) " COMLINK_VERSION "\r\n");
  for (const auto& [file, usage] :
       {std::pair{"HELP.TXT", "Usage: COMRECV"}, std::pair{"HELP2.TXT", "Usage: COMSEND"}}) {
    const std::string help = box.wait_for_file(file);
    EXPECT_EQ(help.rfind(usage, 0), 0U) << help;
    // Text as DOS writes it: every LF after a CR; and nothing of the Linux build's settings.
    for (std::size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1)) {
      ASSERT_TRUE(at > 0 && help[at - 1] == '\r') << file << " has a bare LF at " << at;
    }
    EXPECT_EQ(help.find("COMLINK_"), std::string::npos) << help;
    EXPECT_NE(help.find("386"), std::string::npos) << help;
  }
}

// COMSEND.COM < KEYS.TXT to Linux comrecv: into a file, and on a screen with the code page.
TEST(DosPrograms, ComsendFromAFileReachesLinuxComrecv) {
  // Letters, Enter, 82h (é in code page 437), a lone LF, NUL, Ctrl-C, TAB, BS, ESC last.
  const std::string keys = std::string("Hi DOS\r\x82!\n") + '\0' + "\x03\t.\b\x1b";
  const std::string line = line_from_keys(keys);
  const support::Scratch out;
  LinuxReceiver to_file(support::create_file(out / "received"));
  LinuxReceiver to_screen(-1, {{"COMLINK_CODEPAGE", "437"}});
  DosBox box;
  write_drive_file(box, "KEYS.TXT", keys);
  box.start({run_then_status("COMSEND.COM < KEYS.TXT"), "", false});
  Relay cable({box.line(), to_file.fd, to_screen.fd});

  EXPECT_EQ(hex(cable.wait_sent_by(0, line.size())), hex(line)) << "CR LF after Enter, ESC last, at 9600 8N1";
  EXPECT_EQ(box.wait_for_file("STATUS.TXT"), "ended\r\n") << box.log();
  // 82h shows as é on a UTF-8 terminal when the line speaks code page 437.
  const std::string screen = support::read_until(to_screen.run.console.master(), "\xC3\xA9", support::patience);
  EXPECT_NE(screen.find("\xC3\xA9"), std::string::npos) << hex(screen);
  to_screen.end();
  to_file.end();
  EXPECT_EQ(hex(support::read_file(out / "received")), hex(output_from_line(line)));
}

// A file of keys with no ESC: COMSEND.COM sends it and ends at its end, as DOS gives no more.
TEST(DosPrograms, ComsendEndsAtTheEndOfItsFile) {
  DosBox box;
  write_drive_file(box, "KEYS.TXT", "ab\r");
  box.start({run_then_status("COMSEND.COM < KEYS.TXT"), "", false});
  EXPECT_EQ(box.wait_for_file("STATUS.TXT"), "ended\r\n") << box.log();
  EXPECT_EQ(hex(support::read_count(box.line(), 4, milliseconds(10000))), "61 62 0D 0A");
}

// Linux comsend typed on its terminal, to COMRECV.COM > OUT.TXT, which ESC pressed in DOSBox ends.
TEST(DosPrograms, LinuxComsendReachesComrecvIntoAFile) {
  const support::Scratch out;
  Listener sender_port;
  ProgramRun sender(Program::comsend);
  sender.launch(sender_port.url(), -1, -1, {{"COMLINK_CODEPAGE", "437"}});
  const int sender_fd = sender_port.accept_one();
  LinuxReceiver reference(support::create_file(out / "reference"));
  DosBox box;
  box.start({run_then_status("COMRECV.COM > OUT.TXT"), "", true});
  ASSERT_FALSE(box.wait_for_file("READY.TXT").empty()) << box.log();
  Relay cable({sender_fd, box.line(), reference.fd});
  ASSERT_TRUE(sender.wait_screen_cleared());

  sender.type("Hello, DOS\rcaf\xC3\xA9 \x01\t~\r\x1b");  // é as UTF-8: 82h in code page 437
  const std::string line = line_from_keys("Hello, DOS\rcaf\x82 \x01\t~\r\x1b");
  EXPECT_EQ(hex(cable.wait_sent_by(0, line.size())), hex(line));
  sender.expect_end(0);
  ASSERT_TRUE(box.wait_line_taken()) << box.unread_by_dosbox() << " bytes not taken";
  box.press({"Escape"});
  ASSERT_EQ(box.wait_for_file("STATUS.TXT"), "ended\r\n") << box.log();
  reference.end();
  const std::string reference_out = support::read_file(out / "reference");
  EXPECT_EQ(hex(support::read_file(box.drive_path("OUT.TXT"))), hex(reference_out));
  EXPECT_EQ(hex(reference_out), hex(output_from_line(line)));
}

// Keys pressed into DOSBox reach the line as a PC's BIOS gives them: an extended key as 00 and
// its scan code.
TEST(DosPrograms, KeysPressedIntoComsendArriveAsThePcsCodes) {
  DosBox box;
  box.start({run_then_status("COMSEND.COM"), "", true});
  ASSERT_FALSE(box.wait_for_file("READY.TXT").empty()) << box.log();
  box.press({"a", "b", "Return", "F1", "Up", "Escape"});
  EXPECT_EQ(hex(support::read_count(box.line(), 9, milliseconds(10000))), "61 62 0D 0A 00 3B 00 48 1B");
  EXPECT_EQ(box.wait_for_file("STATUS.TXT"), "ended\r\n") << box.log();
}

// A burst at the line's pace into COMRECV.COM > OUT.TXT: at DOSBox's default speed and at the
// cycles of an 8 MHz AT or so, every byte arrives (bench/dos_receiver.py finds the slowest speed).
class Burst : public ::testing::TestWithParam<const char*> {};

TEST_P(Burst, EveryByteArrivesInComrecv) {
  std::string burst;
  for (int i = 0; burst.size() < 2048; ++i) {
    const char c = static_cast<char>(1 + i % 255);
    if (c != '\n') burst += c;  // no LF: the file then holds the burst as it is
  }
  DosBox box;
  box.start({run_then_status("COMRECV.COM > OUT.TXT"), GetParam(), true});
  ASSERT_FALSE(box.wait_for_file("READY.TXT").empty()) << box.log();
  // 9600 baud, 8N1: ten bits a byte.
  const auto byte_time = std::chrono::microseconds(1000000 / 960);
  auto next = std::chrono::steady_clock::now();
  for (char c : burst) {
    std::this_thread::sleep_until(next);
    support::write_all(box.line(), std::string(1, c));
    next += byte_time;
  }
  ASSERT_TRUE(box.wait_line_taken());
  box.press({"Escape"});
  ASSERT_EQ(box.wait_for_file("STATUS.TXT"), "ended\r\n") << box.log();
  const std::string got = support::read_file(box.drive_path("OUT.TXT"));
  RecordProperty("arrived", static_cast<int>(got.size()));
  EXPECT_EQ(got.size(), burst.size());
  EXPECT_EQ(support::first_difference(got, burst), "");
}

INSTANTIATE_TEST_SUITE_P(AtSpeed, Burst, ::testing::Values("", "fixed 750"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(*p.param == '\0' ? "DefaultCycles" : "Cycles750");
                         });

}  // namespace

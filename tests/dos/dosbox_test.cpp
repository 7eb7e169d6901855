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
using dos::step;
using std::chrono::milliseconds;
using support::hex;
using support::line_from_keys;
using support::output_from_line;
using support::Program;
using support::ProgramRun;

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

// What each program answers for its arguments, in one DOSBox: the help and the version, each
// alone, and any other word refused with one line naming it (ERRORLEVEL 1).
struct Answer {
  const char* name;     // the step's name
  const char* command;  // its output goes to NAME.TXT
  const char* status;
  const char* output;  // what NAME.TXT starts with ("" for nothing at all)
  const char* said;    // what the one line on the screen says ("" for a screen left blank)
};

const Answer answers[] = {
    {"HELP1", "COMSEND.COM /?", "0", "Usage: COMSEND", ""},
    {"HELP2", "COMSEND.COM -h", "0", "Usage: COMSEND", ""},
    {"HELP3", "COMSEND.COM --help", "0", "Usage: COMSEND", ""},
    {"HELP4", "COMRECV.COM /?", "0", "Usage: COMRECV", ""},
    {"HELP5", "COMRECV.COM -h", "0", "Usage: COMRECV", ""},
    {"HELP6", "COMRECV.COM --help", "0", "Usage: COMRECV", ""},
    {"VERSION1", "COMSEND.COM --version", "0", "comsend (comlink) " COMLINK_VERSION "\r\n", ""},
    {"VERSION2", "COMRECV.COM --version", "0", "comrecv (comlink) " COMLINK_VERSION "\r\n", ""},
    {"REFUSED1", "COMRECV.COM /H", "1", "", "/H"},
    {"REFUSED2", "COMSEND.COM COM2", "1", "", "COM2"},
    {"REFUSED3", "COMRECV.COM --version extra", "1", "", "extra"},
    {"REFUSED4", "COMSEND.COM /? /?", "1", "", "/?"},
    {"REFUSED5", "COMSEND.COM --HELP", "1", "", "--HELP"},
};

TEST(DosPrograms, AnswerTheirArgumentsAsDosProgramsDo) {
  DosBox box;
  std::string commands;
  for (const Answer& a : answers) commands += step(a.name, std::string(a.command) + " > " + a.name + ".TXT") + "\n";
  box.start(dos::Setup{commands, "", false});
  for (const Answer& a : answers) {
    SCOPED_TRACE(a.command);
    const dos::Ended ended = box.wait_ended(a.name);
    ASSERT_EQ(ended.status, a.status) << box.log();
    const std::string out = support::read_file(box.drive_path(std::string(a.name) + ".TXT"));
    if (*a.output == '\0') {
      EXPECT_EQ(out, "");
    } else {
      EXPECT_EQ(out.rfind(a.output, 0), 0U) << out;
    }
    if (*a.said == '\0') {
      EXPECT_TRUE(ended.screen.empty()) << ended.screen.front();
    } else {
      ASSERT_EQ(ended.screen.size(), 1U) << "one line, on the screen";
      EXPECT_NE(ended.screen[0].find(a.said), std::string::npos) << ended.screen[0];
    }
    if (std::string(a.output).rfind("Usage: ", 0) != 0) continue;
    // Text as DOS writes it, every LF after a CR; every line fits the 80-column screen with the
    // cursor still on it.
    std::size_t line_start = 0;
    for (std::size_t at = out.find('\n'); at != std::string::npos; line_start = at + 1, at = out.find('\n', at + 1)) {
      ASSERT_TRUE(at > 0 && out[at - 1] == '\r') << "a bare LF at " << at;
      EXPECT_LE(at - 1 - line_start, 79U) << out.substr(line_start, at - 1 - line_start);
    }
    EXPECT_NE(out.find("386"), std::string::npos) << out;
    EXPECT_NE(out.find("COMLINK_COM1=COM2"), std::string::npos) << "the help names the setting that chooses the port";
  }
}

// Standard input the NUL device (endless 00h bytes in DOSBox, the end of input in MS-DOS): each
// program ends at once, and nothing goes on the line.
TEST(DosPrograms, EndAtOnceOnTheNulDevice) {
  DosBox box;
  box.start(
      dos::Setup{step("SEND", "COMSEND.COM < NUL") + "\n" + step("RECV", "COMRECV.COM < NUL > RECV.TXT"), "", false});
  ASSERT_EQ(box.wait_ended("SEND").status, "0") << box.log();
  ASSERT_EQ(box.wait_ended("RECV").status, "0") << box.log();
  EXPECT_EQ(support::read_file(box.drive_path("RECV.TXT")), "");
  EXPECT_EQ(hex(support::read_count(box.line(), 1, milliseconds(0))), "") << "sent on the line";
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
  box.write_file("KEYS.TXT", keys);
  box.start(dos::Setup{step("SEND", "COMSEND.COM < KEYS.TXT"), "", false});
  Relay cable({box.line(), to_file.fd, to_screen.fd});

  EXPECT_EQ(hex(cable.wait_sent_by(0, line.size())), hex(line)) << "CR LF after Enter, ESC last, at 9600 8N1";
  EXPECT_EQ(box.wait_ended("SEND").status, "0") << box.log();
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
  box.write_file("KEYS.TXT", "ab\r");
  box.start(dos::Setup{step("SEND", "COMSEND.COM < KEYS.TXT"), "", false});
  EXPECT_EQ(box.wait_ended("SEND").status, "0") << box.log();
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
  box.start(dos::Setup{step("RECV", "COMRECV.COM > OUT.TXT"), "", true});
  ASSERT_FALSE(box.wait_started("RECV").empty()) << box.log();
  Relay cable({sender_fd, box.line(), reference.fd});
  ASSERT_TRUE(sender.wait_screen_cleared());

  sender.type("Hello, DOS\rcaf\xC3\xA9 \x01\t~\r\x1b");  // é as UTF-8: 82h in code page 437
  const std::string line = line_from_keys("Hello, DOS\rcaf\x82 \x01\t~\r\x1b");
  EXPECT_EQ(hex(cable.wait_sent_by(0, line.size())), hex(line));
  sender.expect_end(0);
  ASSERT_TRUE(box.wait_line_taken()) << box.unread_by_dosbox() << " bytes not taken";
  box.press({"Escape"});
  ASSERT_EQ(box.wait_ended("RECV").status, "0") << box.log();
  reference.end();
  const std::string reference_out = support::read_file(out / "reference");
  EXPECT_EQ(hex(support::read_file(box.drive_path("OUT.TXT"))), hex(reference_out));
  EXPECT_EQ(hex(reference_out), hex(output_from_line(line)));
}

// Keys pressed into DOSBox reach the line as a PC's BIOS gives them: an extended key as 00 and
// its scan code.
TEST(DosPrograms, KeysPressedIntoComsendArriveAsThePcsCodes) {
  DosBox box;
  box.start(dos::Setup{step("SEND", "COMSEND.COM"), "", true});
  ASSERT_FALSE(box.wait_started("SEND").empty()) << box.log();
  box.press({"a", "b", "Return", "F1", "Up", "Escape"});
  EXPECT_EQ(hex(support::read_count(box.line(), 9, milliseconds(10000))), "61 62 0D 0A 00 3B 00 48 1B");
  EXPECT_EQ(box.wait_ended("SEND").status, "0") << box.log();
}

// A burst at the line's pace into COMRECV.COM > OUT.TXT, once it is receiving: at DOSBox's
// default speed and at the cycles of an 8 MHz AT or so, every byte arrives (bench/dos_receiver.py
// finds the slowest speed).
class Burst : public ::testing::TestWithParam<const char*> {};

TEST_P(Burst, EveryByteArrivesInComrecv) {
  std::string burst;
  for (int i = 0; burst.size() < 2048; ++i) {
    const char c = static_cast<char>(1 + i % 255);
    if (c != '\n' && c != '.') burst += c;  // no LF: the file then holds the burst as it is
  }
  DosBox box;
  box.start(dos::Setup{step("RECV", "COMRECV.COM > OUT.TXT"), GetParam(), true});
  ASSERT_FALSE(box.wait_started("RECV").empty()) << box.log();
  ASSERT_TRUE(dos::send_once_receiving(box, "OUT.TXT", '.', burst, true)) << box.log();
  box.press({"Escape"});
  ASSERT_EQ(box.wait_ended("RECV").status, "0") << box.log();
  const std::string got = dos::between_fillers(support::read_file(box.drive_path("OUT.TXT")), '.');
  RecordProperty("arrived", static_cast<int>(got.size()));
  EXPECT_EQ(got.size(), burst.size());
  EXPECT_EQ(support::first_difference(got, burst), "");
}

INSTANTIATE_TEST_SUITE_P(AtSpeed, Burst, ::testing::Values("", "fixed 750"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           return std::string(*p.param == '\0' ? "DefaultCycles" : "Cycles750");
                         });

}  // namespace

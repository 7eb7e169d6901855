// The programs' own driver of the UART, in DOSBox: what a PC's BIOS could not do. Sending over a
// line whose far end raises no DSR or CTS (a 3-wire cable), and receiving into a file on a disk
// that takes its time over every write (SLOWDISK.COM) with nothing lost, where the same run
// through the BIOS (SET COMLINK_DRIVER=BIOS) loses bytes.
#include <gtest/gtest.h>

#include <string>

#include "tests/dos/dosbox.h"
#include "tests/support/bytes.h"
#include "tests/support/link_rules.h"
#include "tests/support/pty_harness.h"
#include "tests/support/scratch.h"

namespace {

using dos::DosBox;
using dos::Ended;
using dos::Port;
using dos::step;
using std::chrono::milliseconds;
using support::hex;

// The data in what DOSBox's nullmodem sends without transparent:1: FFh FFh is a data byte FFh,
// FFh and any other byte a message of its modem-control lines.
struct Protocol {
  std::string data;
  std::string messages;  // the control bytes, each after its FFh
};

Protocol read_protocol(const std::string& raw) {
  Protocol got;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\xff') {
      got.data += raw[i];
    } else if (i + 1 < raw.size()) {
      if (raw[++i] == '\xff') {
        got.data += '\xff';
      } else {
        got.messages += raw[i];
      }
    }
  }
  return got;
}

TEST(DosUartDriver, ComsendSendsOverALineThatRaisesNoDsrOrCts) {
  // FFh as a key too: the protocol doubles it, and it must come out once.
  const std::string keys = "3 wires\r\xff\xfe!\x1b";
  const std::string line = support::line_from_keys(keys);
  DosBox box;
  box.write_file("KEYS.TXT", keys);
  box.start(dos::Setup{step("SEND", "COMSEND.COM < KEYS.TXT"), "", false, Port::line_with_control});
  const Ended ended = box.wait_ended("SEND");
  EXPECT_EQ(ended.status, "0") << box.log();
  std::string raw;
  Protocol got;
  while (got.data.size() < line.size()) {
    const std::string more = support::read_count(box.line(), 1, milliseconds(5000));
    if (more.empty()) break;
    raw += more;
    got = read_protocol(raw);
  }
  EXPECT_EQ(hex(got.data), hex(line)) << "all that came: " << hex(raw);
}

// 8 KiB at the line's pace into COMRECV.COM > FILE while every write to a file takes 165 ms or
// more (a floppy's sector or two), as 180 bytes or more arrive: the driver keeps them; the BIOS,
// polled between the writes, loses them.
TEST(DosUartDriver, ComrecvIntoAFileOnASlowDiskLosesNothing) {
  std::string data;
  for (int i = 0; data.size() < 8192; ++i) {
    const char c = static_cast<char>(1 + i % 255);
    if (c != '\n' && c != '.') data += c;  // no LF: the file holds the bytes as they came
  }
  DosBox box;
  box.start(dos::Setup{"SLOWDISK.COM\n" + step("UART", "COMRECV.COM > UART.TXT") + "\nSET COMLINK_DRIVER=BIOS\n" +
                           step("BIOS", "COMRECV.COM > BIOS.TXT"),
                       "", true});
  for (const char* name : {"UART", "BIOS"}) {
    SCOPED_TRACE(name);
    ASSERT_NE(box.wait_started(name), "") << box.log();
    ASSERT_TRUE(dos::send_once_receiving(box, std::string(name) + ".TXT", '.', data, true)) << box.log();
    box.press({"Escape"});
    const Ended ended = box.wait_ended(name);
    ASSERT_EQ(ended.status, "0") << box.log();
    const std::string got = dos::between_fillers(support::read_file(box.drive_path(std::string(name) + ".TXT")), '.');
    RecordProperty(std::string(name) + "_arrived", static_cast<int>(got.size()));
    if (std::string(name) == "UART") {
      EXPECT_EQ(got.size(), data.size());
      EXPECT_EQ(support::first_difference(got, data), "");
      EXPECT_TRUE(ended.screen.empty()) << ended.screen.front();
    } else {
      EXPECT_LT(got.size(), data.size()) << "the BIOS lost nothing: the disk was not slow enough to show it";
    }
  }
}

}  // namespace

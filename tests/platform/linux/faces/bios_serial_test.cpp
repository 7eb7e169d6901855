// The register set's two views, and int86 over a pty standing in for COM1.
#include "platform/bios_serial.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "platform/linux/faces/regs_layout.h"  // the compile-time half of the layout proof
#include "tests/support/eventually.h"
#include "tests/support/pty_harness.h"

namespace {

TEST(Regs, ByteViewOverlaysTheFirstFourWordsLowByteFirst) {
  REGS r;
  std::memset(&r, 0, sizeof r);
  r.x.ax = 0x1234;
  r.x.bx = 0x5678;
  r.x.cx = 0x9ABC;
  r.x.dx = 0xDEF0;
  // Each word's low byte comes first, so ax = 0x1234 reads as al = 0x34, then ah = 0x12.
  const std::uint8_t expected[8] = {0x34, 0x12, 0x78, 0x56, 0xBC, 0x9A, 0xF0, 0xDE};
  const std::uint8_t got[8] = {r.h.al, r.h.ah, r.h.bl, r.h.bh, r.h.cl, r.h.ch, r.h.dl, r.h.dh};
  EXPECT_EQ(std::memcmp(expected, got, 8), 0);
  // The other direction: bytes written through h must show in the word, 0x03 high and 0xE3 low.
  r.h.ah = 0x03;
  r.h.al = 0xE3;
  EXPECT_EQ(r.x.ax, 0x03E3);
}

// One process, one COM1: these cases share the port, opened on the first call.
class Int86 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    line = new support::Pty;
    // Must be set before the first int86 call, which opens the port.
    setenv("COMLINK_COM1", line->path().c_str(), 1);
  }
  static void TearDownTestSuite() { delete line; }
  // dx picks the port, 0 being COM1. Both sets start zeroed, so a field int86 leaves alone reads
  // as 0.
  static REGS call(std::uint8_t ah, std::uint8_t al, std::uint16_t dx = 0, int intno = 0x14) {
    REGS in{};
    REGS out{};
    in.h.ah = ah;
    in.h.al = al;
    in.x.dx = dx;
    int86(intno, &in, &out);
    return out;
  }
  static support::Pty* line;
};
support::Pty* Int86::line = nullptr;

TEST_F(Int86, InitialiseSendStatusAndReceiveOverTheLine) {
  const REGS init = call(0x00, 0xE3);
  EXPECT_EQ(init.x.cflag, 0);
  EXPECT_EQ(init.h.al, 0) << "the modem status is not emulated: always 0";
  const termios t = line->settings();
  EXPECT_EQ(cfgetospeed(&t), B9600);
  EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));

  // Every byte value goes through, so a line that translated or swallowed control characters would
  // fail the comparison below.
  for (int b = 0; b < 256; ++b) call(0x01, static_cast<std::uint8_t>(b));
  const std::string got = support::read_count(line->master(), 256, std::chrono::milliseconds(2000));
  ASSERT_EQ(got.size(), 256U);
  for (int b = 0; b < 256; ++b) EXPECT_EQ(static_cast<unsigned char>(got[static_cast<std::size_t>(b)]), b);

  // Asked only after the master has taken all 256 bytes, so no output is still waiting.
  const REGS idle = call(0x03, 0);
  EXPECT_EQ(idle.h.ah, 0x60) << "idle: transmitter empty, nothing received, no error bits";
  EXPECT_EQ(idle.h.al, 0);
  support::write_all(line->master(), "Z");
  // Polled because the byte may take a moment to arrive; asking for status does not consume it, so
  // the receive below still gets 'Z'.
  EXPECT_TRUE(support::eventually([&] { return (call(0x03, 0).h.ah & 0x01) == 0x01; }, support::patience))
      << "no data ready";
  const REGS rx = call(0x02, 0);
  EXPECT_EQ(rx.h.al, 'Z');
  EXPECT_EQ(rx.h.ah & 0x80, 0);
  EXPECT_EQ(call(0x03, 0).h.ah & 0x01, 0);
}

TEST_F(Int86, ReceiveWithNothingThereTimesOut) {
  call(0x00, 0xE3);
  // Relies on the earlier case having taken its 'Z', as the port is shared.
  const REGS rx = call(0x02, 0);
  EXPECT_EQ(rx.h.ah & 0x80, 0x80);
}

TEST_F(Int86, UnknownInterruptFunctionOrPortSetsCarry) {
  // Function 03h is valid here; only the interrupt number is wrong.
  EXPECT_EQ(call(0x03, 0, 0, 0x10).x.cflag, 1);
  EXPECT_EQ(call(0x07, 0).x.cflag, 1);
  const REGS bad_port = call(0x03, 0, 9);
  EXPECT_EQ(bad_port.x.cflag, 1);
  EXPECT_EQ(bad_port.h.ah, 0x80);
}

}  // namespace

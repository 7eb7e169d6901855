// inic_ser_port and vysli against a scripted stand-in of the serial services: every call is
// recorded, and the status queries are answered from a script.
#include "serial/serial.h"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace {

struct Call {
  int intno;
  int ah;
  int al;
  int dx;
};

std::vector<Call> calls;
std::deque<std::uint8_t> statuses;  // line status answers to 03h; when empty, "transmitter empty"

}  // namespace

int int86(int intno, REGS* in, REGS* out) {
  const bool carries_al = in->h.ah == fn_init || in->h.ah == fn_send;  // al is not set for the others
  calls.push_back({intno, in->h.ah, carries_al ? in->h.al : -1, in->x.dx});
  out->x.ax = 0;
  if (in->h.ah == fn_stat) {
    out->h.ah = statuses.empty() ? 0x60 : statuses.front();
    if (!statuses.empty()) statuses.pop_front();
  }
  return out->x.ax;
}

namespace {

class Serial : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    statuses.clear();
  }
  std::vector<int> sent() const {
    std::vector<int> bytes;
    for (const Call& c : calls) {
      if (c.ah == fn_send) bytes.push_back(c.al);
    }
    return bytes;
  }
  int status_queries() const {
    int n = 0;
    for (const Call& c : calls) n += c.ah == fn_stat ? 1 : 0;
    return n;
  }
};

TEST_F(Serial, InitialisesPortZeroOnceWithTheParameterByte) {
  inic_ser_port();
  ASSERT_EQ(calls.size(), 1U);
  EXPECT_EQ(calls[0].intno, 0x14);
  EXPECT_EQ(calls[0].ah, 0x00);
  EXPECT_EQ(calls[0].al, 0xE3);
  EXPECT_EQ(calls[0].dx, 0);
  EXPECT_EQ(&inic_sport, &inic_ser_port);  // one routine under both names
}

TEST_F(Serial, SendsEveryByteUnchangedOnPortZeroAfterAStatusQuery) {
  for (int b = 0; b < 256; ++b) vysli(static_cast<signed char>(b));
  std::vector<int> expected(256);
  for (int b = 0; b < 256; ++b) expected[static_cast<std::size_t>(b)] = b;
  EXPECT_EQ(sent(), expected);
  ASSERT_EQ(calls.size(), 512U);
  for (std::size_t i = 0; i < calls.size(); i += 2) {
    EXPECT_EQ(calls[i].ah, fn_stat) << "the status is read before every send, even when already empty";
    EXPECT_EQ(calls[i].dx, 0);
    EXPECT_EQ(calls[i + 1].dx, 0);
  }
}

TEST_F(Serial, WaitsForTheShiftRegisterNotTheHoldingRegister) {
  statuses = {0x00, 0x20, 0x21, 0x9F, 0x40};  // bit 5 alone, or with others, keeps it waiting
  vysli('A');
  EXPECT_EQ(status_queries(), 5);
  EXPECT_EQ(calls.back().ah, fn_send);
  EXPECT_EQ(calls.back().al, 'A');
}

TEST_F(Serial, SecondSendWaitsUntilTheFirstHasLeft) {
  statuses = {0x40, 0x00, 0x00, 0x60};
  vysli('A');
  vysli('B');
  ASSERT_EQ(calls.size(), 6U);
  const int order[] = {fn_stat, fn_send, fn_stat, fn_stat, fn_stat, fn_send};
  for (std::size_t i = 0; i < calls.size(); ++i) EXPECT_EQ(calls[i].ah, order[i]) << "call " << i;
  EXPECT_EQ(sent(), (std::vector<int>{'A', 'B'}));
}

}  // namespace

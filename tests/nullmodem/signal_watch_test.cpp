// The signal watch blocks the signals of a fault too, so that one sent by another process ends
// the cable from its loop (the signal table in nullmodem_test.cpp); a real fault of the cable's
// own must still kill it by its signal.
#include "nullmodem/signal_watch.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdlib>

namespace {

void without_core_file() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
}

void write_to_a_page_without_access() {
  void* const page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page != MAP_FAILED) *static_cast<volatile char*>(page) = 1;
}

TEST(SignalWatchDeathTest, AFaultOfItsOwnStillKillsByItsSignal) {
  EXPECT_EXIT(
      {
        without_core_file();
        const nullmodem::SignalWatch watch;
        write_to_a_page_without_access();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EXIT(
      {
        without_core_file();
        const nullmodem::SignalWatch watch;
        std::abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
}

}  // namespace

// A set of inotify watches that follows a list of paths as the list changes, for the services that
// wait on names (the port waiter, an open port's name watch), which a PC's fixed COM1 never needed.
// Linux: one inotify descriptor, non-blocking; a path watched already keeps its watch (inotify
// gives it the same number), and those left off a new list are removed. Differs: at most 16
// watches; a path that can't be watched (gone, or inotify's limit reached) is left out.
//
//   WatchSet::open()            makes the descriptor, once -> 0, or the errno of the failure
//   WatchSet::descriptor()      -> what to poll for POLLIN; -1 before open()
//   WatchSet::begin()           a new list of paths follows; returns nothing
//   WatchSet::add(path, events) path watched for events as part of the new list; returns nothing
//   WatchSet::end()             the watches left off the new list removed -> how many are kept
//   WatchSet::take_events(mask) reads everything queued -> true if an event was in mask, or the
//                               queue overflowed (the removed watches' IN_IGNORED is passed over)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/linux/process/descriptor.h"

namespace platform {

class WatchSet {
 public:
  WatchSet() = default;
  ~WatchSet() = default;
  WatchSet(const WatchSet&) = delete;
  WatchSet& operator=(const WatchSet&) = delete;

  int open();
  int descriptor() const { return fd_.get(); }
  void begin() { kept_count_ = 0; }
  void add(const char* path, std::uint32_t events);
  std::size_t end();
  bool take_events(std::uint32_t mask);

 private:
  static constexpr std::size_t most = 16;
  Descriptor fd_;
  std::array<int, most> watches_{};
  std::size_t count_ = 0;
  std::array<int, most> kept_{};
  std::size_t kept_count_ = 0;
};

}  // namespace platform

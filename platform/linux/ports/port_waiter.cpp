#include "platform/linux/ports/port_waiter.h"

#include <sys/epoll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

using Clock = MonotonicClock;

constexpr auto first_step = std::chrono::milliseconds(250);
constexpr auto last_step = std::chrono::milliseconds(5000);
constexpr auto soon = std::chrono::milliseconds(100);

// What in a folder may make a name open again: an entry made, moved in or changed (its mode, as
// udev sets it), and the folder itself going (a folder made again is found through its parent).
constexpr std::uint32_t name_events =
    IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// The folder itself if it is there, else the nearest folder above it that is.
void nearest_present(Path& folder) {
  struct stat info {};
  while (stat(folder.data(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    if (std::strcmp(folder.data(), "/") == 0 || std::strcmp(folder.data(), ".") == 0) return;
    to_folder(folder);
  }
}

void add_once(const Path& folder, Path* out, std::size_t most, std::size_t& count) {
  for (std::size_t i = 0; i < count; ++i) {
    if (std::strcmp(out[i].data(), folder.data()) == 0) return;
  }
  if (count < most) out[count++] = folder;
}

// A small generator for the jitter: no two programs waiting for one server try in step.
double next_jitter() {
  static unsigned long state = 0;
  if (state == 0)
    state = static_cast<unsigned long>(getpid()) * 2654435761UL +
            static_cast<unsigned long>(Clock::now().time_since_epoch().count());
  state = state * 6364136223846793005UL + 1442695040888963407UL;
  return static_cast<double>((state >> 33) % 2001) / 1000.0 - 1.0;
}

}  // namespace

std::chrono::milliseconds backoff_step(int step, double jitter) {
  auto length = first_step;
  for (int i = 0; i < step && length < last_step; ++i) length *= 2;
  length = std::min(length, last_step);
  const auto spread = std::chrono::milliseconds(static_cast<long>(static_cast<double>(length.count()) * 0.1 * jitter));
  return length + spread;
}

std::size_t folders_to_watch(const char* name, Path* out, std::size_t most) {
  std::size_t count = 0;
  for (LinkWalk walk(name); walk.at_name(); walk.follow()) {
    Path present = walk.folder();
    nearest_present(present);
    add_once(present, out, most, count);
  }
  return count;
}

PortWaiter::~PortWaiter() {
  for (const int fd : {epoll_, clock_}) {
    if (fd >= 0) close(fd);
  }
}

int PortWaiter::make() {
  if (epoll_ >= 0) return 0;
  epoll_ = epoll_create1(EPOLL_CLOEXEC);
  clock_ = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (epoll_ < 0 || clock_ < 0) return errno;
  if (const int err = names_.open(); err != 0) return err;
  for (const int fd : {names_.descriptor(), clock_}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    if (epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &event) != 0) return errno;
  }
  return 0;
}

int PortWaiter::start(const char* name) {
  if (const int err = make(); err != 0) return err;
  name_ = name;
  step_ = 0;
  has_limit_ = false;
  has_try_ = false;
  watch_names();
  arm();
  return 0;
}

// The watches follow the names: after every change, the folders are worked out again.
void PortWaiter::watch_names() {
  names_.begin();
  if (name_ != nullptr) {
    std::array<Path, most_watches> folders;  // whole paths, each up to PATH_MAX
    const std::size_t count = folders_to_watch(name_, folders.data(), folders.size());
    for (std::size_t i = 0; i < count; ++i) names_.add(folders[i].data(), name_events);
  }
  const std::size_t watched = names_.end();
  // No folder could be watched (inotify's limit reached): the name is tried on the clock instead.
  if (name_ != nullptr && watched == 0 && !has_try_) {
    has_try_ = true;
    next_try_ = Clock::now() + last_step;
  }
}

void PortWaiter::set_limit(Clock::time_point limit) {
  has_limit_ = true;
  limit_ = limit;
  arm();
}

void PortWaiter::try_soon(bool backoff) {
  has_try_ = true;
  next_try_ = Clock::now() + (backoff ? backoff_step(step_++, next_jitter()) : soon);
  arm();
}

void PortWaiter::wake_at(Clock::time_point when) {
  has_try_ = true;
  next_try_ = when;
  arm();
}

// The clock set for the earlier of the next try and the limit; stopped when there is neither.
void PortWaiter::arm() {
  itimerspec when{};
  if (has_try_ || has_limit_) {
    Clock::time_point at = has_try_ ? next_try_ : limit_;
    if (has_try_ && has_limit_) at = std::min(next_try_, limit_);
    const auto since = at.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    when.it_value.tv_sec = seconds.count();
    when.it_value.tv_nsec = static_cast<long>(std::chrono::nanoseconds(since - seconds).count());
    if (when.it_value.tv_sec == 0 && when.it_value.tv_nsec == 0) when.it_value.tv_nsec = 1;
  }
  timerfd_settime(clock_, TFD_TIMER_ABSTIME, &when, nullptr);
}

Woke PortWaiter::took() {
  const bool changed = names_.take_events(name_events);
  std::uint64_t expirations = 0;
  while (read(clock_, &expirations, sizeof expirations) > 0) {
  }
  const auto now = Clock::now();
  if (has_limit_ && now >= limit_) return Woke::out_of_time;
  const bool due = has_try_ && now >= next_try_;
  if (due) has_try_ = false;
  if (changed || due) watch_names();
  arm();
  return changed || due ? Woke::try_again : Woke::nothing;
}

void PortWaiter::stop() {
  name_ = nullptr;
  watch_names();
  names_.take_events(0);  // the removed watches' IN_IGNORED
  step_ = 0;
  has_limit_ = false;
  has_try_ = false;
  arm();
}

}  // namespace platform

// What keeps other dial-out programs off a port, which a DOS program never had to: a UUCP lock file.
// Linux: LCK..NAME in the lock folder (/run/lock), NAME the device's own base name after links,
// holding the owner's pid as ten right-aligned ASCII digits and a newline, as minicom, picocom and
// the other dial-out programs take it; a file is stale only when its process no longer exists.
// Differs: anything at the file's path that is not a regular file (a FIFO, a socket, a device, a
// folder, a link) is refused without being read or waited on.
//
//   default_lock_folder             the folder every dial-out program uses
//   LockPath                        a lock file's path, NUL-terminated; empty: no lock file
//   lock_path_for(device, folder)   the lock file's path for the device at path device -> empty
//                                   if the name can't be found or does not fit
//   inspect_lock(path)              -> what is at path, never blocking: absent, ours (taken), held
//                                   by a living process, stale, naming no process, unreadable, or
//                                   not a regular file (with what it is)
//   take_lock(path)                 -> taken once the file names this process (a stale one
//                                   replaced); not_made if it can't be made (no lock folder, not
//                                   ours to write); otherwise what keeps it from us, as inspect_lock
//   release_lock(path)              removes the file; async-signal-safe; returns nothing
#pragma once

#include <sys/types.h>

#include <array>
#include <cstddef>

namespace platform {

inline constexpr const char* default_lock_folder = "/run/lock";

inline constexpr std::size_t lock_path_capacity = 512;
using LockPath = std::array<char, lock_path_capacity>;

enum class LockState {
  absent,      // no file
  taken,       // the file names this process
  held,        // it names a process that exists (kill answers, or says EPERM): owner
  stale,       // it names a process that no longer exists: owner
  no_pid,      // it names no pid (empty, or not written yet): held, as minicom counts it
  unreadable,  // it can't be read (another user's, mode 600): held, for all we know
  not_a_file,  // something other than a regular file is there: what
  not_made,    // take_lock only: the file can't be made, and the port goes on without one
};

struct LockFinding {
  LockState state = LockState::absent;
  pid_t owner = 0;             // held, stale, taken
  const char* what = nullptr;  // not_a_file: "a FIFO", "a folder", ...
};

LockPath lock_path_for(const char* device, const char* folder);
LockFinding inspect_lock(const char* path);
LockFinding take_lock(const char* path);
void release_lock(const char* path) noexcept;

}  // namespace platform

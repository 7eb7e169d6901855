#include "platform/linux/process/runtime.h"

#include <array>
#include <cstdlib>

namespace platform {
namespace {

// Fixed tables, so the undos can be run from a signal handler. Each service registers once, so a
// table that fills up is a fault in the program.
template <typename T, std::size_t N>
struct Table {
  std::array<T, N> entries{};
  std::size_t count = 0;
  void add(T entry) {
    if (count == N) std::abort();
    entries[count++] = entry;
  }
};

Table<Action, 4> undos;
Table<Action, 4> redos;
Table<Action, 4> releases;
Table<Action, 4> checks;
std::array<Table<Action, 4>, phase_count> write_outs;
std::array<Table<Action, 4>, phase_count> end_actions;
Table<Action, 4> before_waits;
Table<Limit, 4> wait_limits;
Table<Question, 4> mid_line_questions;
Table<WaitSource*, 8> wait_sources;
WriteWatch* the_write_watch = nullptr;

void run_all(const Table<Action, 4>& table) noexcept {
  for (std::size_t i = 0; i < table.count; ++i) table.entries[i]();
}

void run_phases(const std::array<Table<Action, 4>, phase_count>& phases) noexcept {
  for (const Table<Action, 4>& phase : phases) run_all(phase);
}

void at_exit() { end_all(); }

// The program's own end runs through the runtime, so its order is the one named in Phase, not
// the reverse of the order in which the services happened to register with atexit.
void end_through_the_runtime() {
  static const bool registered = std::atexit(at_exit) == 0;
  static_cast<void>(registered);
}

Table<Action, 4>& phase_table(std::array<Table<Action, 4>, phase_count>& phases, Phase phase) {
  return phases[static_cast<std::size_t>(phase)];
}

}  // namespace

void register_undo(Action undo, Action redo) {
  end_through_the_runtime();
  undos.add(undo);
  if (redo != nullptr) redos.add(redo);
}

void register_release(Action release, Action check) {
  end_through_the_runtime();
  releases.add(release);
  if (check != nullptr) checks.add(check);
}

void register_write_out(Phase phase, Action write) { phase_table(write_outs, phase).add(write); }

void register_at_end(Phase phase, Action action) {
  end_through_the_runtime();
  phase_table(end_actions, phase).add(action);
}
void register_before_wait(Action write) { before_waits.add(write); }
void register_wait_limit(Limit limit) { wait_limits.add(limit); }
void register_mid_line(Question ask) { mid_line_questions.add(ask); }
void register_wait_source(WaitSource& source) { wait_sources.add(&source); }

void register_write_watch(WriteWatch& watch) {
  if (the_write_watch != nullptr) std::abort();  // one keyboard
  the_write_watch = &watch;
}

void undo_all() noexcept {
  run_all(undos);
  run_all(releases);
}

void undo_for_stop() noexcept { run_all(undos); }

void redo_all() noexcept {
  run_all(redos);
  run_all(checks);
}

void write_out_all() noexcept { run_phases(write_outs); }

void end_all() noexcept {
  run_phases(end_actions);
  undo_all();
}

void before_wait_all() noexcept {
  for (std::size_t i = 0; i < before_waits.count; ++i) before_waits.entries[i]();
}

long wait_limit_us() noexcept {
  long shortest = -1;
  for (std::size_t i = 0; i < wait_limits.count; ++i) {
    const long limit = wait_limits.entries[i]();
    if (limit >= 0 && (shortest < 0 || limit < shortest)) shortest = limit;
  }
  return shortest;
}

bool screen_mid_line() noexcept {
  for (std::size_t i = 0; i < mid_line_questions.count; ++i) {
    if (mid_line_questions.entries[i]()) return true;
  }
  return false;
}

std::size_t wait_source_count() { return wait_sources.count; }
WaitSource& wait_source(std::size_t index) { return *wait_sources.entries[index]; }
WriteWatch* write_watch() { return the_write_watch; }

}  // namespace platform

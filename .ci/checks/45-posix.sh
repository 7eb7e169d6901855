#!/usr/bin/env bash
# The portable POSIX path: built with COMLINK_LINUX_IOCTLS=OFF (the "posix" preset, in
# ./build-posix), so no TIOCSERGETLSR or TIOCGICOUNT is compiled in and the port learns that the
# transmitter is empty from the output queue alone, as on other systems; the same tests must pass.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
# The tests mostly wait (on a program, a pty, a server), so more of them run at once than there
# are processors, at least the 8 of the default preset: on 2 processors, 2 at a time took twice as long.
test_jobs=$((jobs > 8 ? jobs : 8))
build=build-posix

cmake --preset posix >/dev/null
cmake --build --preset posix -j "$jobs"

# The switch must really have taken the Linux-only file out.
if ! grep -q 'uart_report_posix\.cpp' "$build/build.ninja" || grep -q 'uart_report_linux\.cpp' "$build/build.ninja"; then
  echo "45-posix: the build still uses uart_report_linux.cpp" >&2
  exit 1
fi

junit=()  # the results for ./check's table
[ -z "${COMLINK_CHECK_RESULTS:-}" ] || junit=(--output-junit "$COMLINK_CHECK_RESULTS/45-posix.xml")
ctest --preset posix -j "$test_jobs" "${junit[@]}"
echo "45-posix: the tests passed without the Linux-only ioctls"

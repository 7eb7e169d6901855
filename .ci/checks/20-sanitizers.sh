#!/usr/bin/env bash
# The whole test suite once more, built with clang++ under AddressSanitizer and
# UndefinedBehaviorSanitizer (the "asan" preset, in ./build-asan): -fno-sanitize-recover=all, and
# the first report stops the program with status 86 (halt_on_error), leaks included.
#
# Reports from comsend and comrecv, which the tests start on ptys, go to files as well as ending
# the program: a test that only looks at the screen or the line would not see one, so any report
# file fails the check here, and is shown.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
# The tests mostly wait (on a program, a pty, a server), so more of them run at once than there
# are processors, at least the 8 of the default preset: on 2 processors, 2 at a time took twice as long.
test_jobs=$((jobs > 8 ? jobs : 8))
logs=$PWD/build-asan/sanitizer-reports

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"

rm -rf "$logs"
mkdir -p "$logs"
# Appended to the preset's options (halt_on_error, exitcode=86, ...); the report files are named
# report.<pid>.
export ASAN_OPTIONS="log_path=$logs/report"
export UBSAN_OPTIONS="log_path=$logs/report"

status=0
junit=()  # the results for ./check's table
[ -z "${COMLINK_CHECK_RESULTS:-}" ] || junit=(--output-junit "$COMLINK_CHECK_RESULTS/20-sanitizers.xml")
ctest --preset asan -j "$test_jobs" "${junit[@]}" || status=$?

shopt -s nullglob
reports=("$logs"/report*)
if [ ${#reports[@]} -gt 0 ]; then
  echo "20-sanitizers: ${#reports[@]} sanitizer report(s):" >&2
  for r in "${reports[@]}"; do
    echo "--- $r" >&2
    cat "$r" >&2
  done
  status=1
fi
[ $status -eq 0 ] && echo "20-sanitizers: the test suite passed under ASan and UBSan, no reports"
exit $status

#!/usr/bin/env bash
# The README's benchmark commands, run once each with few samples so they can't go stale.
# Only that they run and measure counts here (exit 0 or 1); the figures themselves are for a
# quiet machine, not for CI (exit 2 means a benchmark could not measure at all).
set -uo pipefail
cd "$(dirname "$0")/../.."

cmake --workflow --preset release >/dev/null || exit 1

for bench in "bench/receiver.py build-release --runs 1 --samples 300" "bench/nullmodem.py build-release --runs 1"; do
  echo "-- python3 $bench"
  python3 $bench
  status=$?
  if [ "$status" -gt 1 ]; then
    echo "benchmark could not measure: python3 $bench (status $status)"
    exit 1
  fi
done

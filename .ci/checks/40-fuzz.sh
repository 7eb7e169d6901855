#!/usr/bin/env bash
# Fuzzes the key decoder, the line parameter byte and the screen renderer: the libFuzzer targets
# of fuzz/ built with clang++ under ASan and UBSan (the "fuzz" preset, in ./build-fuzz), each run
# for COMLINK_FUZZ_SECONDS from a copy of its seed corpus in fuzz/corpus/, as many at once as
# there are processors. Unset, the seconds are 60 when every target has a processor of its own,
# and fewer as the targets share them, so the fuzzing takes about a minute on any machine. A crash, a sanitizer report or a broken rule fails the check; the input
# that did it is kept in build-fuzz/artifacts/ and shown in base64.
# Run one again with: build-fuzz/fuzz/fuzz_<target> build-fuzz/artifacts/<target>-crash-...
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc)
build=build-fuzz
targets=(key_decoder line_settings screen telnet)
at_once=$((jobs < ${#targets[@]} ? jobs : ${#targets[@]}))
seconds=${COMLINK_FUZZ_SECONDS:-$((60 * at_once / ${#targets[@]}))}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$jobs"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
artifacts=$PWD/$build/artifacts
logs=$PWD/$build/logs
mkdir -p "$artifacts" "$logs"

run() {
  local target=$1
  mkdir -p "$work/$target"
  cp fuzz/corpus/"$target"/* "$work/$target"/
  "$build/fuzz/fuzz_$target" "$work/$target" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$target-" >"$logs/$target.log" 2>&1
}

declare -A pid_of
failed=0
for target in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run "$target" &
  pid_of[$target]=$!
done
for target in "${targets[@]}"; do
  if ! wait "${pid_of[$target]}"; then
    echo "40-fuzz: fuzz_$target failed:" >&2
    grep -E -A3 '^(key decoder|line settings|screen): |ERROR|SUMMARY|runtime error' "$logs/$target.log" | head -40 >&2 || true
    grep -E 'Test unit written|^Base64' "$logs/$target.log" >&2 || true
    failed=1
    continue
  fi
  done_line=$(grep -E '^#[0-9]+[[:space:]]+DONE' "$logs/$target.log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec:[[:space:]]*//p' "$logs/$target.log")
  echo "40-fuzz: fuzz_$target ${seconds} s, ${rate} exec/s, corpus $(find "$work/$target" -type f | wc -l) files: $done_line"
done
exit $failed

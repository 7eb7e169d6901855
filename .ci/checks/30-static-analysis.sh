#!/usr/bin/env bash
# Static analysis of the project's own sources: clang-tidy (checks in .clang-tidy and the folders'
# own .clang-tidy files) and cppcheck (suppressions in .cppcheck-suppressions, each with its reason),
# both from the compile commands of the "tidy" preset (./build-tidy, configured only, nothing built).
#
# Every finding fails the check, except the ones listed in .ci/checks/static-analysis-known.txt:
# findings in code whose fix is known and waiting to be applied. A listed finding that no longer
# occurs is named, so its line can go.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
jobs=$(nproc)
build=build-tidy
known=.ci/checks/static-analysis-known.txt
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cmake --preset tidy >"$out/configure.log" 2>&1 || { cat "$out/configure.log"; exit 1; }

# Each source once (the fuzz targets compile some platform sources a second time), plus the
# portable stand-in that the default configuration leaves out.
python3 - "$build/compile_commands.json" "$root" >"$out/files" <<'EOF'
import json, os, sys
db, root = sys.argv[1], sys.argv[2]
files = {os.path.normpath(e["file"]) for e in json.load(open(db))}
files.add(os.path.join(root, "platform", "linux", "ports", "uart_report_posix.cpp"))
print("\n".join(sorted(f for f in files if f.startswith(root + "/") and os.path.exists(f))))
EOF

escaped_root=$(printf '%s' "$root" | sed 's/[].[^$*+?(){}|#\\]/\\&/g')
echo "clang-tidy: $(wc -l <"$out/files") files"
if ! xargs -a "$out/files" -P "$jobs" -n 1 clang-tidy -p "$build" --quiet \
       --header-filter="^$escaped_root/[a-z]+/" >"$out/tidy.txt" 2>"$out/tidy.err"; then
  echo "clang-tidy could not analyse every file:"
  cat "$out/tidy.txt" "$out/tidy.err"
  exit 1
fi

echo "cppcheck"
cppcheck --project="$build/compile_commands.json" --std=c++17 --library=posix --library=googletest \
  --enable=warning,style,performance,portability --suppressions-list=.cppcheck-suppressions \
  --inline-suppr -j "$jobs" --quiet --template='{file}:{line}:{column}: {severity}: {message} [{id}]' \
  2>"$out/cppcheck.txt" || { cat "$out/cppcheck.txt"; exit 1; }

# One key per finding: tool, file relative to the root, check.
findings() {
  sed -En "s#^($escaped_root/)?([^:]+):[0-9]+:[0-9]+: (warning|error|style|performance|portability|information): .* \\[([^]]+)\\]\$#$1 \\2 \\4#p" "$2"
}
{ findings tidy "$out/tidy.txt"; findings cppcheck "$out/cppcheck.txt"; } | sort -u >"$out/found"
{ grep -v -e '^#' -e '^[[:space:]]*$' "$known" || true; } | sed 's/[[:space:]]*#.*//' | sort -u >"$out/known"

status=0
if new=$(comm -23 "$out/found" "$out/known") && [ -n "$new" ]; then
  echo "new findings (fix them, or suppress noise in .clang-tidy / .cppcheck-suppressions with the reason):"
  while read -r tool file check; do
    { grep -h -F "$file:" "$out/tidy.txt" "$out/cppcheck.txt" || true; } | { grep -F "[$check]" || true; } | sort -u
  done <<<"$new"
  status=1
fi
if gone=$(comm -13 "$out/found" "$out/known") && [ -n "$gone" ]; then
  echo "fixed, so these lines can go from $known:"
  echo "$gone"
fi
if waiting=$(comm -12 "$out/found" "$out/known") && [ -n "$waiting" ]; then
  echo "known findings awaiting their fix (in $known):"
  echo "$waiting"
fi
[ $status -eq 0 ] && echo "clang-tidy and cppcheck: clean"
exit $status

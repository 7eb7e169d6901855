#!/usr/bin/env bash
# The DOS build on its own: the "dos" preset (in ./build-dos) makes COMSEND.COM and COMRECV.COM
# from the program sources as they stand, which hold no conditional code for either target;
# clang-tidy and cppcheck check platform/dos/ with the DOS build's own flags (the tidy preset sees
# only the host's). The programs themselves are tested in DOSBox by the test suite (tests/dos/).
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=build-dos

cmake --preset dos -DCMAKE_EXPORT_COMPILE_COMMANDS=ON >/dev/null
cmake --build --preset dos -j "$(nproc)"

status=0
if grep -n -E '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif)\b' serial/* sender/* receiver/*; then
  echo "25-dos: the program sources above choose by target; they must build unchanged for both" >&2
  status=1
fi

escaped_root=$(printf '%s' "$root" | sed 's/[].[^$*+?(){}|#\\]/\\&/g')
if ! findings=$(clang-tidy -p "$build" --quiet --header-filter="^$escaped_root/platform/" platform/dos/*.cpp 2>/dev/null) ||
   grep -q -E '(warning|error):' <<<"$findings"; then
  echo "$findings"
  echo "25-dos: clang-tidy has findings in platform/dos/" >&2
  status=1
fi

# cppcheck takes the command tail in the PSP, which DOS fills before the start, for the zeros of a
# constant with no initialiser, and so the tail's length for 0 (knownConditionTrueFalse).
if ! cppcheck --project="$build/compile_commands.json" --std=c++17 --enable=warning,style,performance,portability \
       --suppressions-list=.cppcheck-suppressions --suppress=knownConditionTrueFalse:platform/dos/start.cpp \
       --inline-suppr --quiet --error-exitcode=1 \
       --template='{file}:{line}:{column}: {severity}: {message} [{id}]'; then
  echo "25-dos: cppcheck has findings in the DOS build" >&2
  status=1
fi

for program in COMSEND COMRECV; do
  echo "25-dos: $program.COM, $(stat -c %s "$build/$program.COM") bytes"
done
exit $status

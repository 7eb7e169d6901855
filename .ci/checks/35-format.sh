#!/usr/bin/env bash
# Every C++ file in git is laid out as .clang-format says (Google's style, 120 columns).
# To fix: clang-format -i $(git ls-files '*.cpp' '*.h')
set -euo pipefail
cd "$(dirname "$0")/../.."
mapfile -t files < <(git ls-files '*.cpp' '*.h')
if ! clang-format --dry-run -Werror "${files[@]}"; then
  echo "35-format: the files above are not formatted; run clang-format -i on them" >&2
  exit 1
fi
echo "35-format: ${#files[@]} files formatted"

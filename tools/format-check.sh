#!/usr/bin/env bash
# Checks that every tracked C++ source and header is formatted as
# .clang-format says (clang-format --dry-run -Werror); changes nothing. Exit 0
# when all are, 1 with the differences on stderr when one is not.
# To format a file: clang-format -i FILE.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

command -v clang-format >/dev/null || {
  echo "format-check.sh: clang-format is missing (tools/setup.sh installs it)" >&2
  exit 1
}

status=0
git ls-files -z -- '*.cpp' '*.h' | xargs -0 -r clang-format --dry-run -Werror || status=1
if [ "$status" -ne 0 ]; then
  echo "format-check.sh: the files above are not formatted (clang-format -i FILE)" >&2
fi
exit "$status"

#!/usr/bin/env bash
# The template of rq604ctl's texts: every rqcore::Tr("...") of the given
# source folders (relative to the source root), sorted, without line numbers
# (so that the template changes only with the texts).
#
#   po/extract.sh SOURCE_ROOT OUTPUT.pot DIR...
set -euo pipefail
root=$1
out=$2
shift 2
cd "$root"
mapfile -t files < <(for d in "$@"; do find "$d" -name '*.cpp' -o -name '*.h'; done | LC_ALL=C sort)
xgettext --from-code=UTF-8 --language=C++ --keyword --keyword=Tr --flag=Tr:1:no-c-format --sort-output --add-location=file --no-wrap \
  --package-name=rq604ctl --msgid-bugs-address=rq604@example.org --output="$out" "${files[@]}"

#!/usr/bin/env bash
# Fails when a text of the sources (rqcore::Tr) has no translation in a
# catalog, when a translation is fuzzy, or when a translation fills in other
# %1..%9 than its English text.
#
#   po/check.sh SOURCE_ROOT LANG... -- DIR...
set -euo pipefail
root=$1
shift
langs=()
while [ "$1" != -- ]; do
  langs+=("$1")
  shift
done
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
bash "$root/po/extract.sh" "$root" "$tmp/rq604ctl.pot" "$@"
rc=0
for lang in "${langs[@]}"; do
  po=$root/po/$lang.po
  if ! msgcmp "$po" "$tmp/rq604ctl.pot" 2>"$tmp/msgcmp"; then
    echo "po/$lang.po lacks the translations of these texts of the sources:"
    # msgcmp names the line of the entry (in the catalog or the template).
    sed -n 's/^\(.*\):\([0-9]*\): this message is \(untranslated\|used but not defined.*\)$/\1 \2/p' "$tmp/msgcmp" |
      while read -r file line; do sed -n "$((line - 1))p" "$file"; done | head -60
    rc=1
  fi
  # Each entry on one line (--no-wrap), then the placeholders compared.
  msgcat --no-wrap "$po" -o "$tmp/$lang.po"
  if ! awk '
    function marks(s,   out, i) {
      out = ""
      for (i = 1; i <= 9; i++) if (index(s, "%" i)) out = out i
      return out
    }
    /^msgid "/ { id = substr($0, 7); next }
    /^msgstr "/ {
      str = substr($0, 8)
      if (id != "\"\"" && str != "\"\"" && marks(id) != marks(str)) {
        print "po/'"$lang"'.po: other %N than the English text: " id " -> " str
        bad = 1
      }
    }
    END { exit bad }' "$tmp/$lang.po"; then
    rc=1
  fi
done
exit $rc

#!/usr/bin/env bash
# Each driver library NAME.DLL in the folder exports exactly NAME_Version,
# _Init, _SetConfig, _GetConfig, _Send, _Done and _Error, and nothing else.
# Usage: check_exports.sh OBJDUMP BIN_FOLDER
set -euo pipefail
objdump=$1
bin=$2
status=0
for name in DSER380 DKX380 DKX3380 DVX3380 DRQ3380 DMSER380 DKX3384E; do
  dll=$bin/$name.DLL
  if [ ! -f "$dll" ]; then
    echo "$name.DLL: missing"
    status=1
    continue
  fi
  expected=$(printf '%s\n' Done Error GetConfig Init Send SetConfig Version | sed "s/^/${name}_/")
  got=$("$objdump" -p "$dll" | sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | sed -n 's/^\s*\[ *[0-9]*\] //p' | sort)
  if [ "$got" != "$expected" ]; then
    echo "$name.DLL exports:"
    echo "$got"
    status=1
  else
    echo "$name.DLL: the seven entry points"
  fi
done
exit $status

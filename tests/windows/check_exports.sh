#!/usr/bin/env bash
# Each driver library NAME.DLL in the folder exports exactly NAME_Version,
# _Init, _SetConfig, _GetConfig, _Send, _Done and _Error, and nothing else.
# Usage: check_exports.sh OBJDUMP BIN_FOLDER NAME... (the driver names,
# RQ_DRIVER_NAMES of abi/CMakeLists.txt)
set -euo pipefail
objdump=$1
bin=$2
shift 2
[ $# -gt 0 ] || { echo "check_exports.sh: no driver names given" >&2; exit 2; }
status=0
for name in "$@"; do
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

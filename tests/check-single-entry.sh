#!/bin/sh
# SPDX-License-Identifier: MIT
# tests/check-single-entry.sh PATTERN ENTRY OBJECT...
# (ENTRY is the function's plain name; its mangled form contains it.)
# The object among OBJECT... whose path matches PATTERN (a file built for
# newer processors than the rest of the library) defines no name the
# linker could share with other files but ENTRY: an inline or template
# function emitted there with external linkage could be the copy the
# linker keeps for the whole library, and run instructions an older
# processor lacks.
set -eu
pattern=$1 entry=$2
shift 2
found=0
for object in "$@"; do
  case $object in
  *$pattern*) ;;
  *) continue ;;
  esac
  found=1
  # Type information (_ZTI, _ZTS) is data, not code: clang's function-type
  # check under UndefinedBehaviorSanitizer emits it for the entry's type.
  names=$(nm --defined-only "$object" | awk '$2 ~ /^[A-Zuvw]$/ && $3 !~ /^_ZT[IS]/ { print $3 }')
  extra=$(printf '%s\n' "$names" | grep -v -e "$entry" -e '^$' || true)
  if [ -n "$extra" ]; then
    echo "$object defines more than $entry:"
    printf '%s\n' "$extra" | c++filt
    exit 1
  fi
  if ! printf '%s\n' "$names" | grep -q -e "$entry"; then
    echo "$object does not define $entry"
    exit 1
  fi
done
if [ $found = 0 ]; then
  echo "no object matches $pattern"
  exit 1
fi
echo "only $entry is defined for the linker"

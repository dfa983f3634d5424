#!/bin/sh
# SPDX-License-Identifier: MIT
# tests/check-static.sh ARCHIVE FULL_ARCHIVE EXPORT_LIST PROGRAM_C CC
# The static library ARCHIVE defines exactly the names of the export list
# as global symbols, and a C program linked with it alone works even when
# it defines, for itself, every other global name of the library's objects
# (FULL_ARCHIVE, the tests' archive of them): none of those can clash.
set -eu
archive=$1 full=$2 list=$3 program=$4 cc=$5
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

globals() { nm -g --defined-only "$1" | awk 'NF == 3 { print $3 }' | sort -u; }
globals "$archive" > "$tmp/global"
sort -u "$list" > "$tmp/listed"
status=0
extra=$(comm -23 "$tmp/global" "$tmp/listed")
if [ -n "$extra" ]; then echo "global in $archive but not in the export list:"; echo "$extra"; status=1; fi
missing=$(comm -13 "$tmp/global" "$tmp/listed")
if [ -n "$missing" ]; then echo "in the export list but not defined in $archive:"; echo "$missing"; status=1; fi
echo "$(wc -l < "$tmp/global") global names in the static library, $(wc -l < "$tmp/listed") listed"
[ $status = 0 ] || exit 1

# The program's own definitions of the library's internal names.
globals "$full" | comm -23 - "$tmp/listed" | grep -E '^[A-Za-z_][A-Za-z0-9_]*$' |
  awk '{ print "char " $1 "[1];" }' > "$tmp/clash.c"
echo "the program defines $(wc -l < "$tmp/clash.c") internal names of the library for itself"
include=$(cd "$(dirname "$0")/../include" && pwd)
"$cc" -c -w "$tmp/clash.c" -o "$tmp/clash.o"
"$cc" -std=gnu99 -Wall -I"$include" "$program" "$tmp/clash.o" -o "$tmp/program" "$archive" -lpthread -ldl
if nm -D "$tmp/program" 2>/dev/null | grep -q ' z_'; then
  echo "the program takes zcore names from a shared object instead of the archive" >&2
  exit 1
fi
(cd "$tmp" && timeout 60 ./program < /dev/null > "$tmp/program.log" 2>&1) ||
  { cat "$tmp/program.log"; echo "the program linked with the static library failed" >&2; exit 1; }
echo "a C program linked with the static library alone works"

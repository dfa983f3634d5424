#!/bin/sh
# SPDX-License-Identifier: MIT
# tests/check-exports.sh LIB EXPORT_LIST INCLUDE_DIR
# The shared library exports only names of the export list, and exactly the
# functions that the public headers declare with Z_API.
set -eu
lib=$1 list=$2 include=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWiV]$/ || $2 == "D" || $2 == "B" { print $3 }' | sed 's/@.*//' | sort -u > "$tmp/exported"
sort -u "$list" > "$tmp/listed"
grep -hv "^[[:space:]]*#" "$include"/zcore/*.h | tr '\n' ' ' | grep -o 'Z_API[^;(]*(' | sed 's/[[:space:]]*($//; s/.*[[:space:]*]//' | sort -u > "$tmp/declared"

status=0
extra=$(comm -23 "$tmp/exported" "$tmp/listed")
if [ -n "$extra" ]; then echo "exported but not in the export list:"; echo "$extra"; status=1; fi
undeclared=$(comm -23 "$tmp/declared" "$tmp/listed")
if [ -n "$undeclared" ]; then echo "declared with Z_API but not in the export list:"; echo "$undeclared"; status=1; fi
missing=$(comm -23 "$tmp/declared" "$tmp/exported")
if [ -n "$missing" ]; then echo "declared in a header but not exported:"; echo "$missing"; status=1; fi
hidden=$(comm -13 "$tmp/declared" "$tmp/exported")
if [ -n "$hidden" ]; then echo "exported but declared in no header:"; echo "$hidden"; status=1; fi
echo "$(wc -l < "$tmp/exported") names exported, $(wc -l < "$tmp/listed") listed"
exit $status

#!/bin/sh
# SPDX-License-Identifier: MIT
# tests/check-headers.sh INCLUDE_DIR CC CXX
# Every public header compiles on its own as C99 and as C++, warning-free.
set -eu
include=$1 cc=$2 cxx=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
status=0
for header in "$include"/zcore/*.h; do
  name=$(basename "$header")
  printf '#include <zcore/%s>\n#include <zcore/%s>\nint main(void) { return 0; }\n' "$name" "$name" > "$tmp/t.c"
  cp "$tmp/t.c" "$tmp/t.cpp"
  "$cc" -std=c99 -pedantic-errors -Wall -Wextra -Werror -I"$include" -c "$tmp/t.c" -o "$tmp/t.o" || { echo "C99: $name"; status=1; }
  "$cxx" -std=c++11 -pedantic-errors -Wall -Wextra -Werror -I"$include" -c "$tmp/t.cpp" -o "$tmp/t.o" || { echo "C++: $name"; status=1; }
done
exit $status

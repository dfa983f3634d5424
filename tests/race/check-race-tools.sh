#!/bin/sh
# SPDX-License-Identifier: MIT
# tests/race/check-race-tools.sh MODE LIBRARY INCLUDE CC CLIENT: builds the
# race client against the library as released (no sanitizer in it) and runs
# it under a race detector, which must report nothing:
#   tsan      the client built with -fsanitize=thread;
#   helgrind  the plain client under Valgrind's Helgrind;
#   drd       the plain client under Valgrind's DRD.
# Each run is bounded by a time-out.
set -eu
mode=$1 lib=$2 include=$3 cc=$4 client=$5
work=$(mktemp -d "${TMPDIR:-/tmp}/zcore-race.XXXXXX")
trap 'rm -rf "$work"' EXIT
libdir=$(dirname "$lib")
case $mode in
  tsan)
    "$cc" -std=c99 -g -O1 -fsanitize=thread -I "$include" "$client" -L "$libdir" -lzcore -o "$work/client"
    out=$(TSAN_OPTIONS="halt_on_error=0 exitcode=66" LD_LIBRARY_PATH="$libdir" timeout 120 "$work/client" 2>&1) || {
      echo "$out"
      echo "the client failed under ThreadSanitizer" >&2
      exit 1
    }
    if printf '%s\n' "$out" | grep -q 'WARNING: ThreadSanitizer'; then
      echo "$out"
      exit 1
    fi
    ;;
  helgrind | drd)
    command -v valgrind > /dev/null || { echo "valgrind is missing (tests/packages.txt)" >&2; exit 1; }
    "$cc" -std=c99 -g -O1 -I "$include" "$client" -L "$libdir" -lzcore -o "$work/client"
    out=$(LD_LIBRARY_PATH="$libdir" timeout 600 valgrind --tool="$mode" --error-exitcode=3 -q "$work/client" 2>&1) || {
      echo "$out"
      echo "the client failed under $mode" >&2
      exit 1
    }
    ;;
  *)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac
printf '%s\n' "$out" | grep -qx ok
echo "$mode: no race reported"

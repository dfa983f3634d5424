#!/bin/sh
# SPDX-License-Identifier: MIT
# tests/check-cxx.sh INCLUDE_DIR LIBRARY PROGRAM... : builds each program
# against zcore.hpp as C++17 and C++20, with and without exceptions, with
# g++ and clang++, warnings as errors, then runs it against the shared
# library. Every combination is tried; the failing ones are named.
set -eu
include=$1 library=$2
shift 2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
libdir=$(dirname "$library")
status=0
for cxx in g++ clang++; do
  if ! command -v "$cxx" > /dev/null; then
    echo "missing compiler: $cxx"
    status=1
    continue
  fi
  for std in c++17 c++20; do
    for eh in -fexceptions -fno-exceptions; do
      for program in "$@"; do
        name="$cxx $std $eh $(basename "$program")"
        if ! "$cxx" -std=$std $eh -pedantic-errors -Wall -Wextra -Werror -I"$include" "$program" \
            -o "$tmp/p" "$library" -pthread; then
          echo "does not build: $name"
          status=1
        elif ! LD_LIBRARY_PATH=$libdir "$tmp/p" > "$tmp/out" 2>&1; then
          cat "$tmp/out"
          echo "fails: $name"
          status=1
        fi
      done
    done
  done
done
[ $status -eq 0 ] && echo "zcore.hpp builds and runs in every mode"
exit $status

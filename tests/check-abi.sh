#!/bin/sh
# SPDX-License-Identifier: MIT
# tests/check-abi.sh [--update] LIBRARY [HEADERS_DIR]
# Compares the ABI of LIBRARY (a libzcore.so built with debug information,
# -g) with the baseline of the newest release, abi/zcore-VERSION.abi, using
# abigail-tools' abidiff over the public types of HEADERS_DIR (the tree's
# include/zcore by default). A removed or changed function, variable or
# type fails; names that were only added are reported and pass.
# --update writes the library's ABI as the baseline of its own version
# (the X.Y.Z of libzcore.so.X.Y.Z) instead: for a release whose ABI
# changes on purpose. Installs abigail-tools when missing.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
update=no
if [ "${1:-}" = "--update" ]; then update=yes; shift; fi
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 [--update] LIBRARY [HEADERS_DIR]" >&2
  exit 2
fi
lib=$1
headers=${2:-$root/include/zcore}
sh "$root/tests/setup-deps.sh" "$root/abi/packages.txt"

real=$(readlink -f "$lib")
if ! readelf -S "$real" | grep -q '\.debug_info'; then
  echo "zcore: $lib has no debug information; build it with -g (CMAKE_C_FLAGS=-g CMAKE_CXX_FLAGS=-g)" >&2
  exit 1
fi

if [ $update = yes ]; then
  version=$(basename "$real" | sed -n 's/^libzcore\.so\.\([0-9]*\.[0-9]*\.[0-9]*\)$/\1/p')
  if [ -z "$version" ]; then
    echo "zcore: cannot tell the version from the file name $(basename "$real")" >&2
    exit 1
  fi
  # The dump names no folder of the machine it was made on: no compilation
  # folder, and the paths of the tree's own sources and headers relative to
  # the tree (the system's headers keep theirs).
  abidw --headers-dir "$headers" --drop-private-types --no-corpus-path --no-comp-dir-path "$real" |
    sed -E "/(path|filepath)='\\/usr\\//! s#(path|filepath)='[^']*/((src|include)/[^']*)'#\\1='\\2'#g" \
      > "$root/abi/zcore-$version.abi"
  echo "wrote abi/zcore-$version.abi from $real"
  exit 0
fi

baseline=$(ls "$root"/abi/zcore-*.abi | sort -V | tail -n 1)
tmp=$(mktemp)
trap 'rm -f "$tmp"' EXIT
status=0
abidiff --hd2 "$headers" --drop-private-types "$baseline" "$real" > "$tmp" 2>&1 || status=$?
# abidiff's exit status: bit 0 an error, bit 1 a usage error, bit 2 a
# change, bit 3 an incompatible change. It counts a grown structure as a
# change only, so every "changes summary" line is read: nothing may be
# removed or changed.
if [ $((status & 3)) -ne 0 ]; then
  cat "$tmp"
  echo "zcore: abidiff failed (status $status)" >&2
  exit 1
fi
broken=$(grep 'summary:' "$tmp" | grep -E '[1-9][0-9]* (Removed|Changed)' || true)
if [ $((status & 8)) -ne 0 ] || [ -n "$broken" ]; then
  cat "$tmp"
  echo "zcore: the ABI of $(basename "$real") breaks that of $(basename "$baseline")" >&2
  exit 1
fi
if [ $((status & 4)) -ne 0 ]; then
  cat "$tmp"
  echo "the ABI of $(basename "$real") adds to that of $(basename "$baseline") (compatible)"
else
  echo "the ABI of $(basename "$real") is that of $(basename "$baseline")"
fi

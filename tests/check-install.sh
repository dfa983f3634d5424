#!/bin/sh
# SPDX-License-Identifier: MIT
# tests/check-install.sh BUILD_DIR CONSUMER_DIR CC CXX
# Installs the build into a temporary prefix, then builds and runs a C
# program through pkg-config and a C++ program through find_package.
set -eu
build=$1 consumer=$2 cc=$3 cxx=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix

cmake --install "$build" --prefix "$prefix" > "$tmp/install.log"

pcdir=$(dirname "$(find "$prefix" -name zcore.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs zcore)
libdir=$(PKG_CONFIG_PATH=$pcdir pkg-config --variable=libdir zcore)
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Werror "$consumer/consumer.c" -o "$tmp/consumer_c" $flags
LD_LIBRARY_PATH=$libdir "$tmp/consumer_c"

cmake -S "$consumer" -B "$tmp/cxx" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" > "$tmp/cxx.log"
cmake --build "$tmp/cxx" > "$tmp/cxx-build.log"
LD_LIBRARY_PATH=$libdir "$tmp/cxx/consumer_cxx"
echo "installed library works from C and C++"

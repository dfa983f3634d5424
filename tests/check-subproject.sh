#!/bin/sh
# SPDX-License-Identifier: MIT
# tests/check-subproject.sh SOURCE_DIR CC
# zcore as a part of another project: a small parent fetches a fresh clone
# of the tree with FetchContent. Configured without a build type, the
# parent keeps none; configured with its own (Debug), zcore is compiled
# with it, and the build makes the library alone (no examples, tests,
# benchmarks or reference) beside the parent's program, which runs.
# The clone is made from a copy of the tree's tracked and new files, so
# that what is checked is the working tree, committed or not.
set -eu
src=$1 cc=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
jobs=${ZCORE_JOBS:-4}

mkdir "$tmp/zcore"
if git -C "$src" rev-parse --git-dir > /dev/null 2>&1; then
  (cd "$src" && git ls-files --cached --others --exclude-standard | while IFS= read -r f; do
     [ -e "$f" ] && printf '%s\n' "$f"; done | tar -cf - -T -) | tar -xf - -C "$tmp/zcore"
else
  (cd "$src" && tar --exclude='./build*' --exclude='./out*' -cf - .) | tar -xf - -C "$tmp/zcore"
fi
git -C "$tmp/zcore" init -q
git -C "$tmp/zcore" add -A
git -C "$tmp/zcore" -c user.name=zcore -c user.email=zcore@example.invalid commit -qm tree
git clone -q "$tmp/zcore" "$tmp/clone"

mkdir "$tmp/parent"
cat > "$tmp/parent/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(parent LANGUAGES C)
include(FetchContent)
FetchContent_Declare(zcore GIT_REPOSITORY "$tmp/clone" GIT_TAG HEAD)
FetchContent_MakeAvailable(zcore)
add_executable(app app.c)
target_link_libraries(app PRIVATE zcore::zcore)
CMAKE
cat > "$tmp/parent/app.c" <<'C'
#include <string.h>
#include <zcore/zcore.h>
int main(void) {
  z_core_init();
  int ok = strcmp(z_core_version(), "0.0.4") == 0;
  z_core_shutdown();
  return ok ? 0 : 1;
}
C

cache() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

echo "== a parent without a build type"
CC=$cc cmake -S "$tmp/parent" -B "$tmp/none" > "$tmp/none.log" 2>&1 || { cat "$tmp/none.log"; exit 1; }
if [ -n "$(cache "$tmp/none" CMAKE_BUILD_TYPE)" ]; then
  echo "zcore set the parent's build type to '$(cache "$tmp/none" CMAKE_BUILD_TYPE)'" >&2
  exit 1
fi
for option in ZCORE_BUILD_EXAMPLES ZCORE_BUILD_TESTS ZCORE_BUILD_BENCH ZCORE_BUILD_DOCS ZCORE_BUILD_FUZZ; do
  value=$(cache "$tmp/none" $option)
  if [ "$value" != OFF ]; then echo "$option is '$value' in a subproject, not OFF" >&2; exit 1; fi
done

echo "== a parent with its own build type, Debug"
CC=$cc cmake -S "$tmp/parent" -B "$tmp/debug" -DCMAKE_BUILD_TYPE=Debug > "$tmp/debug.log" 2>&1 ||
  { cat "$tmp/debug.log"; exit 1; }
[ "$(cache "$tmp/debug" CMAKE_BUILD_TYPE)" = Debug ] || { echo "the parent's build type changed" >&2; exit 1; }
cmake --build "$tmp/debug" -j "$jobs" > "$tmp/build.log" 2>&1 || { tail -n 40 "$tmp/build.log"; exit 1; }
flags=$(cat "$tmp/debug/_deps/zcore-build/CMakeFiles/zcore_objects.dir/flags.make")
case "$flags" in
  *-O3*|*-O2*) echo "zcore was compiled optimised in a Debug parent:"; echo "$flags"; exit 1 ;;
esac
case "$flags" in
  *" -g "*|*" -g") ;;
  *) echo "zcore was not compiled with the parent's Debug flags:"; echo "$flags"; exit 1 ;;
esac
built=$(cd "$tmp/debug/_deps/zcore-build" && find . -type f \( -perm -u+x -o -name '*.a' \) | sort)
if [ "$built" != "./libzcore.so.0.0.4" ]; then
  echo "the subproject built more than the library:"; echo "$built"
  exit 1
fi
"$tmp/debug/app"
echo "as a FetchContent subproject zcore keeps the parent's build type and builds the library alone"

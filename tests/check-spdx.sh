#!/bin/sh
# SPDX-License-Identifier: MIT
# tests/check-spdx.sh [--fix]: every source, header, script and build file
# of the tree opens with the line "SPDX-License-Identifier: MIT" in its
# own comment syntax (after the "#!" line of a script). Lists the files
# that lack it and fails; with --fix, adds the line to them instead.
# Looks at the files git tracks and the new ones it does not ignore.
set -eu
cd "$(dirname "$0")/.."
fix=no
case "${1:-}" in
  --fix) fix=yes ;;
  "") ;;
  *) echo "usage: $0 [--fix]" >&2; exit 2 ;;
esac
id="SPDX-License-Identifier: MIT"

# The line a file must carry, by its kind; nothing for files that are not
# sources, headers, scripts or build files (package lists, test inputs, the
# export list, Debian's control files). Promela models (.pml) count as
# sources, the models' checks (.check, read by the shell) as scripts.
spdx_line() {
  case "$1" in
    *.c|*.h|*.pml) echo "/* $id */" ;;
    *.cpp|*.hpp|*.inc) echo "// $id" ;;
    */CMakeLists.txt|CMakeLists.txt|*.cmake|*.cmake.in|*.pc.in|*/Doxyfile.in|*.sh|*.py|*.check|debian/rules) echo "# $id" ;;
    *)
      # Any other file that starts with "#!" is a script.
      if [ "$(head -c 2 "$1")" = "#!" ]; then echo "# $id"; fi ;;
  esac
}

missing=""
count=0
list=$(git ls-files --cached --others --exclude-standard)
for f in $list; do
  [ -f "$f" ] || continue
  want=$(spdx_line "$f")
  [ -n "$want" ] || continue
  count=$((count + 1))
  if [ "$(head -c 2 "$f")" = "#!" ]; then line=2; else line=1; fi
  [ "$(sed -n "${line}p" "$f")" = "$want" ] && continue
  if [ $fix = yes ]; then
    if [ $line = 2 ]; then
      sed -i "1a\\
$want" "$f"
    else
      sed -i "1i\\
$want" "$f"
    fi
    echo "added: $f"
  else
    missing="$missing $f"
  fi
done

if [ -n "$missing" ]; then
  echo "these files lack the line \"$id\" at the top (run $0 --fix):"
  for f in $missing; do echo "  $f"; done
  exit 1
fi
echo "$count files carry the licence line"

#!/bin/sh
# SPDX-License-Identifier: MIT
# tests/check-debian.sh: builds the Debian packages from a clean copy of the
# tree, lints them, installs them, builds and runs a C program through
# pkg-config and a C++ program through find_package against /usr, looks
# through the installed reference, then
# purges them and checks that nothing of zcore is left. Installs with
# apt-get what the build needs. Needs root (or sudo) and a Debian system.
# ZCORE_KEEP_DEBS=1 keeps the temporary directory with the packages.
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
packages=""
# A failure after the install still takes the packages off the system.
cleanup() {
  if [ -n "$packages" ]; then
    # shellcheck disable=SC2086
    $sudo apt-get purge -y -qq $packages > /dev/null 2>&1 || true
  fi
  if [ -n "${ZCORE_KEEP_DEBS:-}" ]; then echo "kept $tmp"; else rm -rf "$tmp"; fi
}
trap cleanup EXIT

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo -n"; fi
export DEBIAN_FRONTEND=noninteractive

# What of zcore an install may put on the system; none of it may be there
# before the packages are installed, nor after they are purged.
leftovers() {
  for path in /usr/include/zcore /usr/lib/*/libzcore* /usr/lib/*/pkgconfig/zcore.pc \
              /usr/lib/*/cmake/zcore /usr/libexec/zcore /usr/share/doc/libzcore0 \
              /usr/share/doc/libzcore-dev /usr/share/doc/zcore-examples /usr/share/doc/zcore-doc \
              /usr/share/doc-base/zcore-doc.zcore-reference /usr/share/doc-base/zcore-doc; do
    [ -e "$path" ] || [ -L "$path" ] && echo "$path"
  done
  return 0
}

# The tools, then the build dependencies that debian/control names.
tools="build-essential debhelper devscripts lintian fakeroot pkg-config cmake"
missing=""
for p in $tools; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
if [ -n "$missing" ] || ! (cd "$src" && dpkg-checkbuilddeps > /dev/null 2>&1); then
  echo "zcore: installing the packaging tools and build dependencies"
  $sudo apt-get update -qq
  # shellcheck disable=SC2086
  [ -z "$missing" ] || $sudo apt-get install -y -qq --no-install-recommends $missing > /dev/null
  $sudo apt-get build-dep -y -qq "$src" > /dev/null
fi

# The copy holds the tracked and new files of the tree, not its build
# directories; dpkg-buildpackage writes the packages beside it, into $tmp.
mkdir "$tmp/zcore"
if git -C "$src" rev-parse --git-dir > /dev/null 2>&1; then
  (cd "$src" && git ls-files --cached --others --exclude-standard | while IFS= read -r f; do
     [ -e "$f" ] && printf '%s\n' "$f"; done | tar -cf - -T -) | tar -xf - -C "$tmp/zcore"
else
  (cd "$src" && tar --exclude='./build*' --exclude='./out*' -cf - .) | tar -xf - -C "$tmp/zcore"
fi

echo "== building the packages"
start=$(date +%s)
if ! (cd "$tmp/zcore" && DEB_BUILD_OPTIONS="parallel=$(nproc)" \
      dpkg-buildpackage -us -uc -b > "$tmp/build.log" 2>&1); then
  tail -n 60 "$tmp/build.log"
  echo "zcore: dpkg-buildpackage failed (log above)" >&2
  exit 1
fi
grep -E '^(100% tests passed|[0-9]+% tests passed)' "$tmp/build.log" || true
echo "built in $(( $(date +%s) - start )) s:" $(cd "$tmp" && ls ./*.deb)

echo "== lintian"
lintian --fail-on error,warning --display-info "$tmp"/*.changes

echo "== installing"
before=$(leftovers)
if [ -n "$before" ]; then
  echo "zcore: already on the system before the install:" $before >&2
  exit 1
fi
packages=$(for deb in "$tmp"/*.deb; do dpkg-deb -f "$deb" Package; done)
(cd "$tmp" && $sudo apt-get install -y -qq --no-install-recommends ./*.deb > "$tmp/install.log")
dpkg-query -W $packages

echo "== using the installed files"
# Nothing but /usr: no build tree, no private search path.
unset PKG_CONFIG_PATH CMAKE_PREFIX_PATH LD_LIBRARY_PATH
consumer=$src/tests/consumer
# /usr's directories are the system's: pkg-config leaves them out.
flags=$(pkg-config --cflags --libs zcore)
if [ "$(echo $flags)" != "-lzcore" ]; then
  echo "zcore: pkg-config prints '$flags' for a /usr install, not just -lzcore" >&2
  exit 1
fi
# shellcheck disable=SC2046
cc -std=c99 -Wall -Werror "$consumer/consumer.c" -o "$tmp/consumer_c" $(pkg-config --cflags --libs zcore)
"$tmp/consumer_c"
cmake -S "$consumer" -B "$tmp/cxx" > "$tmp/cxx.log"
cmake --build "$tmp/cxx" > "$tmp/cxx-build.log"
"$tmp/cxx/consumer_cxx"
for program in "$tmp/consumer_c" "$tmp/cxx/consumer_cxx"; do
  ldd "$program" | grep -Eq " => (/usr)?/lib/[^ ]*/libzcore\.so\.0 " ||
    { echo "zcore: $program does not use /usr's library" >&2; ldd "$program"; exit 1; }
done
for example in /usr/libexec/zcore/*; do
  timeout 60 "$example" < /dev/null > "$tmp/example.log" 2>&1 ||
    { cat "$tmp/example.log"; echo "zcore: example $example failed" >&2; exit 1; }
done
# The reference: its front page, the C++ face's page, the search, and no
# link on the front page that leads nowhere.
html=/usr/share/doc/zcore-doc/html
for page in index.html zcore_8hpp.html classzcore_1_1mutex.html tour_8c-example.html tour_8cpp-example.html \
            search/search.js; do
  [ -f "$html/$page" ] || { echo "zcore: the reference lacks $html/$page" >&2; exit 1; }
done
for link in $(grep -o 'href="[a-z0-9_]*\.html"' "$html/index.html" | sed 's/href="//; s/"$//' | sort -u); do
  [ -f "$html/$link" ] || { echo "zcore: the reference's front page links the missing $link" >&2; exit 1; }
done
echo "C (pkg-config), C++ (find_package) and the examples ran against /usr; the reference is in $html"

echo "== purging"
# shellcheck disable=SC2086
$sudo apt-get purge -y -qq $packages > "$tmp/purge.log"
purged=$packages
packages=""
for p in $purged; do
  if dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -qv 'not-installed'; then
    echo "zcore: $p is still known to dpkg after the purge" >&2
    exit 1
  fi
done
after=$(leftovers)
if [ -n "$after" ]; then
  echo "zcore: left behind after the purge:" $after >&2
  exit 1
fi
echo "Debian packages build, lint clean, install, work and purge without a trace"

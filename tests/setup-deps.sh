#!/bin/sh
# SPDX-License-Identifier: MIT
# tests/setup-deps.sh LIST...: installs, with apt-get, the Debian packages
# of the given lists (tests/packages.txt, bench/packages.txt) that are not
# installed yet. Without dpkg it only says what it would need; without the
# rights to install it names the missing packages and fails. apt-get is
# tried a few times, since another installation may hold its lock.
set -eu
for list in "$@"; do
  if [ ! -r "$list" ]; then
    echo "zcore: cannot read the package list $list" >&2
    exit 1
  fi
done
wanted=$(cat "$@" | sed 's/#.*//' | awk 'NF { print $1 }' | sort -u)
if ! command -v dpkg-query > /dev/null 2>&1; then
  echo "zcore: not a Debian system; the tests need the equivalents of:" $wanted
  exit 0
fi
missing=""
for p in $wanted; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "zcore: installing the packages the tests need:$missing"
if [ "$(id -u)" -eq 0 ]; then
  sudo=""
elif command -v sudo > /dev/null 2>&1 && sudo -n true 2> /dev/null; then
  sudo="sudo -n"
else
  echo "zcore: cannot install them (not root, no sudo); as root, run: apt-get install$missing" >&2
  exit 1
fi
# env passes the setting through sudo, which may clear the environment.
apt="$sudo env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=60"
for attempt in 1 2 3 4; do
  if $apt update -qq && $apt install -y -qq --no-install-recommends $missing; then
    exit 0
  fi
  [ $attempt = 4 ] || sleep 15
done
echo "zcore: apt-get could not install:$missing; install them, then configure again" >&2
exit 1

#!/usr/bin/env bash
# Installs every Debian and npm package the launcher needs to build, run and test.
# Safe to run again: apt-get and npm ci only fetch what is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

sudo_if_needed() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

packages=$(grep -v '^\s*#' "$here/tools/debian-packages.txt" | tr -s ' \n' ' ')
missing=$(dpkg-query -W -f='${Package} ${Status}\n' $packages 2>/dev/null \
  | awk '$4 != "installed" {print $1}' || true)
# dpkg-query prints nothing for packages it has never heard of, so compare counts too.
installed_count=$(dpkg-query -W -f='${Status}\n' $packages 2>/dev/null | grep -c ' installed$' || true)
wanted_count=$(echo $packages | wc -w)
if [ -n "$missing" ] || [ "$installed_count" -ne "$wanted_count" ]; then
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get update -q
  sudo_if_needed env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $packages
fi

if [ ! -d "$here/page/node_modules" ] || [ "$here/page/package-lock.json" -nt "$here/page/node_modules/.package-lock.json" ]; then
  (cd "$here/page" && npm ci --no-audit --no-fund --no-update-notifier)
fi

#!/bin/sh
# Run by ctest inside a test's namespaces: fails unless loopback is the only link, it is up, and
# no route leads anywhere but to this machine, so nothing a test sends can leave it.
set -eu
links=$(ip -o link show | awk -F': ' '{print $2}')
[ "$links" = lo ] || { echo "links other than lo: $links" >&2; exit 1; }
ip -o link show lo | grep -q 'LOWER_UP' || { echo "lo is down" >&2; exit 1; }
# Every route must be one of loopback's own (local, broadcast) in the local table.
others=$(ip -4 route show table all | grep -v '^\(local\|broadcast\) .* dev lo table local ' || true)
others6=$(ip -6 route show table all | grep -v '^\(local\|multicast\|anycast\) .* dev lo table local ' || true)
[ -z "$others$others6" ] || { printf 'routes off this machine:\n%s\n%s\n' "$others" "$others6" >&2; exit 1; }
[ "$(ps -e -o pid= | wc -l)" -lt 10 ] || { echo "sees the machine's processes" >&2; exit 1; }
echo "only loopback: $(ip -o -4 addr show lo | awk '{print $4}')"

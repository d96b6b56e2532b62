#!/bin/sh
# Runs a test inside the network and process namespaces that unshare made for it: brings up
# loopback, the namespace's only link, so the test can reach this machine and nothing else; and,
# when unshare had to make a user namespace too (the test's user may not make the others), hands
# the test back its own user id through one more user namespace, so files are judged as outside.
#
#   unshare --net --pid --fork --kill-child --mount-proc sh isolated.sh -- test_lib --gtest_list_tests
#   unshare -r --net --pid --fork --kill-child --mount-proc sh isolated.sh --as 1000:1000 -- test_lib
set -eu
as=
if [ "${1:-}" = --as ]; then
  as=$2
  shift 2
fi
[ "${1:-}" = -- ] && shift
ip link set lo up
if [ -n "$as" ]; then
  exec unshare --map-user="${as%%:*}" --map-group="${as##*:}" -- "$@"
fi
exec "$@"

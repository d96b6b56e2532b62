#!/bin/sh
# Runs a test of the thread sanitizer's build with the sanitizer's logs in a new folder of its own
# under ROOT (one file per process, named by its pid), then shows every log there and fails the
# test if there is one: a report in a process the test started (a service, a launcher under
# WebDriver) fails it too, not only one in the test program. Process ids repeat across the tests'
# process namespaces; the folder keeps their logs apart.
#
#   sh sanitizer_logs.sh build/tsan/tsan-logs test_lib -- unshare ... test_lib --gtest_filter=A.B
set -u
root=$1
label=$2
shift 2
[ "${1:-}" = -- ] && shift
for arg; do
  case $arg in
    --gtest_filter=*) label="$label.${arg#--gtest_filter=}" ;;
    --gtest_list_tests) label="$label.list" ;;
  esac
done
label=$(printf '%s' "$label" | tr -c 'A-Za-z0-9._-' _)
mkdir -p "$root" && dir=$(mktemp -d "$root/$label.XXXXXX") || exit 1
TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}log_path=$dir/tsan"
export TSAN_OPTIONS
"$@"
status=$?
found=0
for log in "$dir"/tsan.*; do
  [ -f "$log" ] || continue
  found=1
  printf '%s\n' "--- the thread sanitizer's log $log ---" >&2
  cat "$log" >&2
done
if [ "$found" = 0 ]; then
  rmdir "$dir"
elif [ "$status" = 0 ]; then
  status=1
fi
exit "$status"

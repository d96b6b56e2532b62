#!/bin/sh
# The thread sanitizer's logs (sanitizer_logs.sh): a report fails the test even when the process
# that made it ends well, each run keeps its own folder though its processes have the same pids
# as another run's, a clean run leaves nothing, and the test's own status goes through.
#
#   sh sanitizer_logs_test.sh sanitizer_logs.sh tsan_race [isolate command...]
set -u
wrapper=$1
race=$2
shift 2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
failed=0
fail() {
  echo "FAILED: $*" >&2
  failed=1
}

# exitcode=0: the racing process ends with 0, as a service whose status nobody reads.
for run in 1 2; do
  if out=$(TSAN_OPTIONS=exitcode=0 sh "$wrapper" "$root" race -- "$@" "$race" 2>&1); then
    fail "run $run: a report passed"
  fi
  printf '%s\n' "$out" | grep -q 'WARNING: ThreadSanitizer: data race' || fail "run $run: the report is not shown: $out"
done
folders=$(ls "$root" | grep -c '^race\.')
[ "$folders" = 2 ] || fail "two runs left $folders folders"
for folder in "$root"/race.*; do
  [ "$(ls "$folder" | wc -l)" = 1 ] || fail "$folder holds $(ls "$folder")"
  grep -q 'data race' "$folder"/tsan.* || fail "$folder has no report"
done
if [ $# -gt 0 ]; then
  # In a process namespace of its own each run's program has the same pid.
  [ "$(ls "$root"/race.* | grep -c '^tsan\.')" = 2 ] || fail "logs: $(ls "$root"/race.*)"
  [ "$(ls "$root"/race.* | grep '^tsan\.' | sort -u | wc -l)" = 1 ] || fail "the runs' pids differ: $(ls "$root"/race.*)"
fi

sh "$wrapper" "$root" clean -- "$@" "$race" --no-race || fail "a clean run failed"
[ -z "$(ls "$root" | grep '^clean\.')" ] || fail "a clean run left a folder"

sh "$wrapper" "$root" status -- sh -c 'exit 3'
status=$?
[ "$status" = 3 ] || fail "status 3 came back as $status"

[ "$failed" = 0 ] && echo "sanitizer logs: all checks passed"
exit "$failed"

#!/usr/bin/env bash
# Runs fuzz targets of the fuzz preset (build/fuzz): each for SECONDS or RUNS inputs, whichever
# comes first, JOBS at a time, at the lowest priority. Each works on its own corpus in
# build/fuzz/corpus/<target>, started from fuzz/seeds/<target> and kept between runs; what it
# finds (crash, hang, leak, broken invariant) lands in build/fuzz/findings/<target>/, its log in
# build/fuzz/logs/<target>.log (DM_FUZZ_WORK moves all three). Fails when any target finds
# something; a target that takes over DM_FUZZ_TIMEOUT seconds (30) on one input counts as hung.
# They run at niceness DM_FUZZ_NICE (19).
#
#   fuzz/run.sh 25                          # every target for 25 s, 2 at a time
#   fuzz/run.sh -j 1 -r 10000000 7200 url   # one long run of one target
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${DM_FUZZ_BUILD:-$root/build/fuzz}
work=${DM_FUZZ_WORK:-$build}  # where corpora, findings and logs go
jobs=2
runs=0
while getopts "j:r:" opt; do
  case $opt in
    j) jobs=$OPTARG ;;
    r) runs=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
if [ $# -lt 1 ]; then
  echo "usage: fuzz/run.sh [-j JOBS] [-r RUNS] SECONDS [TARGET...]" >&2
  exit 2
fi
seconds=$1
shift
if [ $# -gt 0 ]; then
  targets=("$@")
else
  targets=()
  for src in "$here"/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
fi

# libFuzzer takes one dictionary: a target's own, with the files it names on "#include" lines.
dictionary() {
  local t=$1 out=$work/dict/$1.dict
  mkdir -p "$work/dict"
  : >"$out"
  [ -f "$here/dict/$t.dict" ] || return 0
  grep -o '^#include .*' "$here/dict/$t.dict" | while read -r _ name; do cat "$here/dict/$name" >>"$out"; done
  cat "$here/dict/$t.dict" >>"$out"
  echo "-dict=$out"
}

run_one() {
  local t=$1 binary=$build/fuzz/fuzz_$1
  local corpus=$work/corpus/$t findings=$work/findings/$t log=$work/logs/$t.log
  [ -x "$binary" ] || { echo "$t: no program $binary (cmake --build --preset fuzz)" >&2; return 1; }
  mkdir -p "$corpus" "$findings" "$work/logs"
  local dict
  dict=$(dictionary "$t")
  local status=0
  ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
    nice -n "${DM_FUZZ_NICE:-19}" "$binary" -max_total_time="$seconds" -runs="${runs/#0/-1}" -timeout=${DM_FUZZ_TIMEOUT:-30} -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" $dict "$corpus" "$here/seeds/$t" >"$log" 2>&1 || status=$?
  local executions coverage
  executions=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  coverage=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$' || echo "?")
  if [ "$status" -eq 0 ]; then
    echo "$t: $executions executions, $coverage edges covered, nothing found"
  else
    echo "$t: FOUND SOMETHING after $executions executions (exit $status); see $log and $findings/" >&2
    grep -E '^(==[0-9]+==ERROR|SUMMARY|.*invariant broken)' "$log" | head -5 >&2 || true
  fi
  return "$status"
}

failed=0
pids=()
names=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$t" &
  pids+=($!)
  names+=("$t")
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || failed=1
done
exit $failed

#!/usr/bin/env bash
# Prints, for each file of src/ that a fuzz target reaches, how many of its coverage edges the
# target's corpus (build/fuzz/corpus/<target>, or under DM_FUZZ_WORK, as fuzz/run.sh left it)
# covers. The files of the reader itself are the ones to look at; the others are reached only in
# passing.
#
#   fuzz/coverage.sh url
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${DM_FUZZ_BUILD:-$root/build/fuzz}
work=${DM_FUZZ_WORK:-$build}
for t in "$@"; do
  echo "== $t"
  ASAN_SYMBOLIZER_PATH=${ASAN_SYMBOLIZER_PATH:-$(command -v llvm-symbolizer-16 || command -v llvm-symbolizer)} \
    nice -n 19 "$build/fuzz/fuzz_$t" -runs=0 -print_coverage=1 "$work/corpus/$t" "$here/seeds/$t" 2>&1 |
    awk -v src="$root/src/" '
      /^(UN)?COVERED_FUNC: / {
        split($5, e, "/"); file = $NF; sub(/:[0-9]+$/, "", file)
        if (index(file, src) != 1) next
        file = substr(file, length(src) + 1)
        covered[file] += e[1]; total[file] += e[2]
      }
      END { for (f in total) if (total[f] > 0) printf "  %-36s %5d/%-5d edges  %5.1f%%\n", f, covered[f], total[f], 100 * covered[f] / total[f] }' |
    sort
done

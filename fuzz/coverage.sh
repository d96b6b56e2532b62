#!/usr/bin/env bash
# Source coverage of the files of src/ that a fuzz target reaches, by its corpus
# (build/fuzz/corpus/<target>, or under DM_FUZZ_WORK, as fuzz/run.sh left it) and its seeds:
# functions, lines and branches covered, for each file. The files of the reader itself are the
# ones to look at; the others are reached only in passing. The targets are built once more,
# without sanitizers and with clang's coverage mapping, in build/fuzz-coverage.
#
#   fuzz/coverage.sh url
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=${DM_FUZZ_BUILD:-$root/build/fuzz}
work=${DM_FUZZ_WORK:-$build}
cover=$root/build/fuzz-coverage
flags="-O1 -g -fprofile-instr-generate -fcoverage-mapping"
[ -f "$cover/build.ninja" ] ||
  cmake -S "$root" -B "$cover" -G Ninja -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="$flags" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$flags" -DCMAKE_EXE_LINKER_FLAGS="-fprofile-instr-generate" \
    -DDM_FUZZ=ON >/dev/null
for t in "$@"; do
  nice -n "${DM_FUZZ_NICE:-19}" cmake --build "$cover" --target "fuzz_$t" -- -j "${DM_FUZZ_BUILD_JOBS:-4}" >/dev/null
  profile=$cover/profiles/$t
  rm -rf "$profile" && mkdir -p "$profile"
  LLVM_PROFILE_FILE=$profile/%p.profraw nice -n "${DM_FUZZ_NICE:-19}" "$cover/fuzz/fuzz_$t" -runs=0 \
    "$work/corpus/$t" "$here/seeds/$t" >"$profile/replay.log" 2>&1
  llvm-profdata-16 merge -sparse "$profile"/*.profraw -o "$profile/merged.profdata"
  echo "== $t: $(grep -o 'INITED.*' "$profile/replay.log" | grep -o 'corp: [^ ]*' | head -1)"
  # Columns: file, regions, missed, cover, functions, missed, cover, lines, missed, cover,
  # branches, missed, cover; paths relative to the source folder.
  (cd "$root" && llvm-cov-16 report -instr-profile "$profile/merged.profdata" "$cover/fuzz/fuzz_$t") |
    awk '$1 ~ /^src\// && $9 < $8 {
      printf "  %-34s functions %3d/%-3d  lines %4d/%-4d %5.1f%%  branches %4d/%-4d %s\n", substr($1, 5),
        $5 - $6, $5, $8 - $9, $8, 100 * ($8 - $9) / $8, $11 - $12, $11, ($11 ? sprintf("%5.1f%%", 100 * ($11 - $12) / $11) : "")
    }' | sort
done

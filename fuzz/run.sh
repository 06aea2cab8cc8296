#!/usr/bin/env bash
# Builds every libFuzzer target with Clang, ASan and UBSan into build/fuzz and runs each
# for SECONDS (default 60), two at a time, then reports executions and findings per
# target. Every *_fuzz program the build makes is run, so new targets need no change
# here. A target's "// seeds: ..." line names its seed folders: folders of the shared
# test media, or paths below the repository that start with "fuzz/"; a "// max_len: N"
# line caps its inputs at N bytes where everything it reads sits that near the start.
#
#   fuzz/run.sh [SECONDS]
#   FUZZ_TARGETS="id3v2_fuzz flacfile_fuzz" fuzz/run.sh [SECONDS]   (only those)
#
# Inputs that grow coverage stay in build/fuzz/corpus/<target> for the next run;
# findings go to build/fuzz/findings/<target>/; build/fuzz/totals.tsv adds up the
# executions of every run. Exit status 1 when any target found something.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
seconds=${1:-60}
[[ $seconds =~ ^[0-9]+$ ]] || { echo "usage: fuzz/run.sh [SECONDS]" >&2; exit 2; }
testdata=${SONOMORPH_TESTDATA_DIR:-$root/../shared/testdata}
dir=build/fuzz
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=1

if [ ! -f $dir/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSONOMORPH_FUZZ=ON -DSONOMORPH_SANITIZE=ON -DSONOMORPH_TESTS=OFF -DSONOMORPH_GUI=OFF >/dev/null
fi
if [ -n "${FUZZ_TARGETS:-}" ]; then
  read -ra targets <<<"$FUZZ_TARGETS"
  cmake --build $dir -j2 --target "${targets[@]}"
else
  cmake --build $dir -j2 --target fuzzers
  mapfile -t targets < <(find $dir/bin -maxdepth 1 -name '*_fuzz' -type f -perm -u+x -printf '%f\n' | sort)
fi
[ ${#targets[@]} -gt 0 ] || { echo "no fuzz targets were built" >&2; exit 1; }

# Seed folders of one target, from its source's "seeds:" line; all the test media when
# it names none.
seeds_of() {
  local line words=() out=()
  line=$(grep -m1 -o 'seeds:.*' "fuzz/$1.cpp" 2>/dev/null | cut -d: -f2- || true)
  read -ra words <<<"$line"
  for w in "${words[@]}"; do
    if [[ $w == fuzz/* ]]; then out+=("$root/$w"); else out+=("$testdata/$w"); fi
  done
  [ ${#out[@]} -gt 0 ] || out=("$testdata")
  for d in "${out[@]}"; do [ -d "$d" ] && echo "$d"; done
}

# Longest input of one target, from its source's "max_len:" line; 64 KiB when it names none.
max_len_of() {
  local n
  n=$(grep -m1 -o 'max_len: *[0-9]*' "fuzz/$1.cpp" 2>/dev/null | grep -o '[0-9]*$' || true)
  echo "${n:-65536}"
}

# The quarantine that keeps freed memory poisoned is smaller than ASan's 256 MiB: it still
# spans the frees of many whole inputs, and cycling through 256 MiB (and several times
# that in resident memory) made the small-input targets several times slower.
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:quarantine_size_mb=32
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
run_one() {
  local name=$1 corpus=$dir/corpus/$1 findings=$dir/findings/$1 seeds
  mkdir -p "$corpus" "$findings" $dir/logs
  mapfile -t seeds < <(seeds_of "$name")
  # -timeout: a hang counts as a finding; -rss_limit_mb: so does a memory blow-up.
  # -close_fd_mask: the libraries' own complaints about bad input (FFmpeg, mpg123) cost a
  # write each and bury the report; libFuzzer and the sanitizers keep their output.
  "$dir/bin/$name" "$corpus" "${seeds[@]}" -max_total_time="$seconds" -timeout=20 \
    -rss_limit_mb=2048 -max_len="$(max_len_of "$name")" -print_final_stats=1 \
    -close_fd_mask=3 -artifact_prefix="$findings/" \
    >"$dir/logs/$name.log" 2>&1 || true
}
export -f run_one seeds_of max_len_of
export dir seconds root testdata

printf '%s\n' "${targets[@]}" | xargs -P 2 -I{} bash -c 'run_one {}'

status=0
touch $dir/totals.tsv
printf '%-24s %14s %16s %9s\n' target executions "all runs" findings
for name in "${targets[@]}"; do
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/logs/$name.log" | grep -o '[0-9]*$' | tail -1)
  runs=${runs:-0}
  previous=$(awk -v n="$name" '$1 == n { t += $2 } END { print t + 0 }' $dir/totals.tsv)
  printf '%s\t%s\n' "$name" "$runs" >>$dir/totals.tsv
  # Units slower than 10 s are kept but are no finding: on a busy machine (or a stopped
  # process) that is the wall clock's doing; a real hang ends as a timeout.
  found=$(find "$dir/findings/$name" -type f ! -name 'slow-unit-*' | wc -l)
  slow=$(find "$dir/findings/$name" -type f -name 'slow-unit-*' | wc -l)
  # A run that ends without its final statistics crashed before it could count.
  if ! grep -q 'stat::number_of_executed_units' "$dir/logs/$name.log"; then
    found=$((found > 0 ? found : 1))
  fi
  printf '%-24s %14s %16s %9s\n' "$name" "$runs" "$((previous + runs))" "$found"
  [ "$slow" -eq 0 ] || echo "  $slow slow units kept in $dir/findings/$name/ (slow-unit-*)"
  if [ "$found" -gt 0 ]; then
    status=1
    echo "  see $dir/logs/$name.log and $dir/findings/$name/"
  fi
done
exit $status

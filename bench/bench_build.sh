# Sourced by the benchmark scripts: the optimised build they time, in build/bench, and
# how they time a command.
# Every script needs the FFmpeg plug-in too, since MP3 sources and Opus, WMA and M4A
# outputs go through it, and the update plug-in, so the build is one a user gets.

# Configures build/bench once and sets bench_dir to it.
sonomorph_bench_configure() {
  bench_dir=build/bench
  if [ ! -f $bench_dir/build.ninja ]; then
    cmake -S . -B $bench_dir -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONOMORPH_TESTS=OFF \
      -DSONOMORPH_BENCH=ON >/dev/null
  fi
}

# Builds sonomorph-cli, its plug-ins and the targets given; bench_dir becomes absolute.
sonomorph_bench_build() {
  sonomorph_bench_configure
  cmake --build $bench_dir --target sonomorph-cli sonomorph-ffmpeg sonomorph-update "$@" >/dev/null
  bench_dir=$(cd "$bench_dir" && pwd)
}

load() { cut -d' ' -f1 /proc/loadavg; }

# Runs a command; sets wall (s), cpu (user+sys s, children included) and rss (KB). The
# caller's $work holds the timing files.
measure() {
  /usr/bin/time -o "$work/time" -f "%e %U %S %M" "$@" >/dev/null 2>"$work/err" ||
    { echo "failed: $*" >&2; tail -5 "$work/err" >&2; }
  read -r wall user sys rss < <(tail -1 "$work/time")
  cpu=$(echo "$user $sys" | awk '{printf "%.2f", $1 + $2}')
}

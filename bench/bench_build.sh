# Sourced by the benchmark scripts: the optimised build they time, in build/bench.
# Every script needs the FFmpeg plug-in too, since MP3 sources and Opus, WMA and M4A
# outputs go through it.

# Configures build/bench once and sets bench_dir to it.
sonomorph_bench_configure() {
  bench_dir=build/bench
  if [ ! -f $bench_dir/build.ninja ]; then
    cmake -S . -B $bench_dir -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONOMORPH_TESTS=OFF \
      -DSONOMORPH_BENCH=ON >/dev/null
  fi
}

# Builds sonomorph-cli, its plug-in and the targets given; bench_dir becomes absolute.
sonomorph_bench_build() {
  sonomorph_bench_configure
  cmake --build $bench_dir --target sonomorph-cli sonomorph-ffmpeg "$@" >/dev/null
  bench_dir=$(cd "$bench_dir" && pwd)
}

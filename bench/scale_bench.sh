#!/usr/bin/env bash
# A library of 10,000 short files (WAV, FLAC and MP3 in 100 album folders), made here:
# the CPU of `convert --dry-run -r` over it, the wall time of a `--skip-up-to-date` run
# over a mirror that is fully up to date, the desktop program taking the whole folder
# into its list (time, the longest the window went without handling events, peak RSS),
# and the wall time of a --verify batch against the same batch without (FLAC and MP3,
# 10 files of 60 s, two at once). Prints a Markdown table.
#
#   bench/scale_bench.sh [BUILD-DIR]   (default: builds build/bench optimised)
#
# Wall times on a shared machine move with its load: the load average is printed beside
# every figure, and each pair of a ratio is measured back to back.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
sonomorph_install_packages "${SONOMORPH_BUILD_PACKAGES[@]}" "${SONOMORPH_TEST_PACKAGES[@]}"
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

source bench/bench_build.sh

dir=${1:-}
if [ -z "$dir" ]; then
  sonomorph_bench_configure
  targets=()
  grep -q '^build bench-tools/gui_intake:' $bench_dir/build.ninja && targets+=(gui_intake)
  sonomorph_bench_build "${targets[@]}"
  dir=$bench_dir
fi
dir=$(cd "$dir" && pwd)
cli=$dir/bin/sonomorph-cli
gui=$dir/bench-tools/gui_intake

files=${SCALE_FILES:-10000}
work=$(mktemp -d "${TMPDIR:-/tmp}/sonomorph-scale.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config HOME=$work

# Three small sources, copied into the tree: every copy is its own file, as in a library.
sox -n -r 44100 -b 16 -c 2 "$work/t.wav" synth 0.2 sine 440 gain -6
sox "$work/t.wav" "$work/t.flac"
ffmpeg -nostdin -v error -i "$work/t.wav" -c:a libmp3lame -b:a 128k "$work/t.mp3"
/usr/bin/python3 - "$work" "$files" <<'PY'
import os, shutil, sys
work, files = sys.argv[1], int(sys.argv[2])
kinds = ["wav", "flac", "mp3"]
for i in range(files):
    folder = os.path.join(work, "lib", "Artist%02d" % (i // 1000), "Album%02d" % (i // 100 % 10))
    os.makedirs(folder, exist_ok=True)
    kind = kinds[i % 3]
    shutil.copyfile(os.path.join(work, "t." + kind), os.path.join(folder, "%03d track.%s" % (i % 100, kind)))
PY

best() { sort -n | head -1; }

echo "sonomorph-cli: $cli"
echo "cores: $(nproc); library: $files files (WAV, FLAC, MP3 of 0.2 s) in $((files / 100)) folders"
echo
echo "| Figure | Value | Load |"
echo "|---|---|---|"
runs=()
for r in 1 2 3; do
  measure "$cli" convert --dry-run -r --keep-structure -f mp3 -o "$work/mirror" "$work/lib"
  runs+=("$cpu")
done
l=$(load)
echo "| dry run over the library, CPU s (least of 3) | $(printf '%s\n' "${runs[@]}" | best) | $l |"
echo "| dry run, peak RSS MB | $(echo "$rss" | awk '{printf "%.1f", $1 / 1024}') | $l |"

l=$(load); measure "$cli" convert -q --skip-up-to-date -r --keep-structure -f wav -o "$work/mirror" "$work/lib"
echo "| making the mirror (WAV), wall s | $wall | $l |"
runs=()
for r in 1 2 3; do
  measure "$cli" convert -q --skip-up-to-date -r --keep-structure -f wav -o "$work/mirror" "$work/lib"
  runs+=("$wall")
done
l=$(load)
echo "| up-to-date mirror, wall s (least of 3) | $(printf '%s\n' "${runs[@]}" | best) | $l |"
echo "| up-to-date mirror, CPU s (last run) | $cpu | $l |"

if [ -x "$gui" ]; then
  l=$(load)
  QT_QPA_PLATFORM=offscreen "$gui" "$work/lib" >"$work/gui" 2>"$work/err" || tail -5 "$work/err" >&2
  read -r entries seconds stall peak <"$work/gui"
  echo "| desktop program takes the library ($entries entries), s | $seconds | $l |"
  echo "| desktop program, longest stall of its window, ms | $stall | $l |"
  echo "| desktop program, peak RSS MB | $peak | $l |"
fi

# The verify ratio: sources that keep the encoders busy, a different sweep per file.
mkdir -p "$work/ten"
for i in $(seq 1 10); do
  sox -n -r 44100 -b 16 -c 2 "$work/ten/t$i.wav" synth 60 sine $((200 + i * 7))-$((900 + i * 31)) \
    pinknoise gain -6 &
done
wait
for fmt in flac mp3; do
  plain=() checked=()
  for r in 1 2; do
    rm -rf "$work/out"
    measure "$cli" convert -q -f "$fmt" --overwrite replace -o "$work/out" "$work"/ten/*.wav
    plain+=("$wall")
    rm -rf "$work/out"
    measure "$cli" convert -q --verify -f "$fmt" --overwrite replace -o "$work/out" "$work"/ten/*.wav
    checked+=("$wall")
  done
  p=$(printf '%s\n' "${plain[@]}" | best); c=$(printf '%s\n' "${checked[@]}" | best)
  echo "| $fmt, 10 files of 60 s: wall s without / with --verify (least of 2) | $p / $c = $(echo "$c $p" | awk '{printf "%.2f", $1 / $2}')x | $(load) |"
done

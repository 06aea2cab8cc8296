#!/usr/bin/env bash
# A batch of 20 WAV files of 3 minutes each, made here, converted to MP3 128 kbit/s,
# FLAC level 5 and Ogg Vorbis q5 by sonomorph-cli with 2 files at once and with 1, by the
# ffmpeg command once per file (in sequence and two at a time) and by SoundConverter's
# batch mode; then one 5-minute file against the bare encoder commands in CPU time, and
# the peak memory of a 1-hour file to each format. Prints a Markdown table.
#
#   bench/batch_bench.sh [SONOMORPH-CLI]   (default: builds build/bench/bin/sonomorph-cli)
#
# Wall times on a shared machine move with its load: the load average is printed beside
# every batch, and each pair of a ratio is measured back to back.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
# SoundConverter is needed only here.
sonomorph_install_packages "${SONOMORPH_BUILD_PACKAGES[@]}" "${SONOMORPH_TEST_PACKAGES[@]}" \
  soundconverter
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

cli=${1:-}
if [ -z "$cli" ]; then
  dir=build/bench
  if [ ! -f $dir/build.ninja ]; then
    cmake -S . -B $dir -G Ninja -DCMAKE_BUILD_TYPE=Release -DSONOMORPH_TESTS=OFF \
      -DSONOMORPH_BENCH=ON >/dev/null
  fi
  cmake --build $dir --target sonomorph-cli >/dev/null
  cli=$PWD/$dir/bin/sonomorph-cli
fi

files=${BATCH_FILES:-20}
seconds=${BATCH_SECONDS:-180}
work=$(mktemp -d "${TMPDIR:-/tmp}/sonomorph-batch.XXXXXX")
trap 'rm -rf "$work"' EXIT
# A settings store of its own: the defaults (MP3 128 kbit/s, Ogg q5, FLAC level 5).
export XDG_CONFIG_HOME=$work/config HOME=$work

# Sources that keep the encoders busy: a sweeping tone on the left, pink noise on the
# right, a different sweep per file.
make_wav() {  # path seconds seed
  sox -n -r 44100 -b 16 -c 2 "$1" synth "$2" sine $((200 + $3 * 7))-$((900 + $3 * 31)) \
    pinknoise gain -6
}
mkdir -p "$work/src"
for i in $(seq -w 1 "$files"); do make_wav "$work/src/track$i.wav" "$seconds" "${i#0}" & done
wait
make_wav "$work/five.wav" 300 3

load() { cut -d' ' -f1 /proc/loadavg; }
# Runs a command; sets wall (s), cpu (user+sys s, children included) and rss (KB).
measure() {
  /usr/bin/time -o "$work/time" -f "%e %U %S %M" "$@" >/dev/null 2>"$work/err" ||
    { echo "failed: $*" >&2; tail -5 "$work/err" >&2; }
  read -r wall user sys rss < <(tail -1 "$work/time")
  cpu=$(echo "$user $sys" | awk '{printf "%.2f", $1 + $2}')
}
fresh() { rm -rf "$work/out" && mkdir -p "$work/out"; }

ffmpeg_one() {  # format wav
  local codec
  case $1 in
    mp3) codec=(-c:a libmp3lame -b:a 128k) ;;
    flac) codec=(-c:a flac -compression_level 5) ;;
    ogg) codec=(-c:a libvorbis -q:a 5) ;;
  esac
  ffmpeg -nostdin -v error -y -i "$2" "${codec[@]}" "$work/out/$(basename "$2" .wav).$1"
}
export -f ffmpeg_one
export work

# SoundConverter's batch mode (no window needed), as many conversions at once as it
# picks itself: MP3 at 128 kbit/s CBR, Vorbis at quality 0.5, FLAC at level 5.
soundconverter_batch() {  # format
  local opts
  case $1 in mp3) opts=(-f mp3 -m cbr -q 128) ;; ogg) opts=(-f ogg -q 0.5) ;; flac) opts=(-f flac -q 5) ;; esac
  soundconverter -b "$work"/src/*.wav "${opts[@]}" -e overwrite -o "$work/out"
}
export -f soundconverter_batch

echo "sonomorph-cli: $cli"
echo "cores: $(nproc); batch: $files WAV files of $seconds s (44.1 kHz 16-bit stereo)"
echo
echo "| Format | Run | Wall s | CPU s | Load | Ratio |"
echo "|---|---|---|---|---|---|"
for fmt in mp3 flac ogg; do
  fresh; l=$(load); measure "$cli" convert -q -f "$fmt" -j 2 --overwrite replace -o "$work/out" "$work"/src/*.wav
  j2=$wall; echo "| $fmt | sonomorph jobs=2 | $wall | $cpu | $l | |"
  fresh; l=$(load); measure "$cli" convert -q -f "$fmt" -j 1 --overwrite replace -o "$work/out" "$work"/src/*.wav
  j1=$wall; echo "| $fmt | sonomorph jobs=1 | $wall | $cpu | $l | jobs=2 is $(echo "$j1 $j2" | awk '{printf "%.2f", $1 / $2}')x faster |"
  fresh; l=$(load); measure bash -c "for f in $work/src/*.wav; do ffmpeg_one $fmt \$f; done"
  echo "| $fmt | ffmpeg, one file after the other | $wall | $cpu | $l | jobs=2 is $(echo "$wall $j2" | awk '{printf "%.2f", $1 / $2}')x faster |"
  fresh; l=$(load); measure bash -c "ls $work/src/*.wav | xargs -P2 -I{} bash -c 'ffmpeg_one $fmt {}'"
  echo "| $fmt | ffmpeg, xargs -P2 | $wall | $cpu | $l | jobs=2 is $(echo "$wall $j2" | awk '{printf "%.2f", $1 / $2}')x faster |"
  fresh; l=$(load); measure "$cli" convert -q -f "$fmt" -j 2 --overwrite replace -o "$work/out" "$work"/src/*.wav
  j2=$wall
  fresh; l2=$(load); measure bash -c "soundconverter_batch $fmt"
  made=$(find "$work/out" -name "*.$fmt" | wc -l)
  echo "| $fmt | SoundConverter -b ($made files made; jobs=2 again: $j2 s) | $wall | $cpu | $l2 | jobs=2 is $(echo "$wall $j2" | awk '{printf "%.2f", $1 / $2}')x faster |"
done

echo
echo "One 5-minute file, CPU seconds (user + sys, least of 3 runs, taken in turn):"
echo
echo "| Format | sonomorph | bare encoder | sonomorph minus start-up | Ratio | Ratio without start-up |"
echo "|---|---|---|---|---|---|"
make_wav "$work/blip.wav" 1 1
best() { sort -n | head -1; }
startup=$(for r in 1 2 3; do fresh; measure "$cli" convert -q -f wav --overwrite replace -o "$work/out" "$work/blip.wav"; echo "$cpu"; done | best)
declare -A bare=([mp3]="lame --silent -m s -b 128" [flac]="flac -s -f -5 -o" [ogg]="oggenc -Q -q 5 -o"
  [wav]="cp")
for fmt in mp3 flac ogg wav; do
  ours=() ref=()
  for r in 1 2 3; do
    fresh; measure "$cli" convert -q -f "$fmt" --overwrite replace -o "$work/out" "$work/five.wav"; ours+=("$cpu")
    fresh
    case $fmt in
      mp3) measure lame --silent -m s -b 128 "$work/five.wav" "$work/out/ref.mp3" ;;
      flac) measure flac -s -f -5 -o "$work/out/ref.flac" "$work/five.wav" ;;
      ogg) measure oggenc -Q -q 5 -o "$work/out/ref.ogg" "$work/five.wav" ;;
      wav) measure dd if="$work/five.wav" of="$work/out/ref.wav" bs=256k ;;
    esac
    ref+=("$cpu")
  done
  o=$(printf '%s\n' "${ours[@]}" | best); b=$(printf '%s\n' "${ref[@]}" | best)
  name=${bare[$fmt]%% *}; [ "$fmt" = wav ] && name="dd bs=256k"
  echo "| $fmt | $o | $b ($name) | $(echo "$o $startup" | awk '{printf "%.2f", $1 - $2}') | $(echo "$o $b" | awk '{printf "%.3f", $1 / $2}') | $(echo "$o $startup $b" | awk '{printf "%.3f", ($1 - $2) / $3}') |"
done
echo
echo "Start-up of sonomorph-cli (a 1-second file to WAV): $startup s CPU"

echo
echo "Peak memory converting a 1-hour WAV (one entry):"
echo
echo "| Format | Peak RSS MB | Wall s | Load |"
echo "|---|---|---|---|"
make_wav "$work/hour.wav" 3600 5
for fmt in mp3 flac ogg; do
  fresh; l=$(load); measure "$cli" convert -q -f "$fmt" --overwrite replace -o "$work/out" "$work/hour.wav"
  echo "| $fmt | $(echo "$rss" | awk '{printf "%.1f", $1 / 1024}') | $wall | $l |"
done
rm -f "$work/hour.wav"
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"

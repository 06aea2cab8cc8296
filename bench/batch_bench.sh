#!/usr/bin/env bash
# A batch of 20 WAV files of 3 minutes each, made here, converted to MP3 128 kbit/s,
# FLAC level 5, Ogg Vorbis q5 and Opus 128 kbit/s by sonomorph-cli with one file per core
# and with 1, by the ffmpeg command once per file (in sequence and one per core through
# xargs -P) and by SoundConverter's batch mode; against the physical limit, the bare
# encoder's (lame, flac, oggenc, opusenc) total CPU time over the cores. Then one 5-minute
# file against the bare encoder commands in CPU time, and the peak memory of a 1-hour file
# to each format. Prints Markdown tables.
#
#   bench/batch_bench.sh [SONOMORPH-CLI]   (default: builds build/bench/bin/sonomorph-cli)
#
# BATCH_FILES and BATCH_SECONDS change the batch (10 and 60 give the short batch the
# README's figures come from); BATCH_RUNS=3 takes the least of three runs of each batch.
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

source bench/bench_build.sh

cli=${1:-}
if [ -z "$cli" ]; then
  sonomorph_bench_build
  cli=$bench_dir/bin/sonomorph-cli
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

fresh() { rm -rf "$work/out" && mkdir -p "$work/out"; }

# A batch run BATCH_RUNS times (default 1) into a fresh folder, keeping the least wall time
# and the CPU time of that run: short batches on a shared machine vary by some percent.
runs=${BATCH_RUNS:-1}
measure_batch() {
  local best_wall= best_cpu= r
  for ((r = 0; r < runs; r++)); do
    fresh
    measure "$@"
    if [ -z "$best_wall" ] || awk "BEGIN{exit !($wall < $best_wall)}"; then
      best_wall=$wall best_cpu=$cpu
    fi
  done
  wall=$best_wall cpu=$best_cpu
}

ffmpeg_one() {  # format wav
  local codec
  case $1 in
    mp3) codec=(-c:a libmp3lame -b:a 128k) ;;
    flac) codec=(-c:a flac -compression_level 5) ;;
    ogg) codec=(-c:a libvorbis -q:a 5) ;;
    opus) codec=(-c:a libopus -b:a 128k) ;;
  esac
  ffmpeg -nostdin -v error -y -i "$2" "${codec[@]}" "$work/out/$(basename "$2" .wav).$1"
}
export -f ffmpeg_one

# The bare encoder of a format on one file: what no converter can do with less CPU.
bare_one() {  # format wav
  local out=$work/out/$(basename "$2" .wav).$1
  case $1 in
    mp3) lame --silent -m s -b 128 "$2" "$out" ;;
    flac) flac -s -f -5 -o "$out" "$2" ;;
    ogg) oggenc -Q -q 5 -o "$out" "$2" ;;
    opus) opusenc --quiet --bitrate 128 "$2" "$out" ;;
  esac
}
export -f bare_one
export work

# SoundConverter's batch mode (no window needed), as many conversions at once as it
# picks itself: MP3 at 128 kbit/s CBR, Vorbis at quality 0.5, FLAC at level 5.
soundconverter_batch() {  # format
  local opts
  case $1 in
    mp3) opts=(-f mp3 -m cbr -q 128) ;;
    ogg) opts=(-f ogg -q 0.5) ;;
    flac) opts=(-f flac -q 5) ;;
    opus) opts=(-f opus -q 128) ;;
  esac
  soundconverter -b "$work"/src/*.wav "${opts[@]}" -e overwrite -o "$work/out"
}
export -f soundconverter_batch

echo "sonomorph-cli: $cli"
echo "cores: $(nproc); batch: $files WAV files of $seconds s (44.1 kHz 16-bit stereo); each batch least of $runs run(s)"
echo
cores=$(nproc)
ratio() { echo "$1 $2" | awk '{printf "%.2f", $1 / $2}'; }
echo "| Format | Run | Wall s | CPU s | Load | Note |"
echo "|---|---|---|---|---|---|"
declare -A summary
for fmt in mp3 flac ogg opus; do
  l=$(load); measure_batch "$cli" convert -q -f "$fmt" -j "$cores" --overwrite replace -o "$work/out" "$work"/src/*.wav
  ours=$wall; echo "| $fmt | sonomorph -j $cores | $wall | $cpu | $l | |"
  l=$(load); measure_batch "$cli" convert -q -f "$fmt" -j 1 --overwrite replace -o "$work/out" "$work"/src/*.wav
  echo "| $fmt | sonomorph -j 1 | $wall | $cpu | $l | |"
  l=$(load); measure_batch bash -c "for f in $work/src/*.wav; do ffmpeg_one $fmt \$f; done"
  fastest=$wall; peer="ffmpeg in sequence"
  echo "| $fmt | ffmpeg, one file after the other | $wall | $cpu | $l | |"
  l=$(load); measure_batch bash -c "ls $work/src/*.wav | xargs -P$cores -I{} bash -c 'ffmpeg_one $fmt {}'"
  echo "| $fmt | ffmpeg, xargs -P$cores | $wall | $cpu | $l | |"
  if awk "BEGIN{exit !($wall < $fastest)}"; then fastest=$wall; peer="ffmpeg xargs -P$cores"; fi
  if command -v soundconverter >/dev/null; then
    l=$(load); measure_batch bash -c "soundconverter_batch $fmt"
    made=$(find "$work/out" -name "*.$fmt" | wc -l)
    note="$made of $files files made"
    if [ "$made" -eq "$files" ] && awk "BEGIN{exit !($wall < $fastest)}"; then
      fastest=$wall; peer="SoundConverter -b"
    fi
    echo "| $fmt | SoundConverter -b | $wall | $cpu | $l | $note |"
  else
    echo "| $fmt | SoundConverter -b | | | | not installed |"
  fi
  l=$(load); measure_batch bash -c "for f in $work/src/*.wav; do bare_one $fmt \$f; done"
  limit=$(echo "$cpu $cores" | awk '{printf "%.2f", $1 / $2}')
  echo "| $fmt | physical limit: bare encoder CPU / $cores cores | $limit | $cpu | $l | |"
  summary[$fmt]="| $fmt | $ours | $fastest ($peer) | $(ratio "$ours" "$fastest") | $limit | $(ratio "$ours" "$limit") |"
done
echo
echo "| Format | sonomorph -j $cores wall s | Fastest peer wall s | Ratio to it | Limit s | Ratio to limit |"
echo "|---|---|---|---|---|---|"
for fmt in mp3 flac ogg opus; do echo "${summary[$fmt]}"; done

echo
echo "One 5-minute file, CPU seconds (user + sys, least of 3 runs, taken in turn):"
echo
echo "| Format | sonomorph | bare encoder | sonomorph minus start-up | Ratio | Ratio without start-up |"
echo "|---|---|---|---|---|---|"
make_wav "$work/blip.wav" 1 1
best() { sort -n | head -1; }
startup=$(for r in 1 2 3; do fresh; measure "$cli" convert -q -f wav --overwrite replace -o "$work/out" "$work/blip.wav"; echo "$cpu"; done | best)
declare -A bare=([mp3]="lame --silent -m s -b 128" [flac]="flac -s -f -5 -o" [ogg]="oggenc -Q -q 5 -o"
  [opus]="opusenc --bitrate 128" [wav]="cp")
for fmt in mp3 flac ogg opus wav; do
  ours=() ref=()
  for r in 1 2 3; do
    fresh; measure "$cli" convert -q -f "$fmt" --overwrite replace -o "$work/out" "$work/five.wav"; ours+=("$cpu")
    fresh
    case $fmt in
      mp3) measure lame --silent -m s -b 128 "$work/five.wav" "$work/out/ref.mp3" ;;
      flac) measure flac -s -f -5 -o "$work/out/ref.flac" "$work/five.wav" ;;
      ogg) measure oggenc -Q -q 5 -o "$work/out/ref.ogg" "$work/five.wav" ;;
      opus) measure opusenc --quiet --bitrate 128 "$work/five.wav" "$work/out/ref.opus" ;;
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

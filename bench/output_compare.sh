#!/usr/bin/env bash
# Whether a change of speed kept the output bytes: converts sources made by other tools
# (sox, flac, lame, with tags) to every output format with a previous build and with
# this one, and compares the files byte for byte (Ogg's random stream serial numbers
# aside). Prints a Markdown table; exits 1 when any output differs.
#
#   bench/output_compare.sh PREVIOUS [SONOMORPH-CLI]
#
# PREVIOUS is the sonomorph-cli of the previous build, or a git revision, which is then
# built (optimised) in a temporary worktree. SONOMORPH-CLI defaults to build/bench's.
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
source bench/bench_build.sh

previous=${1:?usage: bench/output_compare.sh PREVIOUS [SONOMORPH-CLI]}
cli=${2:-}
if [ -z "$cli" ]; then
  sonomorph_bench_build
  cli=$bench_dir/bin/sonomorph-cli
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/sonomorph-compare.XXXXXX")
tree=
cleanup() {
  if [ -n "$tree" ]; then git worktree remove --force "$tree" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

if [ ! -x "$previous" ]; then
  tree=$work/previous
  git worktree add -q --detach "$tree" "$previous"
  (
    cd "$tree"
    export CCACHE_BASEDIR="$PWD"
    sonomorph_bench_configure
    # The plug-ins that revision has.
    targets=(sonomorph-cli)
    for plugin in sonomorph-ffmpeg sonomorph-update; do
      grep -q "^build $plugin:" "$bench_dir/build.ninja" && targets+=("$plugin")
    done
    cmake --build "$bench_dir" --target "${targets[@]}" >/dev/null
  )
  previous=$tree/build/bench/bin/sonomorph-cli
fi

# Sources other tools made: plain and tagged, 16 and 24 bits, mono and stereo.
mkdir -p "$work/src"
sox -n -r 44100 -b 16 -c 2 "$work/src/stereo16.wav" synth 4 sine 300-900 pinknoise gain -6
sox -n -r 48000 -b 24 -c 1 "$work/src/mono24.wav" synth 3 sine 500 gain -3
sox "$work/src/stereo16.wav" "$work/src/tagged.flac"
metaflac --set-tag=ARTIST=Someone --set-tag=TITLE="A title" --set-tag=TRACKNUMBER=3 \
  "$work/src/tagged.flac"
lame --silent -b 160 --ta Someone --tt "A title" --tn 4 "$work/src/stereo16.wav" \
  "$work/src/tagged.mp3"

formats=(wav flac ape mp3 ogg opus m4a wma)
for build in previous current; do
  exe=$previous
  [ $build = current ] && exe=$cli
  for fmt in "${formats[@]}"; do
    XDG_CONFIG_HOME=$work/config-$build HOME=$work "$exe" convert -q -f "$fmt" \
      -o "$work/$build/$fmt" "$work"/src/* >/dev/null 2>"$work/$build-$fmt.err" ||
      { echo "$build build failed on $fmt:" >&2; tail -3 "$work/$build-$fmt.err" >&2; }
  done
done

# Ogg streams take a random serial number, which every page and its checksum carry:
# those fields are left out of the comparison.
same_file() {  # a b
  case $1 in
    *.ogg | *.opus)
      /usr/bin/python3 - "$1" "$2" <<'PY'
import sys
def pages(path):
    data, out, at = bytearray(open(path, "rb").read()), [], 0
    while at + 27 <= len(data) and data[at:at + 4] == b"OggS":
        count = data[at + 26]
        size = 27 + count + sum(data[at + 27:at + 27 + count])
        page = data[at:at + size]
        page[14:18] = page[22:26] = b"\0\0\0\0"
        out.append(bytes(page))
        at += size
    return out, at == len(data)
a, b = pages(sys.argv[1]), pages(sys.argv[2])
sys.exit(0 if a == b and a[1] else 1)
PY
      ;;
    *) cmp -s "$1" "$2" ;;
  esac
}

echo "previous: $previous"
echo "current:  $cli"
echo
echo "| Output format | Files | Identical | Different |"
echo "|---|---|---|---|"
status=0
for fmt in "${formats[@]}"; do
  files=0 same=0 differ=()
  for out in "$work/previous/$fmt"/*; do
    [ -e "$out" ] || continue
    files=$((files + 1))
    if same_file "$out" "$work/current/$fmt/$(basename "$out")"; then
      same=$((same + 1))
    else
      differ+=("$(basename "$out")")
    fi
  done
  # An output only the current build made differs too.
  for out in "$work/current/$fmt"/*; do
    [ -e "$out" ] && [ ! -e "$work/previous/$fmt/$(basename "$out")" ] &&
      { files=$((files + 1)); differ+=("$(basename "$out") (new)"); }
  done
  [ ${#differ[@]} -eq 0 ] || status=1
  echo "| $fmt | $files | $same | ${differ[*]:-} |"
done
exit $status

#!/usr/bin/env bash
# The bash completion of sonomorph-cli, driven as bash drives it: COMP_WORDS and COMP_CWORD
# set, the function called, COMPREPLY read. What it offers is checked against what the
# program itself reports and accepts (formats, settings list, settings set).
#
#   tests/scripts/completion_test.sh SOURCE_DIR BIN_DIR
set -uo pipefail
root=${1:?source folder}
bin=${2:?folder of sonomorph-cli}
cli=$bin/sonomorph-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config HOME=$work ASAN_OPTIONS=detect_leaks=0
failures=0

if [ ! -f /usr/share/bash-completion/bash_completion ]; then
  echo "bash-completion is not installed" >&2
  exit 77
fi
# shellcheck disable=SC1091
source /usr/share/bash-completion/bash_completion
# shellcheck disable=SC1091
source "$root/src/cli/completion/sonomorph-cli.bash"

# Completes the words given (the last one is the word being typed); prints COMPREPLY sorted,
# one a line.
complete_words() {
  COMP_WORDS=("$cli" "$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMP_LINE="${COMP_WORDS[*]}"
  COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  _sonomorph_cli
  printf '%s\n' "${COMPREPLY[@]}" | sed '/^$/d' | sort
}

expect_same() {
  local what=$1 expected=$2 got=$3
  if [ "$expected" != "$got" ]; then
    echo "FAIL: $what" >&2
    diff <(echo "$expected") <(echo "$got") >&2
    failures=$((failures + 1))
  fi
}

# -f offers exactly the output formats the program writes (the extensions of its writers).
writers=$("$cli" formats | awk '$1 == "writer" {print $4}' | sort)
[ -n "$writers" ] || { echo "FAIL: formats lists no writer" >&2; exit 1; }
for option in -f --format; do
  expect_same "convert $option <Tab>" "$writers" "$(complete_words convert "$option" "")"
done
expect_same "convert -f fl<Tab>" "flac" "$(complete_words convert -f fl)"

# --set mp3<Tab>: every stored setting whose name starts so, ready for its value.
settings=$("$cli" settings list | cut -d= -f1)
mp3=$(echo "$settings" | grep '^mp3' | sed 's/$/=/' | sort)
[ "$(echo "$mp3" | wc -l)" -ge 5 ] || { echo "FAIL: few mp3 settings listed: $mp3" >&2; exit 1; }
expect_same "convert --set mp3<Tab>" "$mp3" "$(complete_words convert --set mp3)"
expect_same "convert --set <Tab>" "$(echo "$settings" | sed 's/$/=/' | sort)" \
  "$(complete_words convert -o out --set "")"

# NAME=<Tab> offers values the store takes; one past the last is refused.
for name in mp3mode flaccompression opusapplication codec tags; do
  values=$(complete_words convert --set "$name=" | sed "s/^$name=//")
  if [ -z "$values" ]; then
    echo "FAIL: no values offered for $name" >&2
    failures=$((failures + 1))
    continue
  fi
  for v in $values; do
    "$cli" settings set "$name" "$v" 2>/dev/null ||
      { echo "FAIL: $name=$v offered but refused" >&2; failures=$((failures + 1)); }
  done
  last=$(echo "$values" | sort -n | tail -1)
  if "$cli" settings set "$name" $((last + 1)) 2>/dev/null; then
    echo "FAIL: $name takes $((last + 1)), which completion leaves out" >&2
    failures=$((failures + 1))
  fi
  expect_same "settings set $name <Tab>" "$values" "$(complete_words settings set "$name" "")"
done
expect_same "settings get mp3<Tab>" "$(echo "$settings" | grep '^mp3' | sort)" \
  "$(complete_words settings get mp3)"

# Commands and the fixed operands and option values.
expect_same "con<Tab>" "convert" "$(complete_words con)"
expect_same "-v <Tab> after a global option" "$(complete_words "")" "$(complete_words -v "")"
expect_same "settings <Tab>" "$(printf 'get\nlist\nset')" "$(complete_words settings "")"
expect_same "shell <Tab>" "$(printf 'install\nuninstall')" "$(complete_words shell "")"
expect_same "--overwrite <Tab>" "$(printf 'ask\nrename\nreplace')" \
  "$(complete_words convert --overwrite "")"
expect_same "--replaygain <Tab>" "$(printf '0\n1\n2')" "$(complete_words convert --replaygain "")"
# Every option --help lists for convert is offered after a dash.
help_options=$("$cli" --help | sed -n '/^Options of convert:/,/^Options/p' |
  grep -oE '^  -[^ ]*(, --[^ ]*)?' | tr -d ',' | tr ' ' '\n' | sed '/^$/d')
offered=$(complete_words convert -)
for option in $help_options; do
  grep -qx -- "$option" <<<"$offered" ||
    { echo "FAIL: convert -<Tab> lacks $option" >&2; failures=$((failures + 1)); }
done

# Sources: folders and the files the program reads, in any case; nothing else.
mkdir -p "$work/music/sub"
touch "$work/music/a.wav" "$work/music/B.FLAC" "$work/music/list.m3u" "$work/music/notes.txt" \
  "$work/music/cover.jpg"
pushd "$work/music" >/dev/null || exit 1
expect_same "convert <Tab> in a music folder" "$(printf 'B.FLAC\na.wav\nlist.m3u\nsub')" \
  "$(complete_words convert -f flac "")"
# A free-text argument offers nothing, even where files lie.
expect_same "convert -j <Tab>" "" "$(complete_words convert -j "")"
popd >/dev/null || exit 1

# The zsh script at least parses.
if command -v zsh >/dev/null; then
  zsh -n "$root/src/cli/completion/_sonomorph-cli" ||
    { echo "FAIL: zsh cannot parse _sonomorph-cli" >&2; failures=$((failures + 1)); }
fi

if [ $failures -ne 0 ]; then
  echo "$failures failure(s)" >&2
  exit 1
fi
echo "completion checks passed"

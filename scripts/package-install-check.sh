#!/usr/bin/env bash
# Installs the Debian package on a brand-new Debian 12 system, converts with it, and checks
# that removing it leaves none of its files behind. Needs root (for fresh-debian-check).
#
#   scripts/package-install-check.sh build/package/sonomorph_*.deb
#
# It copies the package and itself into a scratch git repository and runs itself there
# with --inside through fresh-debian-check, which clones that repository into a new chroot.
set -euo pipefail

if [ "${1:-}" != "--inside" ]; then
  deb=$(realpath "${1:?the .deb to check}")
  here=$(cd "$(dirname "$0")" && pwd)
  fresh=${FRESH_DEBIAN_CHECK:-$here/../../shared/tools/fresh-debian-check}
  repo=$(mktemp -d)
  trap 'rm -rf "$repo"' EXIT
  cp "$deb" "$repo/"
  cp "$0" "$repo/check.sh"
  git -C "$repo" init -q
  git -C "$repo" add .
  git -C "$repo" -c user.name=check -c user.email=check@localhost commit -qm "package check"
  rc=0
  "$fresh" "$repo" ./check.sh --inside || rc=$?
  exit $rc
fi

# Inside the fresh system, as root, in the clone.
export DEBIAN_FRONTEND=noninteractive
step() { echo "=== $*"; }
fail() {
  echo "FAIL: $*"
  exit 1
}

step "apt install"
apt-get update -qq >/dev/null
# man-db to read the pages; python3 makes the test signal (there is no sox here).
apt-get install -y -qq --no-install-recommends man-db python3 >/dev/null
before=$(dpkg-query -W -f='${Package}\n' | sort)
apt install -y ./sonomorph_*.deb 2>&1 | grep -E '^(The following NEW|  |[0-9]+ upgraded)' || true
added=$(comm -13 <(echo "$before") <(dpkg-query -W -f='${Package}\n' | sort))
echo "packages added: $(echo "$added" | wc -l)"
dpkg-query -W -f='Depends: ${Depends}\n' sonomorph

step "every installed binary finds its libraries"
mapfile -t listed < <(dpkg -L sonomorph)
for f in "${listed[@]}"; do
  [ -f "$f" ] || continue
  head -c 4 "$f" | grep -q 'ELF' || continue
  if ldd "$f" | grep 'not found'; then fail "$f lacks a library"; fi
  echo "ok $f"
done

step "sonomorph-cli formats"
sonomorph-cli --version
sonomorph-cli formats | grep -E '^writer' || fail "no writer listed"

step "convert"
work=$(mktemp -d)
python3 - "$work/tone.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)
    w.writeframes(b"".join(struct.pack("<hh", int(8000 * math.sin(2 * math.pi * 440 * i / 44100)),
                                       int(8000 * math.sin(2 * math.pi * 660 * i / 44100)))
                           for i in range(44100 * 2)))
PY
sonomorph-cli convert -f flac -o "$work/out" "$work/tone.wav" || fail "convert to FLAC"
sonomorph-cli convert -f mp3 -o "$work/out" "$work/tone.wav" || fail "convert to MP3"
# Opus is written through the FFmpeg plug-in, which the program loads from the package's
# library folder.
sonomorph-cli convert -f opus -o "$work/out" "$work/tone.wav" || fail "convert to Opus"
ls -l "$work/out"
[ "$(head -c 4 "$work/out/tone.flac")" = "fLaC" ] || fail "tone.flac is no FLAC stream"
[ "$(head -c 36 "$work/out/tone.opus" | tail -c 8)" = "OpusHead" ] || fail "tone.opus is no Ogg Opus stream"
python3 - "$work/out/tone.mp3" <<'PY' || fail "tone.mp3 holds no MPEG audio frame"
import sys
data = open(sys.argv[1], "rb").read()
at = 0
if data[:3] == b"ID3":  # the tag's size is four 7-bit bytes
    at = 10 + (data[6] << 21 | data[7] << 14 | data[8] << 7 | data[9])
assert data[at] == 0xff and data[at + 1] & 0xe0 == 0xe0, data[at:at + 4]
print("MPEG frame at", at, "of", len(data), "bytes")
PY

step "the update plug-in loads from the package"
# A server that is not there: the check must get as far as trying to download, which
# only the plug-in's download client does.
set +e
out=$(sonomorph-cli update-check --url http://127.0.0.1:9/version.xml 2>&1)
rc=$?
set -e
echo "$out (exit $rc)"
[ $rc -eq 1 ] || fail "update-check exit $rc"
echo "$out" | grep -q "Component" && fail "the update plug-in was not loaded"
echo "$out" | grep -q "download" || fail "update-check did not try to download"

step "the desktop program starts and converts unattended"
QT_QPA_PLATFORM=offscreen timeout 120 sonomorph /AUTOMATE "$work/tone.wav" ||
  fail "sonomorph /AUTOMATE"

step "man sonomorph-cli"
MANPAGER=cat COLUMNS=80 man sonomorph-cli | head -20
MANPAGER=cat man -w sonomorph || fail "no page for sonomorph"

step "dpkg -L sonomorph"
printf '%s\n' "${listed[@]}"

step "apt remove"
apt-get remove -y -qq sonomorph >/dev/null
left=0
for f in "${listed[@]}"; do
  if [ -d "$f" ] && [ ! -L "$f" ]; then
    # A folder may stay when another package owns it or something else lies in it.
    [ -n "$(ls -A "$f")" ] && continue
    dpkg-query -S "$f" >/dev/null 2>&1 && continue
    echo "left behind (empty folder): $f"
    left=$((left + 1))
  elif [ -e "$f" ] || [ -L "$f" ]; then
    echo "left behind: $f"
    left=$((left + 1))
  fi
done
[ $left -eq 0 ] || fail "$left path(s) remain after apt remove"
echo "nothing of the ${#listed[@]} listed paths remains"
echo "PACKAGE CHECK PASSED"

#!/usr/bin/env bash
# Start-up of sonomorph-cli: CPU time (user + sys, least of 7 runs) and shared libraries
# loaded by `formats` and `settings get codec`; when the desktop program is built, its time
# to a shown window (offscreen, and on an Xvfb server when there is one); and one 5-minute
# WAV to FLAC level 5 against `flac -5` in CPU time (whole processes, least of 3 runs
# taken in turn).
#
#   bench/startup_bench.sh [SONOMORPH-CLI]   (default: builds build/bench/bin/sonomorph-cli)
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

cli=${1:-}
if [ -z "$cli" ]; then
  source bench/bench_build.sh
  sonomorph_bench_build
  cli=$bench_dir/bin/sonomorph-cli
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/sonomorph-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_CONFIG_HOME=$work/config HOME=$work

# CPU milliseconds of one run of a command, to a tenth: the kernel's own account of the
# child (wait4), where time(1) rounds to 10 ms.
cpu_ms() {
  /usr/bin/python3 - "$@" 2>"$work/err" <<'PY' || { echo "failed: $*" >&2; tail -5 "$work/err" >&2; }
import os, subprocess, sys
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
_, status, usage = os.wait4(child.pid, 0)
print("%.1f" % ((usage.ru_utime + usage.ru_stime) * 1000))
sys.exit(os.waitstatus_to_exitcode(status))
PY
}
least() { sort -g | head -1; }
# Shared objects the dynamic loader initialised for a command.
libraries() { LD_DEBUG=libs "$@" 2>&1 >/dev/null | grep -c 'calling init:'; }

echo "sonomorph-cli: $cli"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo
echo "| Command | CPU ms (least of 7) | Libraries loaded |"
echo "|---|---|---|"
for cmd in "formats" "settings get codec"; do
  # shellcheck disable=SC2086
  ms=$(for r in 1 2 3 4 5 6 7; do cpu_ms "$cli" $cmd; done | least)
  # shellcheck disable=SC2086
  echo "| $cmd | $ms | $(libraries "$cli" $cmd) |"
done

# The desktop program, when it is built: wall time from the launch to the main window's
# first exposure (offscreen; least of 7), with the steps of that run, by a tool that starts
# as the program does.
gui_tool=$(dirname "$cli")/../bench-tools/gui_startup
if [ -x "$(dirname "$cli")/sonomorph" ]; then
  if [ -n "${bench_dir:-}" ]; then cmake --build "$bench_dir" --target gui_startup >/dev/null; fi
fi
# One row: the least of 7 launches with the environment given.
gui_row() {  # label env...
  local label=$1 best= line r
  shift
  for r in 1 2 3 4 5 6 7; do
    line=$(env "$@" "$gui_tool" "$(date +%s%N)" 2>/dev/null)
    if [ -z "$best" ] || [ "${line%% *}" -lt "${best%% *}" ]; then best=$line; fi
  done
  echo "| $label | ${best%% *} | $(env "$@" bash -c "$(declare -f libraries); libraries '$gui_tool' \$(date +%s%N)") | ${best#* } |"
}
if [ -x "$(dirname "$cli")/sonomorph" ] && [ -x "$gui_tool" ]; then
  echo
  echo "| Desktop program | ms to the window shown (least of 7) | Libraries loaded | Steps of that run (ms) |"
  echo "|---|---|---|---|"
  gui_row "sonomorph (offscreen)" QT_QPA_PLATFORM=offscreen
  # On an X server too, started beforehand so that its own start is not counted.
  if command -v Xvfb >/dev/null; then
    Xvfb -displayfd 3 -screen 0 1280x800x24 3>"$work/display" >/dev/null 2>&1 &
    xvfb=$!
    for r in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
    gui_row "sonomorph (X server, Xvfb)" QT_QPA_PLATFORM=xcb DISPLAY=":$(cat "$work/display")"
    kill $xvfb
  fi
fi

sox -n -r 44100 -b 16 -c 2 "$work/five.wav" synth 300 sine 200-900 pinknoise gain -6
ours=() ref=()
for r in 1 2 3; do
  ours+=("$(cpu_ms "$cli" convert -q -f flac --overwrite replace -o "$work/out" "$work/five.wav")")
  ref+=("$(cpu_ms flac -s -f -5 -o "$work/ref.flac" "$work/five.wav")")
done
o=$(printf '%s\n' "${ours[@]}" | least)
b=$(printf '%s\n' "${ref[@]}" | least)
echo
echo "| 5-minute WAV to FLAC level 5 | CPU ms |"
echo "|---|---|"
echo "| sonomorph-cli convert -f flac | $o |"
echo "| flac -5 | $b |"
echo "| ratio | $(echo "$o $b" | awk '{printf "%.3f", $1 / $2}') |"
echo "| libraries loaded by the conversion | $(libraries "$cli" convert -q -f flac --overwrite replace -o "$work/out" "$work/five.wav") |"

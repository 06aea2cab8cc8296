#!/usr/bin/env bash
# Checks every C++ file of src/, tests/, fuzz/ and bench/ against the naming rules in
# .clang-tidy with Debian's clang-tidy 14. Needs build/sanitize built first (the Qt
# sources include moc's output); the fuzz and bench programs come from a Clang
# configuration that is configured, never built.
#
#   scripts/check-names.sh [FILE...]   (default: every file)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
built=build/sanitize
extra=build/names
if [ ! -f $extra/build.ninja ]; then
  CC=clang CXX=clang++ cmake -S . -B $extra -G Ninja -DSONOMORPH_FUZZ=ON -DSONOMORPH_BENCH=ON \
    -DSONOMORPH_TESTS=OFF -DSONOMORPH_GUI=OFF >/dev/null
fi
mkdir -p $extra/all
python3 - "$root" $built/compile_commands.json $extra/compile_commands.json >$extra/all/compile_commands.json <<'PY'
import json, sys
root, built, extra = sys.argv[1:]
commands = json.load(open(built))
commands += [c for c in json.load(open(extra))
             if c["file"].startswith((root + "/fuzz/", root + "/bench/"))]
json.dump(commands, sys.stdout)
PY
if [ $# -gt 0 ]; then
  files=("$@")
else
  files=("$root/(src|tests|fuzz|bench)/")
fi
log=$extra/clang-tidy.log
if ! run-clang-tidy -p $extra/all -quiet -j"$(nproc)" "${files[@]}" >$log 2>&1; then
  echo "check-names.sh: names that break the rules in .clang-tidy:" >&2
  sed 's/\x1b\[[0-9;]*m//g' $log | grep -E '(error|warning): ' | sort -u >&2 || cat $log >&2
  exit 1
fi

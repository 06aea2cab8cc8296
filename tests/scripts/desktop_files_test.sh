#!/usr/bin/env bash
# The AppStream metainfo and the desktop entry as the build installs them pass their
# validators without an error or a warning (AppStream's pedantic notes are allowed).
#
#   tests/scripts/desktop_files_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
root=${1:?source folder}
build=${2:?build folder}
metainfo=$build/share/metainfo/io.github.sonomorph.Sonomorph.metainfo.xml
entry=$root/src/app/io.github.sonomorph.Sonomorph.desktop
failures=0
checked=0

if command -v appstreamcli >/dev/null; then
  checked=$((checked + 1))
  out=$(appstreamcli validate --no-net --no-color "$metainfo" 2>&1)
  rc=$?
  # I: info, W: warning, E: error; P: pedantic notes only.
  if [ $rc -ne 0 ] || grep -qE '^[EWI]: ' <<<"$out"; then
    echo "FAIL: appstreamcli validate $metainfo" >&2
    echo "$out" >&2
    failures=$((failures + 1))
  fi
  # The media types it provides are those of the desktop entry.
  entry_types=$(sed -n 's/^MimeType=//p' "$entry" | tr ';' '\n' | grep -v '^inode/' | sed '/^$/d' | sort)
  provided=$(sed -n 's:.*<mediatype>\(.*\)</mediatype>.*:\1:p' "$metainfo" | sort)
  if [ -z "$provided" ] || [ "$entry_types" != "$provided" ]; then
    echo "FAIL: the metainfo's media types differ from the desktop entry's" >&2
    diff <(echo "$entry_types") <(echo "$provided") >&2
    failures=$((failures + 1))
  fi
fi
if command -v desktop-file-validate >/dev/null; then
  checked=$((checked + 1))
  out=$(desktop-file-validate "$entry" 2>&1)
  if [ $? -ne 0 ] || [ -n "$out" ]; then
    echo "FAIL: desktop-file-validate $entry" >&2
    echo "$out" >&2
    failures=$((failures + 1))
  fi
fi
if [ $checked -eq 0 ]; then
  echo "neither appstreamcli nor desktop-file-validate is installed" >&2
  exit 77
fi
[ $failures -eq 0 ] || exit 1
echo "$checked validator(s) passed"

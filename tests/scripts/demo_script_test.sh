#!/usr/bin/env bash
# scripts/demo with stand-ins for the build, the packer, Wine and its server:
# it asks for the demo's build only, and exits with the demo's status.
# Usage: demo_script_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/zorvex-demo-script.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

mkdir -p "$work/scripts" "$work/build/bin" "$work/path"
cp "$source_dir/scripts/demo" "$work/scripts/demo"
stub() { # FILE BODY
  printf '#!/bin/sh\n%s\n' "$2" >"$1"
  chmod +x "$1"
}
stub "$work/scripts/build" 'echo "$@" >>"$0.calls"'
stub "$work/build/bin/zorvex-pack" 'exit 0'
# wine-run PROGRAM --status N: the demo's status is N.
stub "$work/scripts/wine-run" 'echo "ran $1"; [ "$2" = --status ] && exit "$3"; exit 0'
stub "$work/path/wineserver" 'exit 0'

for status in 0 3 42; do
  actual=0
  PATH="$work/path:$PATH" "$work/scripts/demo" --status "$status" >"$work/out" 2>&1 || actual=$?
  [ "$actual" = "$status" ] || { cat "$work/out"; fail "scripts/demo --status $status exited with $actual"; }
  grep -q "demo.exe exited with status $status" "$work/out" || { cat "$work/out"; fail "no status line"; }
done
[ "$(sort -u "$work/scripts/build.calls")" = demo ] || fail "scripts/build was asked for: $(cat "$work/scripts/build.calls")"
echo "scripts/demo builds the demo only and passes its status through"

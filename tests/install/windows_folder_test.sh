#!/usr/bin/env bash
# The folder for Windows users as they meet it: made and zipped as
# scripts/install --windows does, unzipped into Wine's C: drive, and its
# zorvex-pack.exe run from there under Wine, finding its kit beside it.
# Usage: windows_folder_test.sh WIN_BUILD FOLDER_SCRIPT LIBRARY PROGRAM WINE_RUN
# (PROGRAM: a console program that prints its arguments, argv_echo.exe)
set -euo pipefail
win_build=$1 folder_script=$2 library=$3 program=$4 wine_run=$5
prefix=${WINEPREFIX:-$(dirname "$wine_run")/../build/wineprefix}
name=zorvex-folder-test-$$
work=$(mktemp -d "${TMPDIR:-/tmp}/zorvex-windows-folder.XXXXXX")
unzipped=$prefix/drive_c/$name
trap 'rm -rf "$work" "$unzipped"' EXIT

fail() { echo "FAILED: $*" >&2; exit 1; }

cmake -DWIN_BUILD="$win_build" -DFOLDER="$work/zorvex" -P "$folder_script" >/dev/null
mkdir -p "$unzipped"
(cd "$unzipped" && cmake -E tar xf "$work/zorvex.zip")
folder=$unzipped/zorvex
for installed in bin/zorvex-pack.exe lib/zorvex/zorvex-run.dll lib/zorvex/default-icon.png \
                 lib/cmake/Zorvex/ZorvexConfig.cmake lib/cmake/Zorvex/ZorvexConfigVersion.cmake; do
  [ -f "$folder/$installed" ] || fail "the zip lacks zorvex/$installed"
done
[ ! -e "$folder/bin/zorvex-pack" ] || fail "the folder for Windows holds the Linux packer"

windows_folder="C:\\$name\\zorvex"
pack() { "$wine_run" "$windows_folder\\bin\\zorvex-pack.exe" "$@"; }
cp "$library" "$unzipped/app.dll"
mkdir -p "$unzipped/app"
echo hello >"$unzipped/app/readme.txt"
pack data "C:\\$name\\app.dll" "C:\\$name\\app" -o "C:\\$name\\app.bin" -q </dev/null ||
  fail "zorvex-pack.exe data failed"
pack inspect "C:\\$name\\app.bin" </dev/null >"$work/inspect.log" || { cat "$work/inspect.log"; fail "inspect failed"; }
grep -qF "'readme.txt'" "$work/inspect.log" || { cat "$work/inspect.log"; fail "inspect does not list readme.txt"; }

# The kit is found beside the program, at bin\..\lib\zorvex, with no --kit,
# and the package it makes runs the program with the user's arguments.
mkdir -p "$unzipped/tool/bin"
cp "$program" "$unzipped/tool/bin/echo.exe"
pack exe --run 'bin\echo.exe' "C:\\$name\\tool" -o "C:\\$name\\Tool.exe" --product Tool --console -q </dev/null ||
  fail "zorvex-pack.exe exe failed"
"$wine_run" "$unzipped/Tool.exe" hi </dev/null >"$work/tool.log" 2>&1 || { cat "$work/tool.log"; fail "Tool.exe failed"; }
grep -q "^=00680069" "$work/tool.log" || { cat "$work/tool.log"; fail "Tool.exe did not pass its argument on"; }
echo "the folder for Windows unzips and its packer runs from it"

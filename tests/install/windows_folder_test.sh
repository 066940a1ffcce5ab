#!/usr/bin/env bash
# The folder for Windows users as they meet it: made and zipped as
# scripts/install --windows does, unzipped into Wine's C: drive, and its
# zorvex-pack.exe run from there under Wine, finding its kit beside it.
# Usage: windows_folder_test.sh WIN_BUILD FOLDER_SCRIPT LIBRARY WINE_RUN
set -euo pipefail
win_build=$1 folder_script=$2 library=$3 wine_run=$4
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

# The kit is found beside the program, at bin\..\lib\zorvex, with no --kit.
status=0
pack exe "C:\\$name\\app.dll" "C:\\$name\\app" -o "C:\\$name\\App.exe" --product App </dev/null >"$work/exe.log" 2>&1 ||
  status=$?
if grep -q "launcher kit" "$work/exe.log"; then cat "$work/exe.log"; fail "zorvex-pack.exe did not find its kit"; fi
echo "the folder for Windows unzips and its packer runs from it"

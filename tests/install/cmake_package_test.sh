#!/usr/bin/env bash
# Installs the packer, the launcher kit and the CMake package into a fresh
# prefix, then builds the sample project against it as a user would: its
# program library and its console program cross-built with mingw-w64,
# packaged by zorvex_add_package (LIBRARY and RUN), run under Wine, and
# packaged again, from exactly the current files, when any of its inputs
# changes: the library, the program, its DLL, an asset (also one added or
# removed), the icon or an option.
# Usage: cmake_package_test.sh SAMPLE_DIR HOST_BUILD WIN_BUILD ICON OTHER_ICON WINE_RUN
set -euo pipefail
sample=$1 host_build=$2 win_build=$3 icon=$4 other_icon=$5 wine_run=$6
work=$(mktemp -d "${TMPDIR:-/tmp}/zorvex-cmake-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() { echo "FAILED: $*" >&2; exit 1; }

cmake --install "$host_build" --prefix "$prefix" >/dev/null
cmake --install "$win_build" --prefix "$prefix" >/dev/null
for installed in bin/zorvex-pack lib/zorvex/launcher-window.exe lib/zorvex/launcher-console.exe lib/zorvex/zorvex-run.dll \
                 lib/cmake/Zorvex/ZorvexConfig.cmake lib/cmake/Zorvex/ZorvexConfigVersion.cmake; do
  [ -e "$prefix/$installed" ] || fail "the installation lacks $installed"
done

cp -r "$sample" "$work/project"
cp "$icon" "$work/project/icon.png"
configure() { # BUILD_DIR [CMAKE ARGS...]
  local dir=$1; shift
  cmake -S "$work/project" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_TOOLCHAIN_FILE="$prefix/lib/cmake/Zorvex/mingw-w64-x86_64.cmake" "$@" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "configuring the sample"; }
}
build() { cmake --build "$work/build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "building the sample"; }; }
package=$work/build/MyApp.exe tool_package=$work/build/MyTool.exe
digest() { sha256sum "$package" "$tool_package" | cut -d' ' -f1 | tr '\n' ' '; }
# The next build packages again (or, with "same", does not), for the reason
# given: at least one of the two packages differs afterwards.
expect_rebuild() { # same|changed REASON
  local before
  before=$(digest)
  sleep 1  # a later modification time than the package's, at any time-stamp resolution
  build
  if [ "$1" = same ]; then
    grep -q "no work to do" "$work/build.log" || { cat "$work/build.log"; fail "$2: built again"; }
  else
    [ "$(digest)" != "$before" ] || fail "$2: the package was not made again"
  fi
}
run_package() { # EXPECTED_STATUS EXPECTED_OUTPUT [PACKAGE]
  local status=0 run=${3:-$package}
  "$wine_run" "$run" >"$work/run.log" 2>&1 || status=$?
  [ "$status" = "$1" ] || { cat "$work/run.log"; fail "${run##*/} exited with $status, not $1"; }
  grep -qF "$2" "$work/run.log" || { cat "$work/run.log"; fail "${run##*/} did not print '$2'"; }
}
holds() { "$prefix/bin/zorvex-pack" inspect "$1" | grep -F "'$2'" >/dev/null; } # PACKAGE ENTRY

configure "$work/build"
build
[ -f "$package" ] || fail "no MyApp.exe after the build"
run_package 3 "greeting: hello from the assets"
expect_rebuild same "nothing changed"

printf 'changed greeting' >"$work/project/assets/greeting.txt"
expect_rebuild changed "an asset changed"
printf 'new' >"$work/project/assets/added.txt"
expect_rebuild changed "an asset was added"
holds "$package" added.txt || fail "added.txt is not in the package"
sed -i 's/return 3;/return 4;/' "$work/project/app.cpp"
expect_rebuild changed "the program library changed"
run_package 4 "greeting: changed greeting"

# RUN: the program target with its DLL and the assets beside it, packaged
# again when the program or the DLL changes.
run_package 5 "tool greeting: changed greeting" "$tool_package"
sed -i 's/return 5;/return 6;/' "$work/project/tool.cpp"
expect_rebuild changed "the program changed"
run_package 6 "tool greeting: changed greeting" "$tool_package"
sed -i 's/"tool greeting"/"tool label"/' "$work/project/greeter.cpp"
expect_rebuild changed "the program's DLL changed"
run_package 6 "tool label: changed greeting" "$tool_package"

# A file removed from the assets leaves both packages and the program's
# staging folder.
holds "$tool_package" added.txt && [ -e "$work/build/MyTool_folder/added.txt" ] ||
  fail "added.txt is not in MyTool.exe or its staging folder"
rm "$work/project/assets/added.txt"
expect_rebuild changed "an asset was removed"
! holds "$package" added.txt || fail "MyApp.exe still holds the removed added.txt"
! holds "$tool_package" added.txt || fail "MyTool.exe still holds the removed added.txt"
[ ! -e "$work/build/MyTool_folder/added.txt" ] || fail "the staging folder keeps the removed added.txt"
cp "$other_icon" "$work/project/icon.png"
expect_rebuild changed "the icon changed"
configure "$work/build" -DSAMPLE_VERSION=4.5
expect_rebuild changed "an option (VERSION) changed"
expect_rebuild same "nothing changed since the option"

# VERSION reaches the packer as its application version option.
configure "$work/versioned" -DSAMPLE_VERSION=2.3.1
ninja -C "$work/versioned" -t commands MyApp | grep -q -- "--app-version 2.3.1" ||
  fail "VERSION 2.3.1 does not reach zorvex-pack as --app-version"
# SIGN_CONTENTS: the program and its DLL are signed inside the package too.
openssl req -x509 -newkey rsa:2048 -days 2 -subj "/CN=Sample Signer" -noenc -keyout "$work/key.pem" \
  -out "$work/cert.pem" 2>/dev/null || fail "making a certificate"
configure "$work/signed" "-DSAMPLE_SIGNING=$work/cert.pem;$work/key.pem"
cmake --build "$work/signed" --target MySignedTool >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "building MySignedTool"; }
"$prefix/bin/zorvex-pack" inspect "$work/signed/MySignedTool.exe" >"$work/inspect.log" ||
  { cat "$work/inspect.log"; fail "inspect MySignedTool.exe"; }
grep -q "^  signed        'tool.exe' by 'CN=Sample Signer'$" "$work/inspect.log" &&
  grep -q "^  signed        'libgreeter.dll' by 'CN=Sample Signer'$" "$work/inspect.log" &&
  grep -q '^0 unsigned$' "$work/inspect.log" || { cat "$work/inspect.log"; fail "SIGN_CONTENTS left files unsigned"; }
echo "the installed package builds, runs and rebuilds the sample"

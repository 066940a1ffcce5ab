#!/usr/bin/env bash
# Installs the packer, the launcher kit and the CMake package into a fresh
# prefix, then builds the sample project against it as a user would: its
# program library and its console program cross-built with mingw-w64,
# packaged by zorvex_add_package (LIBRARY and RUN), run under Wine, and
# packaged again when the library, the program or an asset changes.
# Usage: cmake_package_test.sh SAMPLE_DIR HOST_BUILD WIN_BUILD ICON WINE_RUN
set -euo pipefail
sample=$1 host_build=$2 win_build=$3 icon=$4 wine_run=$5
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
package=$work/build/MyApp.exe
digest() { sha256sum "$package" | cut -d' ' -f1; }
# The next build packages again (or, with "same", does not), for the reason given.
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
run_package() { # EXPECTED_STATUS EXPECTED_OUTPUT
  local status=0
  "$wine_run" "$package" >"$work/run.log" 2>&1 || status=$?
  [ "$status" = "$1" ] || { cat "$work/run.log"; fail "MyApp.exe exited with $status, not $1"; }
  grep -qF "$2" "$work/run.log" || { cat "$work/run.log"; fail "MyApp.exe did not print '$2'"; }
}

configure "$work/build"
build
[ -f "$package" ] || fail "no MyApp.exe after the build"
run_package 3 "greeting: hello from the assets"
expect_rebuild same "nothing changed"

printf 'changed greeting' >"$work/project/assets/greeting.txt"
expect_rebuild changed "an asset changed"
printf 'new' >"$work/project/assets/added.txt"
expect_rebuild changed "an asset was added"
"$prefix/bin/zorvex-pack" inspect "$package" | grep -q "'added.txt'" || fail "added.txt is not in the package"
sed -i 's/return 3;/return 4;/' "$work/project/app.cpp"
expect_rebuild changed "the program library changed"
run_package 4 "greeting: changed greeting"

# RUN: the program target with the assets beside it, packaged again when it changes.
tool_status=0
"$wine_run" "$work/build/MyTool.exe" >"$work/tool.log" 2>&1 || tool_status=$?
[ "$tool_status" = 5 ] || { cat "$work/tool.log"; fail "MyTool.exe exited with $tool_status, not 5"; }
grep -qF "tool greeting: changed greeting" "$work/tool.log" || { cat "$work/tool.log"; fail "MyTool.exe did not greet"; }
sed -i 's/return 5;/return 6;/' "$work/project/tool.cpp"
build
tool_status=0
"$wine_run" "$work/build/MyTool.exe" >"$work/tool.log" 2>&1 || tool_status=$?
[ "$tool_status" = 6 ] || { cat "$work/tool.log"; fail "MyTool.exe was not packaged again after tool.cpp changed"; }

# VERSION reaches the packer as its application version option.
configure "$work/versioned" -DSAMPLE_VERSION=2.3.1
ninja -C "$work/versioned" -t commands MyApp | grep -q -- "--app-version 2.3.1" ||
  fail "VERSION 2.3.1 does not reach zorvex-pack as --app-version"
echo "the installed package builds, runs and rebuilds the sample"

#!/usr/bin/env bash
# Runs the launcher's disk-space tests with TEMP on a 20 MB tmpfs mounted for
# them (as root), and unmounts it; skipped (status 77) where no tmpfs can be
# mounted. Usage: small_disk_test.sh WINE_RUN TESTS.exe
set -uo pipefail
wine_run=$1 tests=$2
mount_point=$(mktemp -d "${TMPDIR:-/tmp}/zorvex-small-disk.XXXXXX")
if ! mount -t tmpfs -o size=20m zorvex-small-disk "$mount_point" 2>/dev/null; then
  rmdir "$mount_point"
  echo "SKIPPED: cannot mount a 20 MB tmpfs here (needs root): the disk-space tests did not run"
  exit 77
fi
trap 'umount "$mount_point"; rmdir "$mount_point"' EXIT
# Wine's Z: drive is the Unix root.
ZORVEX_TEST_SMALL_DISK="Z:${mount_point//\//\\}" "$wine_run" "$tests" --gtest_filter='SmallDisk/DiskSpace.*:DiskSpaceFits.*'

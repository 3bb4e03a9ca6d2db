#!/usr/bin/env bash
# Writes the attached data of the name and frame cases, packs each into a
# launcher with --data-in, then runs the test that starts them:
#   packed_rules.sh WINE_RUN TEST_PROGRAM PACKER WORK_DIR
set -euo pipefail
wine_run=$1 test_program=$2 packer=$3 work=$4

rm -rf "$work"
mkdir -p "$work"
"$wine_run" "$test_program" --write "$work"
find "$work" -maxdepth 1 -name '*.bin' -print0 |
  xargs -0 -P "$(nproc)" -I{} sh -c 'exec "$1" -q --data-in "$2" -o "${2%.bin}.exe"' pack "$packer" {}
QUELTA_PACKED_RULES_DIR="$work" exec "$wine_run" "$test_program"

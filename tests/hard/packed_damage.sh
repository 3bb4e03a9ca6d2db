#!/usr/bin/env bash
# Packs damaged variants into real launchers and runs the test that starts
# them (a CTest test of its own; the packer is a host program):
#   packed_damage.sh WINE_RUN VARIANTS_TOOL PACKER TEST_PROGRAM WORK_DIR SEED COUNT
# VARIANTS_TOOL writes WORK_DIR/vN.bin, the packer makes each one vN.exe
# with --data-in, then TEST_PROGRAM runs them all.
set -euo pipefail
wine_run=$1 variants=$2 packer=$3 test_program=$4 work=$5 seed=$6 count=$7

rm -rf "$work"
mkdir -p "$work"
"$wine_run" "$variants" "$seed" "$count" "$work"
for ((i = 0; i < count; ++i)); do
  [ -f "$work/v$i.bin" ] || { echo "packed_damage: variant $i was not written" >&2; exit 1; }
done
# Packing is linking: a tenth of a second each, as many at once as there
# are processors.
find "$work" -maxdepth 1 -name 'v*.bin' -print0 |
  xargs -0 -P "$(nproc)" -I{} sh -c 'exec "$1" -q --data-in "$2" -o "${2%.bin}.exe"' pack "$packer" {}
QUELTA_HARD_PACKED_DIR="$work" QUELTA_HARD_PACKED_SEED="$seed" QUELTA_HARD_PACKED_COUNT="$count" \
  exec "$wine_run" "$test_program"

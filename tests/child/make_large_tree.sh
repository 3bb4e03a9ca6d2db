#!/usr/bin/env bash
# The report application with many files beside it, so that unpacking
# takes long enough for something to happen in the middle:
#   make_large_tree.sh MAIN_DLL DEPENDENCY_DLL PAYLOAD_TXT OUT_DIR
set -euo pipefail
main=$1 dep=$2 payload=$3 out=$4
rm -rf "$out"
mkdir -p "$out/data" "$out/bulk"
cp "$main" "$out/main.dll"
cp "$dep" "$out/fixture_dep.dll"
cp "$payload" "$out/data/payload.txt"
for i in $(seq -w 1 300); do
  seq "$((10#$i))" 7 60000 >"$out/bulk/file_$i.txt"
done
touch "$out.stamp"

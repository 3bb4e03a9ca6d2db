#!/usr/bin/env bash
# Writes a small application tree for the unpacking tests: main.dll, an
# empty file, a file of exactly one write chunk, nested directories, a
# non-ASCII name and a file larger than one decoder output.
set -euo pipefail
tree=$1
rm -rf "$tree"
mkdir -p "$tree/data/deep/er" "$tree/lib"
export LC_ALL=C
bytes() { # count seed
  awk -v n="$1" -v seed="$2" 'BEGIN { srand(seed); for (i = 0; i < n; i++) printf "%c", int(rand() * 256) }'
}
{ printf 'MZ'; bytes 4094 1; } > "$tree/main.dll"
: > "$tree/empty.txt"
bytes 32768 2 > "$tree/lib/chunk.bin"
printf 'key=value\r\n' > "$tree/data/config.txt"
{ bytes 150000 3; head -c 150000 < <(yes 'a line of text'); } > "$tree/data/deep/er/big.bin"
printf 'caf\xc3\xa9\n' > "$tree/data/$(printf 'caf\xc3\xa9').txt"

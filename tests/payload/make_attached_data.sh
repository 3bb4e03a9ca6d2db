#!/usr/bin/env bash
# Packs a directory into attached data with the zstd command-line tool:
# header, file table (main.dll first, then the other files in byte order of
# their names, the last one marked last), one frame made by
#   zstd [ZSTD-OPTION...] of the concatenated contents, padding and the size
# trailer.   make_attached_data.sh OUT DIR [ZSTD-OPTION...]
set -euo pipefail
out=$(realpath -m "$1") dir=$2
shift 2
export LC_ALL=C
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

le() { # value bytes
  local v=$1 i
  for ((i = 0; i < $2; i++)); do
    printf "\\x$(printf %02x $(((v >> (8 * i)) & 255)))"
  done
}

cd "$dir"
names=(main.dll)
while IFS= read -r -d '' f; do
  f=${f#./}
  [ "$f" = main.dll ] || names+=("$f")
done < <(find . -type f -print0 | sort -z)

: > "$work/table"
: > "$work/contents"
last=$((${#names[@]} - 1))
for i in "${!names[@]}"; do
  f=${names[$i]}
  flags=0
  [ "$i" -eq "$last" ] && flags=4
  {
    le "$flags" 4
    le "$(stat -c %s "$f")" 8
    printf '%s' "${f//\//\\}" | iconv -f UTF-8 -t UTF-16LE
    printf '\0\0'
  } >> "$work/table"
  cat "$f" >> "$work/contents"
done
zstd -q -f "$@" -o "$work/frame" "$work/contents"

table_size=$(stat -c %s "$work/table")
frame_size=$(stat -c %s "$work/frame")
end=$((16 + table_size + frame_size))
padding=$(((8 - end % 8) % 8))
{
  le "$table_size" 8
  le "$frame_size" 8
  cat "$work/table" "$work/frame"
  head -c "$padding" /dev/zero
  le $((end + padding)) 8
} > "$out.partial"
mv "$out.partial" "$out"

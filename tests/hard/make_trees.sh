#!/usr/bin/env bash
# Application trees of the pipeline hard cases, each with the test
# application's DLL as main.dll:
#   make_trees.sh DLL OUT_DIR
# long:    paths that, unpacked, pass 260 characters (up to about 1,000)
# unicode: names outside ASCII, CJK and emoji (surrogate pairs in UTF-16)
# load:    a few small files in a few directories
# full:    one large file of zeros, far more than a small file system holds
set -euo pipefail
dll=$1 out=$2
rm -rf "$out"
mkdir -p "$out"

tree=$out/long
mkdir -p "$tree"
cp "$dll" "$tree/main.dll"
part() { printf 'level_%02d_%s' "$1" "$(printf '%*s' 51 '' | tr ' ' "$2")"; }
deep=$tree/deep
for i in 1 2 3 4; do deep=$deep/$(part "$i" a); done
mkdir -p "$deep"
printf 'past two hundred and sixty\n' >"$deep/file_at_about_three_hundred_characters.txt"
deeper=$deep
for i in 5 6 7 8 9 10 11 12 13 14 15 16; do deeper=$deeper/$(part "$i" b); done
mkdir -p "$deeper"
printf 'about a thousand characters down\n' >"$deeper/the_deepest_file.txt"
seq 1 20000 >"$deeper/numbers.txt"
printf 'beside the deep ones\n' >"$tree/deep/shallow.txt"

tree=$out/unicode
mkdir -p "$tree"
cp "$dll" "$tree/main.dll"
for path in '数据/😀 emoji.txt' '日本語/ファイル名.txt' 'Ünïcødé ordner/한국어 🎉.bin' '𠀀𠀁/𝄞 music.txt' \
  'mixed/café au lait.txt' '🎉🎊/🎈/deep 🌍.txt'; do
  mkdir -p "$tree/$(dirname "$path")"
  printf 'contents of %s\n' "$path" >"$tree/$path"
done

tree=$out/load
mkdir -p "$tree/one/two" "$tree/three"
cp "$dll" "$tree/main.dll"
for i in $(seq 1 10); do
  printf 'file %d\n' "$i" >"$tree/one/f$i.txt"
  printf 'file %d\n' "$i" >"$tree/one/two/g$i.txt"
  printf 'file %d\n' "$i" >"$tree/three/h$i.txt"
done

tree=$out/full
mkdir -p "$tree"
cp "$dll" "$tree/main.dll"
head -c $((32 << 20)) /dev/zero >"$tree/large.bin"

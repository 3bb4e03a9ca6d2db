#!/usr/bin/env bash
# The downstream example (examples/downstream): a CMake project of its own
# finds an installed Quelta with find_package, builds its main.dll with the
# installed mingw-w64 toolchain file and packs it with quelta_add_onefile.
# The result runs; every kind of input change packs again, and a build with
# nothing changed packs nothing. A project whose APP_DIR a custom target
# fills (tests/host/ship/fixtures/copy_step) packs what that target added,
# removed or changed in the same build; values the packer would refuse are
# refused when such a project is configured.
#   downstream_test.sh SOURCE_ROOT FIXTURES
root=$1 fixtures=$2
. "$(dirname "$0")/lib.sh"

src="$work/src" build="$work/build" exe="$work/build/hello.exe"
"$root/scripts/install" --no-build "$work/prefix" >/dev/null
cp -a "$root/examples/downstream" "$src"

build() {
  cmake --build "$build" >"$work/build.log" 2>&1 || fail "build failed:
$(cat "$work/build.log")"
}
# expect_packed WHAT: the build after WHAT packs hello.exe again.
expect_packed() {
  local before
  before=$(mtime "$exe")
  build
  expect_contains "build after $1" "$(cat "$work/build.log")" "Packing $exe"
  [ "$(mtime "$exe")" != "$before" ] || fail "$1: hello.exe was not written again"
}
# expect_unchanged WHAT: the build after WHAT packs nothing (it only lists
# APP_DIR, which it does at every build).
expect_unchanged() {
  local before
  before=$(mtime "$exe")
  build
  case "$(cat "$work/build.log")" in *"Packing "*) fail "the build after $1 packed again:
$(cat "$work/build.log")" ;; esac
  expect_eq "hello.exe after $1" "$before" "$(mtime "$exe")"
}
listing() { "$work/prefix/bin/quelta-pack" --list "$exe"; }

step "configure with the installed toolchain file and package config, build"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$work/prefix/lib/cmake/Quelta/mingw-w64.cmake" \
  -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/configure.log" 2>&1 || fail "configure failed:
$(cat "$work/configure.log")"
build
[ -f "$exe" ] || fail "no hello.exe"
expect_contains "listing" "$(listing)" "main.dll"
expect_contains "listing" "$(listing)" "data\\message.txt"
run_windows "$fixtures/icon_probe.exe" "Z:${exe//\//\\}"
expect_eq "icons of hello.exe" $'icons: 1\nlarge: 32x32' "$run_out"

step "run it"
run_windows "$exe" one two
expect_eq "output of hello.exe" $'Hello, one and two!\nGreetings from a file packed beside main.dll.' "$run_out"
expect_eq "exit status of hello.exe" 2 "$run_status"

step "RUN: an ordinary program packed as it is, through quelta_add_onefile"
tool="$build/hello-tool.exe"
[ -f "$tool" ] || fail "no hello-tool.exe"
expect_contains "listing" "$("$work/prefix/bin/quelta-pack" --list "$tool")" \
  "Runs: tool.exe --from-launcher (then the launcher's own arguments)"
run_windows "$tool" one "two words"
expect_eq "output of hello-tool.exe" "tool: [--from-launcher] [one] [two words]" "${run_out//$'\r'/}"
expect_eq "exit status of hello-tool.exe" 3 "$run_status"

step "rebuild: nothing changed, nothing packed"
expect_unchanged "an unchanged build"

step "each input change packs again"
touch "$src/data/message.txt"
expect_packed "touching a data file"
expect_unchanged "the rebuild"
echo "A changed message." >"$src/data/message.txt"
expect_packed "changing a data file"
run_windows "$exe"
expect_eq "output with the new message" $'Hello!\nA changed message.' "$run_out"

mkdir -p "$build/app/extra"
echo notes >"$build/app/extra/notes.txt"
expect_packed "adding a file to the application directory"
expect_contains "listing" "$(listing)" "extra\\notes.txt"
expect_unchanged "the rebuild"
rm -r "$build/app/extra"
expect_packed "removing it"
case "$(listing)" in *notes.txt*) fail "notes.txt still packed" ;; esac

echo "// changed" >>"$src/app/main.cpp"
expect_packed "changing the DLL's source"
touch "$src/hello.ico"
expect_packed "touching the icon"
sed -i 's/VERSION 1.0.0.0/VERSION 1.0.1.0/' "$src/CMakeLists.txt"
expect_packed "changing a setting"
# LEVEL reaches the packer as --level: level 1 compresses less.
compressed() { listing | awk '/total:/ { for (i = 1; i <= NF; ++i) if ($i == "bytes" && $(i + 1) == "compressed,") print $(i - 1) }'; }
strong=$(compressed)
sed -i 's/LEVEL 19/LEVEL 1/' "$src/CMakeLists.txt"
expect_packed "changing the level"
[ "$(compressed)" -gt "$strong" ] || fail "LEVEL 1 did not reach the packer: $(compressed) bytes compressed, $strong at 19"
expect_unchanged "the last rebuild"

step "a custom target in DEPENDS fills APP_DIR: one build packs what it changed"
copy_src="$work/copy_src" copy_dir="$work/copy_build" copied="$work/copy_build/copied.exe"
cp -a "$root/tests/host/ship/fixtures/copy_step" "$copy_src"
mkdir -p "$copy_src/runtime"
cp "$fixtures/app/main.dll" "$copy_src/runtime/"
cmake -S "$copy_src" -B "$copy_dir" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/configure.log" 2>&1 \
  || fail "configure failed: $(cat "$work/configure.log")"
build_copied() {
  cmake --build "$copy_dir" >"$work/build.log" 2>&1 || fail "build failed:
$(cat "$work/build.log")"
  copied_listing=$("$work/prefix/bin/quelta-pack" --list "$copied") || fail "--list failed: $copied_listing"
}
build_copied
expect_contains "listing of the first build" "$copied_listing" "main.dll"
# Each row: what changes in runtime/, then a name the listing must (+) or
# must not (-) show after ONE build, which packs; the build after it packs
# nothing.
cp "$fixtures/app/main.dll" "$work/extra.dll"
while IFS='|' read -r what change check; do
  cp "$copied" "$work/copied-before.exe"
  eval "$change"
  build_copied
  expect_contains "build after $what" "$(cat "$work/build.log")" "Packing $copied"
  cmp -s "$copied" "$work/copied-before.exe" && fail "after $what, copied.exe has the same bytes"
  case "$check" in
    +*) expect_contains "listing after $what" "$copied_listing" "${check#+}" ;;
    -*) case "$copied_listing" in *"${check#-}"*) fail "after $what, still packed: ${check#-}" ;; esac ;;
  esac
  before=$(mtime "$copied")
  build_copied
  case "$(cat "$work/build.log")" in *"Packing "*) fail "the build after $what packed again" ;; esac
  expect_eq "copied.exe after the build after $what" "$before" "$(mtime "$copied")"
done <<'ROWS'
a DLL added|cp "$work/extra.dll" "$copy_src/runtime/libextra-1.dll"|+libextra-1.dll
a data file added|printf 'seven\n' >"$copy_src/runtime/notes.txt"|+notes.txt
the data file changed, same size|printf 'eight\n' >"$copy_src/runtime/notes.txt"|+notes.txt
the DLL removed|rm "$copy_src/runtime/libextra-1.dll"|-libextra-1.dll
ROWS

step "EXCLUDE, COPYRIGHT and STRICT reach the packer"
printf 'left out\n' >"$copy_src/runtime/debug.pdb"
rm -rf "$work/keywords"
cmake -S "$copy_src" -B "$work/keywords" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  "-DQUELTA_EXTRA=EXCLUDE;*.pdb;notes.*;COPYRIGHT;(c) Quelta Test;STRICT" >"$work/configure.log" 2>&1 \
  || fail "configure failed: $(cat "$work/configure.log")"
cmake --build "$work/keywords" >"$work/build.log" 2>&1 || fail "build failed: $(cat "$work/build.log")"
keywords_listing=$("$work/prefix/bin/quelta-pack" --list "$work/keywords/copied.exe")
expect_contains "listing with EXCLUDE" "$keywords_listing" "main.dll"
case "$keywords_listing" in *debug.pdb*|*notes.txt*) fail "EXCLUDE left in: $keywords_listing" ;; esac
python3 -c 'import sys; sys.exit("(c) Quelta Test".encode("utf-16-le") not in open(sys.argv[1], "rb").read())' \
  "$work/keywords/copied.exe" || fail "COPYRIGHT is not in the version resource"
# STRICT: a target spec shared by runs at the same time is a warning, so an
# error, and nothing is written.
rm -rf "$work/strict"
cmake -S "$copy_src" -B "$work/strict" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" \
  "-DQUELTA_EXTRA=STRICT;TARGET_SPEC;{TEMP}\\shared_{TIME}" >"$work/configure.log" 2>&1 \
  || fail "configure failed: $(cat "$work/configure.log")"
status=0
cmake --build "$work/strict" >"$work/build.log" 2>&1 || status=$?
[ "$status" != 0 ] || fail "a STRICT build with a warning succeeded"
expect_contains "STRICT build" "$(cat "$work/build.log")" "--strict: the warning above is an error"
[ -e "$work/strict/copied.exe" ] && fail "a STRICT build with a warning wrote copied.exe"
rm "$copy_src/runtime/debug.pdb"

step "values the packer would refuse are refused at configure time"
while IFS='|' read -r extra message; do
  status=0
  rm -rf "$work/refused"
  cmake -S "$copy_src" -B "$work/refused" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix" "-DQUELTA_EXTRA=$extra" \
    >"$work/refused.log" 2>&1 || status=$?
  [ "$status" != 0 ] || fail "configure with $extra succeeded"
  expect_contains "configure with $extra" "$(tr -s ' \n' ' ' <"$work/refused.log")" "$message"
done <<'ROWS'
EXECUTION_LEVEL;asinvoker|EXECUTION_LEVEL asinvoker is not one of asInvoker, highestAvailable, requireAdministrator (did you mean asInvoker? the letter case matters)
EXECUTION_LEVEL;admin|EXECUTION_LEVEL admin is not one of asInvoker, highestAvailable, requireAdministrator
CONSOLE;ON|CONSOLE takes no value (ON given)
ROWS

step "find_package takes the installed version only where compatible"
for wanted in "1.0:0" "1:0" "1.0.0 EXACT:0" "2.0:1" "0.9 EXACT:1"; do
  mkdir -p "$work/version"
  printf 'cmake_minimum_required(VERSION 3.20)\nproject(v NONE)\nfind_package(Quelta %s CONFIG REQUIRED)\n' \
    "${wanted%:*}" >"$work/version/CMakeLists.txt"
  status=0
  cmake -S "$work/version" -B "$work/version/build" -DCMAKE_PREFIX_PATH="$work/prefix" >"$work/version.log" 2>&1 || status=1
  expect_eq "configure status for find_package(Quelta ${wanted%:*})" "${wanted#*:}" "$status"
  [ "$status" = 0 ] || expect_contains "message for ${wanted%:*}" "$(cat "$work/version.log")" "1.0.0"
  rm -rf "$work/version"
done
echo "downstream test passed"

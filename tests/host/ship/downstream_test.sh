#!/usr/bin/env bash
# The downstream example (examples/downstream): a CMake project of its own
# finds an installed Quelta with find_package, builds its main.dll with the
# installed mingw-w64 toolchain file and packs it with quelta_add_onefile.
# The result runs; every kind of input change packs again, and a build with
# nothing changed packs nothing.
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
# expect_unchanged WHAT: the build after WHAT does nothing.
expect_unchanged() {
  local before
  before=$(mtime "$exe")
  build
  expect_contains "build after $1" "$(cat "$work/build.log")" "no work to do"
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

#!/usr/bin/env bash
# scripts/install gives a relocatable prefix: installed into a temporary
# prefix and copied elsewhere (the original removed), its packer packs an
# application with the source tree hidden, and the result runs.
#   install_test.sh SOURCE_ROOT FIXTURES
root=$1 fixtures=$2
. "$(dirname "$0")/lib.sh"

step "install into a temporary prefix"
"$root/scripts/install" --no-build "$work/first" >/dev/null
for file in bin/quelta-pack lib/quelta/launcher.exe lib/quelta/run.dll lib/cmake/Quelta/QueltaConfig.cmake \
    lib/cmake/Quelta/QueltaListing.cmake lib/cmake/Quelta/mingw-w64.cmake include/quelta/run_main.h; do
  [ -f "$work/first/$file" ] || fail "the prefix lacks $file"
done
# Packing needs no toolchain: nothing to link with is installed, only the
# template and the program-starting DLL of --run.
extra=$(cd "$work/first/lib/quelta" && ls | grep -v '^launcher\.exe$' || true)
expect_eq "lib/quelta besides the template" "run.dll" "$extra"
[ -x "$work/first/bin/quelta-pack" ] || fail "bin/quelta-pack is not executable"
# A prefix that named the source tree (or itself) would not survive a move.
for dir in "$root" "$work/first"; do
  named=$(grep -rlF "$dir" "$work/first" || true)
  expect_eq "files of the prefix that name $dir" "" "$named"
done

step "move the prefix, pack from the copy with the source tree out of reach"
cp -a "$work/first" "$work/moved"
rm -rf "$work/first"
cp -a "$fixtures/app" "$work/app"
# With a PATH that holds no tool at all: the packer starts no program.
mkdir "$work/empty-path"
pack=(env -i PATH="$work/empty-path" "$work/moved/bin/quelta-pack" -q "$work/app" -o "$work/app.exe"
  --company "Moved Prefix")
if unshare -m true 2>/dev/null; then
  # A private mount namespace with an empty file system over the source tree.
  unshare -m bash -c 'mount -t tmpfs none "$0" && [ ! -e "$0/scripts" ] && exec "$@"' "$root" "${pack[@]}"
else
  echo "note: no mount namespaces here; the source tree stays visible, the prefix check above still holds"
  "${pack[@]}"
fi
[ -f "$work/app.exe" ] || fail "no executable packed"

step "the packer's run starts no compiler, linker or resource compiler"
if strace -f -qq -e trace=execve -o "$work/trace" true 2>/dev/null; then
  strace -f -qq -e trace=execve -o "$work/trace" \
    "$work/moved/bin/quelta-pack" -q "$work/app" -o "$work/traced.exe" --company "Moved Prefix"
  programs=$(grep -o 'execve("[^"]*"' "$work/trace" | sed 's/^execve("//; s/"$//')
  expect_eq "programs started while packing" "$work/moved/bin/quelta-pack" "$programs"
  cmp -s "$work/app.exe" "$work/traced.exe" || fail "two packs of the same tree differ"
else
  echo "note: strace can't trace here; the empty PATH above still shows no tool is needed"
fi

step "the same bytes as the staged packer makes"
"$root/out/bin/quelta-pack" -q "$work/app" -o "$work/staged.exe" --company "Moved Prefix"
cmp -s "$work/app.exe" "$work/staged.exe" || fail "the installed packer's output differs from the staged packer's"

step "list and run it"
listing=$("$work/moved/bin/quelta-pack" --list "$work/app.exe")
expect_contains "listing" "$listing" "main.dll"
expect_contains "listing" "$listing" "data\\greeting.txt"
run_app "$work/app.exe"
expect_eq "report of the packed application" "$expected_app_report" "$run_report"
expect_eq "output of the packed application" "" "$run_out"
expect_eq "exit status" "$expected_app_status" "$run_status"
step "scripts/install --windows: a folder for Windows, its packer moved and run under Wine"
"$root/scripts/install" --no-build --windows "$work/windows" 2>"$work/windows.log" >/dev/null \
  || fail "install --windows failed: $(cat "$work/windows.log")"
for file in bin/quelta-pack.exe lib/cmake/Quelta/QueltaConfig.cmake lib/cmake/Quelta/QueltaListing.cmake \
    lib/cmake/Quelta/QueltaConfigVersion.cmake; do
  [ -f "$work/windows/$file" ] || fail "the Windows prefix lacks $file"
done
# The launcher template joins it once the build stages one.
[ -f "$root/out/lib/quelta/launcher.exe" ] && { [ -f "$work/windows/lib/quelta/launcher.exe" ] || fail "no template"; }
# Nothing beyond what Windows has: every imported DLL is a system DLL.
imports=$(x86_64-w64-mingw32-objdump -p "$work/windows/bin/quelta-pack.exe" | awk '/DLL Name:/ { print tolower($3) }' | sort)
for dll in $imports; do
  case "$dll" in kernel32.dll|shell32.dll|ucrtbase.dll|api-ms-win-*) ;; *) fail "quelta-pack.exe imports $dll" ;; esac
done
mv "$work/windows" "$work/windows moved"
run_windows "Z:${work//\//\\}\\windows moved\\bin\\quelta-pack.exe" --version
expect_eq "quelta-pack.exe --version" "quelta-pack $("$root/out/bin/quelta-pack" --version | cut -d' ' -f2)" "${run_out//$'\r'/}"
echo "install test passed"

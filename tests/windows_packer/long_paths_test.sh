#!/usr/bin/env bash
# quelta-pack.exe with paths past the 260 units of MAX_PATH: an APP_DIR of
# 300 characters holding a file of a 325-unit relative path packs the bytes
# the Linux packer packs, whether it is given as a drive path, relative to
# the current directory, verbatim (\\?\) or as \\server\share, with the
# outputs in a folder as long. Wine does not hold ordinary paths to 260
# units as Windows does, so what this shows is the packer's own handling
# (its folder listing went through a 260-unit buffer) and the manifest that
# lets Windows lift the limit, not the limit itself.
#   long_paths_test.sh SOURCE_ROOT EXAMPLE_APP LINUX_PACKER WINDOWS_PACKER MANIFEST_PROBE
root=$1 example=$2 linux_pack=$3 windows_pack=$4 manifest_probe=$5
. "$root/tests/host/ship/lib.sh"
. "$root/scripts/wine-env"

# A Linux path as Wine's Z: drive shows it, with backslashes.
z_path() { local p=${1//\//\\}; echo "Z:$p"; }
pack_windows() { run_windows "$windows_pack" "$@"; }

# Folders of ASCII letters below $work until the Z: path is 300 characters.
app=$work/apps
left=$((300 - 2 - ${#app}))
[ "$left" -gt 1 ] || fail "the work directory $work is too long for this test"
while [ "$left" -gt 151 ]; do
  app+=/$(printf 'a%.0s' $(seq 100))
  left=$((left - 101))
done
app+=/$(printf 'b%.0s' $(seq $((left - 1))))
expect_eq "length of APP_DIR as a Z: path" 300 "$(z_path "$app" | tr -d '\n' | wc -m)"
# 150 + 1 + 150 + 1 + 23 UTF-16 units (every character is in the BMP); each
# name stays within Linux's 255 bytes.
first=$(printf 'ü%.0s' $(seq 100))$(printf 'u%.0s' $(seq 50))
second=long-$(printf 'x%.0s' $(seq 145))
leaf="f☕$(printf 'e%.0s' $(seq 17)).txt"
relative="$first/$second/$leaf"
expect_eq "units of the relative path" 325 "${#relative}"
mkdir -p "$app/$first/$second"
cp -a "$example/." "$app/"
printf 'a file far down\n' >"$app/$relative"
out=${app/\/apps\//\/outs\/}
mkdir -p "$out"

step "the Linux packer: the reference"
"$linux_pack" -q "$app" -o "$work/linux.exe" || fail "the Linux packer failed"

step "the Windows packer: a drive path, long outputs, a depfile"
pack_windows -q "$(z_path "$app")" -o "$(z_path "$out/drive.exe")" --data-out "$(z_path "$out/drive.bin")" \
  --depfile "$(z_path "$out/drive.d")"
expect_eq "exit status" 0 "$run_status"
cmp -s "$work/linux.exe" "$out/drive.exe" || fail "the executable differs from the Linux packer's"
"$linux_pack" --list "$out/drive.exe" >/dev/null || fail "the Linux packer refuses the Windows packer's executable"
# Build tools read the ordinary spelling: the prefix that lifts the limit
# stays inside the packer.
expect_contains "depfile" "$(cat "$out/drive.d")" "$(z_path "$app/$relative" | sed 's/ /\\ /g')"
case "$(cat "$out/drive.d")" in *'\\?\'*) fail "the depfile holds an extended-length path" ;; esac

step "--list of the long output names the long file"
pack_windows --list "$(z_path "$out/drive.exe")"
expect_eq "exit status of --list" 0 "$run_status"
expect_contains "listing" "$run_out" "${relative//\//\\}"

step "relative to the current directory, with forward slashes"
relative_app=${app#"$work/"}
(cd "$work" && "$root/scripts/wine-run" "$windows_pack" -q "$relative_app" -o "${out#"$work/"}/relative.exe" \
  </dev/null) || fail "the Windows packer failed on a relative APP_DIR"
cmp -s "$work/linux.exe" "$out/relative.exe" || fail "the executable packed from a relative APP_DIR differs"

step "verbatim \\\\?\\ paths"
pack_windows -q '\\?\'"$(z_path "$app")" -o '\\?\'"$(z_path "$out/verbatim.exe")"
expect_eq "exit status" 0 "$run_status"
cmp -s "$work/linux.exe" "$out/verbatim.exe" || fail "the executable packed from \\\\?\\ paths differs"
# A folder whose name ends in a dot exists only in the verbatim spelling
# (the ordinary one drops the dot): the packer keeps that spelling.
dotted="$work/dotted."
cp -a "$example" "$dotted"
"$linux_pack" -q "$dotted" -o "$work/dotted-linux.exe" || fail "the Linux packer failed on $dotted"
pack_windows -q '\\?\'"$(z_path "$dotted")" -o "$(z_path "$work/dotted-windows.exe")"
expect_eq "exit status, a folder ending in a dot" 0 "$run_status"
cmp -s "$work/dotted-linux.exe" "$work/dotted-windows.exe" || fail "the executable of the dotted folder differs"

step "\\\\server\\share paths"
# Wine serves \\SERVER\SHARE from dosdevices/unc/SERVER/SHARE of the prefix.
server="quelta-test-$$"
unc_root="$WINEPREFIX/dosdevices/unc/$server"
mkdir -p "$unc_root"
ln -s "$work" "$unc_root/work"
trap 'rm -rf "$work" "$unc_root"; rmdir "${unc_root%/*}" 2>/dev/null' EXIT
unc() { local p=${1#"$work"}; echo "\\\\$server\\work${p//\//\\}"; }
pack_windows -q "$(unc "$app")" -o "$(unc "$out/unc.exe")"
expect_eq "exit status" 0 "$run_status"
cmp -s "$work/linux.exe" "$out/unc.exe" || fail "the executable packed from \\\\server\\share paths differs"

step "the packer's manifest: long-path aware, as invoker"
run_windows "$manifest_probe" "$(z_path "$windows_pack")"
expect_eq "exit status of the probe" 0 "$run_status"
expect_contains "manifest" "$run_out" "<ws2:longPathAware>true</ws2:longPathAware>"
expect_contains "manifest" "$run_out" 'level="asInvoker"'
echo "long paths test passed"

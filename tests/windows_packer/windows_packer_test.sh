#!/usr/bin/env bash
# quelta-pack.exe packs on "Windows" (under Wine) what quelta-pack packs on
# Linux, byte for byte: the example application with files of non-ASCII
# names, given by Windows paths on two drives, at any thread count.
#   windows_packer_test.sh SOURCE_ROOT EXAMPLE_APP LINUX_PACKER WINDOWS_PACKER RUN_APP
# RUN_APP holds an ordinary program (tools/echo program.exe) for --run.
root=$1 example=$2 linux_pack=$3 windows_pack=$4 run_app=$5
. "$root/tests/host/ship/lib.sh"

# A Linux path as Wine's Z: drive shows it, with backslashes.
z_path() { local p=${1//\//\\}; echo "Z:$p"; }
pack_windows() { run_windows "$windows_pack" "$@"; }

app_name="Äpp ☕ 名前"
app="$work/$app_name"
cp -a "$example" "$app"
mkdir -p "$app/données/ünï"
printf 'café\n' >"$app/données/café ☕.txt"
printf 'emoji\n' >"$app/données/ünï/😀.bin"
settings=(--company "Ünïcode & Co" --product "Prödukt" --app-version 2.3.4.5 --level 19)

step "the Linux packer: the reference"
"$linux_pack" -q "$app" -o "$work/linux.exe" --data-out "$work/linux.bin" "${settings[@]}" \
  || fail "the Linux packer failed"

step "the Windows packer, Z: paths with backslashes, default, 1 and 3 threads"
for threads in default 1 3; do
  extra=()
  [ "$threads" = default ] || extra=(--threads "$threads")
  pack_windows -q "$(z_path "$app")" -o "$(z_path "$work/windows-$threads.exe")" \
    --data-out "$(z_path "$work/windows-$threads.bin")" "${settings[@]}" "${extra[@]}"
  expect_eq "exit status with $threads threads" 0 "$run_status"
  cmp -s "$work/linux.bin" "$work/windows-$threads.bin" \
    || fail "attached data of the Windows packer ($threads threads) differs from the Linux packer's"
done

step "a drive letter of Wine's own (C:), forward slashes in APP_DIR"
# Below drive_c of the test's Wine prefix, removed with the work directory.
. "$root/scripts/wine-env"
c_dir=$(mktemp -d "$WINEPREFIX/drive_c/quelta-test-XXXXXX")
trap 'rm -rf "$work" "$c_dir"' EXIT
c_name=${c_dir##*/}
cp -a "$app" "$c_dir/"
mkdir -p "$c_dir/out"
pack_windows -q "C:/$c_name/$app_name" -o "C:\\$c_name\\out\\app.exe" --data-out "C:\\$c_name\\out\\ðata.bin" \
  "${settings[@]}"
expect_eq "exit status on C:" 0 "$run_status"
cmp -s "$work/linux.bin" "$c_dir/out/ðata.bin" || fail "attached data written on C: differs"

step "--list of the Linux packer's executable: both packers print the same"
cp "$work/linux.exe" "$work/ünï ☕.exe"
pack_windows --list "$(z_path "$work/ünï ☕.exe")"
expect_eq "exit status of --list" 0 "$run_status"
expect_eq "listing of the Windows packer" "$("$linux_pack" --list "$work/linux.exe")" "${run_out//$'\r'/}"
expect_contains "listing" "$run_out" "données\\ünï\\😀.bin"

step "--run from the Windows packer: the same bytes as the Linux packer's, and the program runs"
run_options=(--run "tools/echo program.exe" --run-arg "fixed one" --console --level 3)
"$linux_pack" -q "$run_app" -o "$work/run-linux.exe" --data-out "$work/run-linux.bin" "${run_options[@]}" \
  || fail "the Linux packer failed with --run"
pack_windows -q "$(z_path "$run_app")" -o "$(z_path "$work/run-windows.exe")" \
  --data-out "$(z_path "$work/run-windows.bin")" "${run_options[@]}"
expect_eq "exit status with --run" 0 "$run_status"
cmp -s "$work/run-linux.bin" "$work/run-windows.bin" || fail "attached data with --run differs between the packers"
run_windows "$work/run-windows.exe" "two words"
expect_eq "exit status of the packed program" 0 "$run_status"
expect_eq "what the packed program printed" "arg 1=fixed one
arg 2=two words" "$run_out"

step "--extract with the Windows packer writes back the tree, names outside ASCII and all"
pack_windows --extract "$(z_path "$work/ünï ☕.exe")" "$(z_path "$work/extrait ☕")"
expect_eq "exit status of --extract" 0 "$run_status"
diff -r "$app" "$work/extrait ☕" >/dev/null || fail "the extracted tree differs from APP_DIR"
pack_windows --extract "$(z_path "$work/ünï ☕.exe")" "$(z_path "$work/extrait ☕")"
expect_eq "exit status of --extract into a full directory" 1 "$run_status"

step "an icon read from a path outside ASCII"
cp "$root/examples/downstream/hello.ico" "$work/ícone ☕.ico"
pack_windows -q "$(z_path "$app")" -o "$(z_path "$work/icon.exe")" --data-out "$(z_path "$work/icon.bin")" \
  --icon "$(z_path "$work/ícone ☕.ico")"
expect_eq "exit status with --icon" 0 "$run_status"
printf 'not an icon' >"$work/fälsch.ico"
run_status=0
run_err=$("$root/scripts/wine-run" "$windows_pack" "$(z_path "$app")" -o "$(z_path "$work/bad.exe")" \
  --icon "$(z_path "$work/fälsch.ico")" 2>&1 >/dev/null </dev/null) || run_status=$?
expect_eq "exit status with a bad icon" 1 "$run_status"
expect_contains "message" "$run_err" "fälsch.ico refused: not an icon file"

step "refusals that depend on Windows paths"
mkdir -p "$work/out"
run_status=0
run_err=$("$root/scripts/wine-run" "$windows_pack" "$(z_path "$app")" -o "$(z_path "$work/äPP ☕ 名前/DATA/x.exe")" 2>&1 >/dev/null </dev/null) \
  || run_status=$?
expect_eq "exit status, output inside APP_DIR in other letter case" 1 "$run_status"
expect_contains "message" "$run_err" "lies inside APP_DIR"
# A Unix link to a directory is a reparse point through Z: (Wine shows links
# to files as plain files, so only this kind can be shown here).
ln -s données "$app/linked"
run_status=0
run_err=$("$root/scripts/wine-run" "$windows_pack" "$(z_path "$app")" -o "$(z_path "$work/out/x.exe")" 2>&1 >/dev/null </dev/null) \
  || run_status=$?
rm "$app/linked"
expect_eq "exit status, a link in the tree" 1 "$run_status"
expect_contains "message" "$run_err" "cannot pack 'linked': it is a symbolic link"
expect_eq "files left in out" "" "$(ls -A "$work/out")"

step "outputs that are one file to Windows: letter case, a trailing dot, an input"
# Names compared as Windows compares them, files by volume and file index.
for outputs in "Y.EXE|--depfile|y.exe." "Y.EXE|--data-out|y.exe "; do
  IFS='|' read -r first option second <<<"$outputs"
  run_status=0
  run_err=$("$root/scripts/wine-run" "$windows_pack" -q "$(z_path "$app")" -o "$(z_path "$work/out/$first")" \
    "$option" "$(z_path "$work/out/$second")" 2>&1 >/dev/null </dev/null) || run_status=$?
  expect_eq "exit status, -o $first $option '$second'" 2 "$run_status"
  expect_contains "message" "$run_err" "are the same file"
done
cp "$work/ícone ☕.ico" "$work/out/ícone ☕.ico"
run_status=0
run_err=$("$root/scripts/wine-run" "$windows_pack" -q "$(z_path "$app")" -o "$(z_path "$work/out/ÍCONE ☕.ICO")" \
  --icon "$(z_path "$work/out/ícone ☕.ico")" 2>&1 >/dev/null </dev/null) || run_status=$?
expect_eq "exit status, the executable over the icon" 2 "$run_status"
expect_contains "message" "$run_err" "is the same file as --icon"
cmp -s "$work/ícone ☕.ico" "$work/out/ícone ☕.ico" || fail "the icon changed"
rm "$work/out/ícone ☕.ico"
expect_eq "files left in out" "" "$(ls -A "$work/out")"

step "Ctrl+C in a console: no partial file stays"
# Console events reach a Wine program only on a pseudo-terminal (script);
# ^C typed there arrives as CTRL_C_EVENT, and the packer's handler removes
# the partial data file before the process ends (a hard kill leaves it).
# The tty sends SIGINT to the shell that script starts, too: bash waits for
# the packer and goes on to print its status; dash (root's /bin/sh on CI
# machines without SHELL) dies at once and the status is lost. So bash.
big="$work/big"
mkdir -p "$big/app" "$big/out"
cp "$example/main.dll" "$big/app/"
head -c 40000000 /dev/urandom >"$big/app/noise.bin"
partial="$big/out/data.bin.partial"
printf -v command '%q ' "$root/scripts/wine-run" "$windows_pack" -q --threads 1 "$(z_path "$big/app")" \
  -o "$(z_path "$big/out/app.exe")" --data-out "$(z_path "$big/out/data.bin")"
seen=no
{
  for _ in $(seq 1200); do [ -e "$partial" ] && { seen=yes; break; }; sleep 0.05; done
  echo "partial seen: $seen" >"$work/seen"
  printf '\003'
  # Open until the packer has ended: an early end of input ends script.
  for _ in $(seq 200); do grep -q status= "$work/ctrl-c.log" 2>/dev/null && break; sleep 0.05; done
} | SHELL=/bin/bash script -qfec "$command; echo status=\$?" /dev/null >"$work/ctrl-c.log" 2>&1 || true
expect_eq "the partial file appeared" "partial seen: yes" "$(cat "$work/seen")"
expect_contains "status after Ctrl+C (STATUS_CONTROL_C_EXIT, low byte)" "$(tr -d '\r' <"$work/ctrl-c.log")" "status=58"
expect_eq "files left in out" "" "$(ls -A "$big/out")"

step "the executables are identical, and the Windows packer's runs"
for threads in default 1 3; do
  cmp -s "$work/linux.exe" "$work/windows-$threads.exe" || fail "executable ($threads threads) differs"
done
run_windows "$work/windows-1.exe" one two
expect_eq "exit status of the example" 0 "$run_status"
expect_contains "output of the example" "$run_out" "one"
echo "windows packer test passed"

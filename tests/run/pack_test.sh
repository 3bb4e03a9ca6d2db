#!/usr/bin/env bash
# The packer's side of --run, --dll-path and --strict, with real Windows
# programs built for the tests:
#   pack_test.sh SOURCE_ROOT PACKER APPS GCC_DLL_DIR WINPTHREAD_DIR
root=$1 pack=$2 apps=$3 gcc_dir=$4 winpthread_dir=$5
. "$root/tests/host/ship/lib.sh"

# pack ARGS...: sets pack_status and pack_err.
pack() {
  pack_status=0
  pack_err=$("$pack" "$@" 2>&1 >/dev/null) || pack_status=$?
}

step "--dll-path: each missing DLL from the first directory that has it, said in the summary"
mkdir -p "$work/cxx/bin"
cp "$apps/cxx/cxx.exe" "$work/cxx/bin/"
pack "$work/cxx" --run bin/cxx.exe --dll-path "$work/nothing-here-$$" -o "$work/bad.exe"
expect_eq "exit status for a --dll-path that is no directory" 1 "$pack_status"
mkdir -p "$work/empty"
pack "$work/cxx" --run bin/cxx.exe --dll-path "$work/empty" --dll-path "$gcc_dir" --dll-path "$winpthread_dir" \
  -o "$work/cxx.exe" --level 1
expect_eq "exit status" 0 "$pack_status"
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  expect_contains "summary" "$pack_err" "added bin/$dll from "
done
expect_contains "summary" "$pack_err" "added bin/libstdc++-6.dll from $gcc_dir/libstdc++-6.dll (imported by 'bin/cxx.exe')"
case "$pack_err" in *warning*) fail "warnings left: $pack_err" ;; esac
listing=$("$pack" --list "$work/cxx.exe")
# Beside the program in its subfolder, where the loader looks for them.
for dll in libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll; do
  expect_contains "listing" "$listing" "bin\\$dll"
done
expect_contains "listing" "$listing" "Runs: bin\\cxx.exe (then the launcher's own arguments)"
# The program in its subfolder finds them beside itself.
run_windows "$work/cxx.exe"
expect_eq "exit status of the packed C++ program" 5 "$run_status"
expect_eq "its output" "caught: from a thread" "${run_out//$'\r'/}"

step "--strict: a warning left is an error, and nothing is written"
rows=(
  "winpthread left out|--dll-path $gcc_dir"
  "no --dll-path at all|"
)
for row in "${rows[@]}"; do
  what=${row%%|*} extra=${row#*|}
  rm -f "$work/strict.exe"
  # shellcheck disable=SC2086
  pack "$work/cxx" --run bin/cxx.exe $extra --strict -o "$work/strict.exe" --level 1
  expect_eq "exit status, $what" 1 "$pack_status"
  expect_contains "message, $what" "$pack_err" "--strict: "
  expect_contains "message, $what" "$pack_err" "nothing written"
  [ ! -e "$work/strict.exe" ] || fail "$what: the executable was written"
  [ -z "$(ls "$work" | grep strict)" ] || fail "$what: left $(ls "$work" | grep strict)"
done
# Without --strict the same is packed, with its warning.
pack "$work/cxx" --run bin/cxx.exe --dll-path "$gcc_dir" -o "$work/lenient.exe" --level 1
expect_eq "exit status without --strict" 0 "$pack_status"
expect_contains "warning" "$pack_err" "imports libwinpthread-1.dll"

step "--run refusals, with nothing written"
mkdir -p "$work/own_main"
cp "$apps/cxx/cxx.exe" "$work/own_main/"
printf 'not really a DLL' >"$work/own_main/main.dll"
cp -a "$apps/echo" "$work/echo"
mkdir -p "$work/record"
cp "$apps/cxx/cxx.exe" "$work/record/"
printf 'x' >"$work/record/.quelta-run"
refusals=(
  "own_main|cxx.exe|1|holds a main.dll of its own"
  "echo|missing.exe|1|no such file in APP_DIR"
  "echo|data/note.txt|1|not an .exe program"
  "record|cxx.exe|1|.quelta-run"
)
for row in "${refusals[@]}"; do
  IFS='|' read -r dir program status text <<<"$row"
  rm -f "$work/refused.exe"
  pack "$work/$dir" --run "$program" -o "$work/refused.exe"
  expect_eq "exit status, --run $program in $dir" "$status" "$pack_status"
  expect_contains "message, --run $program in $dir" "$pack_err" "$text"
  [ ! -e "$work/refused.exe" ] || fail "--run $program in $dir: the executable was written"
done
pack "$work/echo" --run-arg x -o "$work/refused.exe"
expect_eq "exit status, --run-arg without --run" 2 "$pack_status"
expect_contains "message" "$pack_err" "--run-arg needs --run PROGRAM"

step "--list names the program and its fixed arguments"
pack "$work/echo" --run "tools/echo program.exe" --run-arg "fixed one" --run-arg= --run-arg=--dash \
  --run-arg 'say "hi"' -o "$work/echo.exe" --level 1
expect_eq "exit status" 0 "$pack_status"
listing=$("$pack" --list "$work/echo.exe")
expect_contains "listing" "$listing" 'main.dll'
expect_eq "second entry" ".quelta-run" "$(echo "$listing" | sed -n 3p | awk '{ print $2 }')"
expect_contains "listing" "$listing" 'Runs: tools\echo program.exe "fixed one" "" --dash "say "hi"" (then the launcher'"'"'s own arguments)'
echo "all rows passed"

# Helpers of the shipping flow tests (sourced). Each test prints what it
# checks; the first failed check ends it with a non-zero status.
set -euo pipefail

fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo "--- $*"; }

# expect_eq WHAT EXPECTED ACTUAL
expect_eq() {
  [ "$2" == "$3" ] || fail "$1: expected
$2
-- got --
$3"
}

# expect_contains WHAT TEXT PART
expect_contains() {
  case "$2" in *"$3"*) ;; *) fail "$1: '$3' not in
$2" ;; esac
}

# A fresh temporary directory, removed when the test ends.
work=$(mktemp -d "${TMPDIR:-/tmp}/quelta-ship-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The modification time of a file, to the nanosecond.
mtime() { stat -c %y "$1"; }

# Flips every bit of the byte at OFFSET of FILE, in place.
flip_byte() {
  local file=$1 offset=$2 value
  value=$(od -An -tu1 -j "$offset" -N1 "$file" | tr -d ' ')
  printf "\\$(printf %03o $((value ^ 255)))" | dd of="$file" bs=1 seek="$offset" conv=notrunc status=none
}

# The file offset of a section of a PE image (hex from objdump).
section_offset() {
  local offset
  offset=$(x86_64-w64-mingw32-objdump -h "$1" | awk -v name="$2" '$2 == name { print $6 }')
  [ -n "$offset" ] || fail "no section $2 in $1"
  echo $((16#$offset))
}

# Runs a Windows program under the project's Wine prefix; sets run_out and
# run_status (Linux sees the low 8 bits of the exit code).
run_windows() {
  run_status=0
  run_out=$("$root/scripts/wine-run" "$@" </dev/null) || run_status=$?
}

# Runs a packed fixture application with the arguments one, "two words";
# sets run_status, run_out (its standard output) and run_report: the lines
# of its report that are the same wherever it runs (the DLL's name, the
# arguments and the listing of its data file).
run_app() {
  [ -n "$expected_app_report" ] || fail "the fixture application is not built: no $greeting"
  local report="$work/report.txt"
  rm -f "$report"
  run_status=0
  run_out=$(TESTAPP_REPORT="Z:${report//\//\\}" TESTAPP_EXIT=43 TESTAPP_LIST=1 \
    "$root/scripts/wine-run" "$1" one "two words" </dev/null) || run_status=$?
  run_report=$(sed -n -e 's/^dll_path=.*\\\\/dll_path=...\\\\/p' -e '/^argc=/p' -e '/^argv\.[12]=/p' \
    -e '/^file\.data\\\\greeting\.txt=/p' "$report" 2>/dev/null || true)
}

# What run_app gives for the fixture application (tests/support/report_app.cpp
# describes its report).
expected_app_report=
greeting="${fixtures:-}/app/data/greeting.txt"
if [ -f "$greeting" ]; then
  expected_app_report="dll_path=...\\\\main.dll
argc=3
argv.1=one
argv.2=two words
file.data\\\\greeting.txt=$(stat -c %s "$greeting") $(sha256sum "$greeting" | cut -d' ' -f1)"
fi
expected_app_status=43

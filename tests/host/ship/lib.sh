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

# What the fixture application prints for the arguments one, "two words".
expected_app_output='args: [one] [two words]
dll: main.dll
greeting: Hello from a packed file'
expected_app_status=43

#!/usr/bin/env bash
# quelta-pack.exe on a Windows console: what the console's screen holds
# once it has packed. Its progress line is rewritten in place without
# escape sequences (a console without virtual terminal processing shows
# them as "←[K"), is cut to the console's width (a line that wrapped would
# stay on the screen), and is gone when the summary follows; the summary
# names the largest files. Wine gives a program a console only on a
# terminal, so the probe runs under script's pseudo-terminal, and it reads
# Wine's screen buffer, which keeps an escape character as a character as
# Windows does.
#   console_test.sh SOURCE_ROOT EXAMPLE_APP WINDOWS_PACKER CONSOLE_PROBE
root=$1 example=$2 windows_pack=$3 console_probe=$4
. "$root/tests/host/ship/lib.sh"
. "$root/scripts/wine-env"

z_path() { local p=${1//\//\\}; echo "Z:$p"; }

app="$work/app"
cp -a "$example" "$app"
# A name far wider than the console: the line must be cut, not wrapped.
deep="$app/$(printf 'n%.0s' $(seq 150))"
mkdir -p "$deep"
head -c 3000000 /dev/urandom >"$deep/big.bin"
screen="$work/screen.txt"

step "pack on a console"
printf -v command '%q ' "$root/scripts/wine-run" "$console_probe" "$(z_path "$screen")" "$windows_pack" \
  "$(z_path "$app")" -o "$(z_path "$work/app.exe")" --threads 1
SHELL=/bin/bash script -qfec "$command; echo status=\$?" /dev/null </dev/null >"$work/console.log" 2>&1 || true
expect_contains "status of the probe" "$(tr -d '\r' <"$work/console.log")" "status=0"
# The screen's rows end at the console's width: long lines go on in the
# next row, so the rows are read as one text.
shown=$(tr -d '\n' <"$screen")
case "$shown" in *"<ESC>"*) fail "an escape sequence on the console:
$shown" ;; esac
case "$shown" in *"compressing:"*) fail "the progress line stayed on the console:
$shown" ;; esac
expect_contains "summary on the console" "$shown" "quelta-pack: $(z_path "$work/app.exe"): 4 files"
expect_contains "largest files on the console" "$shown" \
  "quelta-pack: largest: '$(printf 'n%.0s' $(seq 150))/big.bin' 2.9 MiB ("
echo "console test passed"

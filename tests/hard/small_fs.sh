#!/usr/bin/env bash
# A small file system for the disk-full case, mounted and removed around
# the test by CTest (setup and clean-up of one fixture):
#   small_fs.sh mount DIR SIZE    a tmpfs of SIZE at DIR, marked by DIR/mounted;
#                                 where mounting is refused, DIR/refused says why
#   small_fs.sh unmount DIR
# The mounted file system is also the prefix's drive Q: (a link in its
# dosdevices), as a volume of its own is on Windows: Wine shows a Unix
# mount point inside a path (Z:\...\small_fs) as a reparse point with a
# junction's tag, and the launcher pins no directory below one.
# Mounting needs root with the right to mount (not every container has it):
# without it the test skips with that reason.
set -uo pipefail
action=$1 dir=$2
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/scripts/wine-env"
drive="$WINEPREFIX/dosdevices/q:"
case "$action" in
  mount)
    size=$3
    mountpoint -q "$dir" 2>/dev/null && umount "$dir"
    rm -rf "$dir"
    mkdir -p "$dir"
    if reason=$(mount -t tmpfs -o "size=$size,mode=0777" quelta-small-fs "$dir" 2>&1); then
      echo "tmpfs of $size" >"$dir/mounted"
      mkdir -p "$WINEPREFIX/dosdevices" && ln -sfn "$dir" "$drive"
      echo "small_fs: tmpfs of $size mounted at $dir"
    else
      echo "mount -t tmpfs refused: ${reason:-no reason given} (uid $(id -u))" >"$dir/refused"
      echo "small_fs: $(cat "$dir/refused")"
    fi
    ;;
  unmount)
    [ -L "$drive" ] && rm -f "$drive"
    if mountpoint -q "$dir" 2>/dev/null; then
      umount "$dir" || umount -l "$dir"
    fi
    rm -rf "$dir"
    ;;
  *) echo "usage: small_fs.sh mount DIR SIZE | unmount DIR" >&2; exit 2 ;;
esac
exit 0

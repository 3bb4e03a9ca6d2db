#!/bin/sh
# A process of the user racing the removal of a tree, from the Linux side
# (under Wine only a Unix symbolic link stands in for a junction). It marks
# itself ready, waits until fewer than BELOW entries are left in WATCHED
# (the removal is under way), makes its change and marks it done. It gives
# up after some 10000 looks.
#   cleanup_attacker.sh READY WATCHED BELOW DONE retarget LINK NEW_TARGET
#   cleanup_attacker.sh READY WATCHED BELOW DONE swap FOLDER MOVED_TO LINK_TARGET
ready=$1 watched=$2 below=$3 done=$4 mode=$5
shift 5
: >"$ready"
looks=0
while [ "$(ls -A "$watched" 2>/dev/null | wc -l)" -ge "$below" ]; do
  looks=$((looks + 1))
  [ $looks -lt 10000 ] || exit 1
done
case $mode in
retarget) ln -sfn "$2" "$1" ;;
swap) mv "$1" "$2" && ln -s "$3" "$1" ;;
esac
: >"$done"

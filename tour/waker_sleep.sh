#!/usr/bin/env bash
# A first look: waker_sleep on this terminal for twelve seconds, long enough for
# the wake-ups of ticks 5 and 7, in a directory of its own.  Then its whole
# process group is ended and the directory removed.
set -euo pipefail
bin=$(cd "$(dirname "$0")/../build/bin" && pwd)
dir=$(mktemp -d)
pgid=
cleanup() {
  [ -n "$pgid" ] && kill -KILL -- "-$pgid" 2>/dev/null || true
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
echo "waker_sleep for twelve seconds: task 0 wakes on tick 5, task 1 on tick 7."
cd "$dir"
setsid "$bin/waker_sleep" &
pgid=$!
sleep 12
echo "(ending process group $pgid)"

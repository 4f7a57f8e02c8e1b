#!/usr/bin/env bash
# Runs the test blocks of an Octave .tst file in a real Octave, with the MEX
# files on the path and a display of the kind asked for:
#   octave_test.sh MODE MEX_DIR TEST_FILE
#   MODE: none (no display server), x11 (a fresh Xvfb) or wayland (a fresh
#   headless sway, which also serves X11 through no Xwayland: Wayland only).
set -euo pipefail
mode=$1 mex_dir=$2 test_file=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY

# Waits until FILE holds a line, for at most 60 seconds (a hang guard: a
# server starts in a fraction of one, on a loaded machine too).
wait_for_line() {
  for _ in $(seq 600); do
    if grep -q . "$1" 2>/dev/null; then return 0; fi
    kill -0 "$server" 2>/dev/null || { echo "display server died" >&2; return 1; }
    sleep 0.1
  done
  echo "display server did not start" >&2
  return 1
}

case $mode in
  none) ;;
  x11)
    # -displayfd: the server picks a free display number and tells us.
    Xvfb -displayfd 3 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
    server=$!
    wait_for_line "$work/display"
    export DISPLAY=":$(head -n 1 "$work/display")"
    ;;
  wayland)
    source "$here/wayland_server.sh"
    ;;
  *) echo "unknown mode $mode" >&2; exit 2 ;;
esac

export BOARD_TEST_DIR=$here
# In the temporary folder: an Octave that is killed dumps its workspace in
# the current one.
cd "$work"
# Not exec: the trap must still stop the display server.
octave-cli -q -f --no-history --eval "
  addpath('$mex_dir'); addpath('$here');
  [passed, total] = test('$test_file', 'quiet', stdout);
  printf('%d passed, %d failed\n', passed, total - passed);
  exit(passed ~= total || total == 0);"

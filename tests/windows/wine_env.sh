#!/usr/bin/env bash
# A private Wine for the tests, inside the build tree, with a virtual X server
# (Wine's clipboard lives on X11):
#   wine_env.sh STATE_DIR start     make the prefix, start Xvfb and wineserver
#   wine_env.sh STATE_DIR run CMD…  run a Windows program there
#   wine_env.sh STATE_DIR stop      stop both
set -euo pipefail
state=$1 action=$2
shift 2
export WINEPREFIX="$state/prefix"
# Quiet: the tests compare what the programs print, not Wine's diagnostics;
# no Mono or Gecko installers (nothing here needs .NET or HTML).
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

case $action in
  start)
    wineserver -k 2>/dev/null || true  # a server left over from an earlier run
    rm -rf "$state"
    mkdir -p "$state"
    # Detached, with no inherited output: CTest waits for a test's output to
    # close, and these outlive the set-up test.
    setsid Xvfb -displayfd 3 -nolisten tcp 3>"$state/display" </dev/null >"$state/xvfb.log" 2>&1 &
    echo $! >"$state/xvfb.pid"
    for _ in $(seq 600); do grep -q . "$state/display" 2>/dev/null && break; sleep 0.1; done
    grep -q . "$state/display" || { echo "Xvfb did not start" >&2; exit 1; }
    export DISPLAY=":$(head -n 1 "$state/display")"
    wine wineboot --init </dev/null >"$state/wineboot.log" 2>&1
    wineserver -w
    # One persistent server for all the tests, started here with no pipe to inherit.
    setsid wineserver -p </dev/null >"$state/wineserver.log" 2>&1
    # The first program that touches the desktop starts Wine's desktop process
    # (explorer.exe, which also serves the clipboard); it lives as long as the
    # server and would hold on to that program's output. Started here, it
    # holds only a log.
    wine rundll32.exe user32.dll,GetDesktopWindow </dev/null >"$state/desktop.log" 2>&1
    ;;
  run)
    export DISPLAY=":$(head -n 1 "$state/display")"
    exec wine "$@"
    ;;
  stop)
    wineserver -k 2>/dev/null || true
    wineserver -w 2>/dev/null || true
    [ -f "$state/xvfb.pid" ] && kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
    ;;
  *) echo "unknown action $action" >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# The worked example, as a user runs it: in an empty folder, with the built
# wavebasis program and MEX file, headless or (--display) on a desktop, here
# a fresh Xvfb. It checks the file formats, that both agree, and the
# clusters itself; here the picture must exist and be a PNG, and nothing may
# be said on standard error, with no locale set (gnuplot's warning) and in a
# home Octave has never seen.
#   example_test.sh WAVEBASIS_EXE MEX_DIR [--display]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
xvfb=
trap '[ -z "$xvfb" ] || kill "$xvfb"; rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY
if [ "${3:-}" = --display ]; then
  exec {fd}<> <(:)
  Xvfb -displayfd "$fd" -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  read -r -t 20 number <&"$fd" || { echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$number"
fi
mkdir "$work/home" "$work/run"
cd "$work/run"
HOME=$work/home WAVEBASIS=$1 WAVEBASIS_MEX=$2 env -u LANG -u LC_ALL -u LC_CTYPE -u LANGUAGE \
  octave-cli -q -f --no-history "$root/examples/basis_demo.m" 2>"$work/stderr"
[ ! -s "$work/stderr" ] || { echo "the example said on standard error:" >&2; cat "$work/stderr" >&2; exit 1; }
[ "$(head -c 8 basis_demo.png | od -An -tx1 | tr -d ' \n')" = "89504e470d0a1a0a" ] ||
  { echo "basis_demo.png is not a PNG" >&2; exit 1; }
[ "$(stat -c %s basis_demo.png)" -gt 5000 ] || { echo "basis_demo.png is nearly empty" >&2; exit 1; }
echo "1 passed, 0 failed"

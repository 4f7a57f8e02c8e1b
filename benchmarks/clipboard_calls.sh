#!/usr/bin/env bash
# What a boardput or boardhasstr call costs in a real Octave under a private
# Xvfb, with an empty workspace and with a large array held, and how long the
# calls wait when the clipboard's peers misbehave. Prints figures only.
#
#   benchmarks/clipboard_calls.sh [--gib N] [--calls N] [MEX_DIR ...]
#
# MEX_DIR defaults to build/ci/mex; give two (say, a copy of an older build
# and the current one) to compare them side by side. --gib sets the held
# array (default 4 GiB of doubles).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
gib=4 calls=40 dirs=()
while [ $# -gt 0 ]; do
  case $1 in
    --gib) gib=$2; shift 2 ;;
    --calls) calls=$2; shift 2 ;;
    *) dirs+=("$(cd "$1" && pwd)"); shift ;;
  esac
done
[ ${#dirs[@]} -gt 0 ] || dirs=("$root/build/ci/mex")

work=$(mktemp -d)
xvfb=
cleanup() {
  [ -z "$xvfb" ] || { kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; }
  rm -rf "$work"
}
trap cleanup EXIT
unset WAYLAND_DISPLAY
Xvfb -displayfd 3 -nolisten tcp 3>"$work/display" 2>/dev/null &
xvfb=$!
for _ in $(seq 100); do grep -q . "$work/display" && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")"
cd "$work"

octave_cli=$(command -v octave-cli)
octave() { "$octave_cli" -q -f --no-history --eval "$1"; }

echo "Cost of one call, ms (median of $calls calls; x11 through xclip)"
printf '%-40s %-10s %10s %12s\n' "MEX files" workspace boardput boardhasstr
for dir in "${dirs[@]}"; do
  for held in 0 "$gib"; do
    octave "
      addpath('$dir');
      if $held > 0, x = ones($held * 2^27, 1); end
      boardput('warm'); boardhasstr();
      tput = zeros($calls, 1); thas = tput;
      for k = 1:$calls
        t = tic; boardput(sprintf('call %d', k)); tput(k) = toc(t);
        t = tic; boardhasstr(); thas(k) = toc(t);
      end
      printf('%-40s %-10s %10.1f %12.1f\n', '$(basename "$(dirname "$dir")")/$(basename "$dir")', ...
             '${held} GiB', 1e3 * median(tput), 1e3 * median(thas));"
  done
done

# A tool that takes the text but never reads it.
mkdir "$work/deaf"
printf '#!/bin/sh\nexec sleep 30\n' >"$work/deaf/xclip"
chmod +x "$work/deaf/xclip"

echo
echo "Waits, s"
for dir in "${dirs[@]}"; do
  label="$(basename "$(dirname "$dir")")/$(basename "$dir")"
  # A stopped owner: it holds the selection but never answers.
  printf 'stopped owner' | xclip -selection clipboard -in -quiet >/dev/null 2>&1 &
  owner=$!
  until [ "$(xclip -selection clipboard -out 2>/dev/null)" = "stopped owner" ]; do sleep 0.05; done
  kill -STOP "$owner"
  octave "
    addpath('$dir');
    t = tic;
    try, r = sprintf('returned %g', boardhasstr()); catch e, r = e.message; end
    printf('%-40s boardhasstr, stopped owner      %6.2f  %s\n', '$label', toc(t), r);"
  kill -KILL "$owner"; wait "$owner" 2>/dev/null || true

  PATH="$work/deaf:$PATH" octave "
    addpath('$dir');
    s = repmat('x', 1, 4 * 2^20);
    t = tic;
    try, boardput(s); r = 'put'; catch e, r = e.message; end
    printf('%-40s boardput 4 MiB, tool never reads %6.2f  %s\n', '$label', toc(t), r);"

  WAYLAND_DISPLAY=wayland-gone XDG_RUNTIME_DIR=$work octave "
    addpath('$dir');
    t = tic;
    try, boardput('through x11'); r = 'put'; catch e, r = e.message; end
    printf('%-40s boardput, stale WAYLAND_DISPLAY  %6.2f  %s\n', '$label', toc(t), r);"
  printf '%-40s   then xclip -out reads: %s\n' "$label" \
    "$(timeout 5 xclip -selection clipboard -out 2>/dev/null || echo '(nothing)')"
done

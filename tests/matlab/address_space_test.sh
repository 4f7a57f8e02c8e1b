#!/usr/bin/env bash
# A host keeps its address space through many calls: wavebasis(W) on every
# core leaves the Octave process no larger than it found it (no heap of the
# C library's own kept for each worker thread), by either solver (the fast
# route's formed matrix among them), under an address-space limit
# that leaves room for such heaps, so that a later large call still fits.
#   address_space_test.sh MEX_DIR
set -euo pipefail
mex_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
cat >vmsize.m <<'OCTAVE'
function kb = vmsize ()
  kb = sscanf (regexp (fileread ('/proc/self/status'), 'VmSize:\s*\d+', 'match', 'once')(8:end), '%d');
end
OCTAVE
cat >calls.m <<OCTAVE
addpath ('$mex_dir');
W = single (randn (2000, 400));
big = single (randn (1500, 1500));
short = single (randn (60000, 30));  % the fast route forms its matrix
wavebasis (single (randn (100, 8)));  % the MEX file loaded
wavebasis (short(1:300, :), 2, 'Solver', 'fast');  % on one thread
before = vmsize ();
for k = 1:3
  wavebasis (W);
  wavebasis (short, 2, 'Solver', 'fast');
endfor
grown = vmsize () - before;
B = wavebasis (big);
printf ('grown %d kB of %d kB; large call %d x %d\n', grown, before, rows (B), columns (B));
OCTAVE
start=$(octave-cli -q -f --no-history --eval "addpath ('$mex_dir'); W = single (randn (2000, 400)); big = single (randn (1500, 1500)); short = single (randn (60000, 30)); wavebasis (single (randn (100, 8))); wavebasis (short(1:300, :), 2, 'Solver', 'fast'); printf ('%d\n', vmsize ())")
limit=$((start + 256 * 1024))  # kB: the large call's 40 MB and three threads' heaps of 64 MB
echo "cores $(nproc), fresh session ${start} kB, limit ${limit} kB"
out=$(ulimit -v "$limit"; octave-cli -q -f --no-history calls.m 2>&1) || { echo "$out"; exit 1; }
echo "$out"
grown=$(sed -n 's/^grown \(-\?[0-9]*\) kB.*/\1/p' <<<"$out")
[ -n "$grown" ] && [ "$grown" -lt $((16 * 1024)) ] || { echo "the calls kept ${grown:-?} kB" >&2; exit 1; }
grep -q 'large call 1500 x 2' <<<"$out"

#!/usr/bin/env bash
# Ctrl-C during a long wavebasis call, in the correlation and in the solver,
# and in the fast route's iterations: the call ends with
# wavebasis:interrupted, and Octave goes on (a second call works). Prints how
# long after the SIGINT the error came.
#   interrupt_test.sh MEX_DIR
set -euo pipefail
mex_dir=$(cd "$1" && pwd)
work=$(mktemp -d)
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

# interrupt N M DELAY STAGE [ARGS]: a call on N x M waveforms (with ARGS
# after W), interrupted DELAY seconds after it starts (about 0.1 s go to
# copying and scaling them). A
# call that ended before the signal came (a machine fast enough) says
# nothing: it is tried again with half the delay, so that the signal lands
# inside the call however fast the machine.
interrupt() {
  local n=$1 m=$2 delay=$3 stage=$4 args=${5:-}
  until interrupt_once "$n" "$m" "$delay" "$stage" "$args"; do
    [ $? = 2 ] || return 1
    delay=$(awk -v d="$delay" 'BEGIN { print d / 2 }')
    awk -v d="$delay" 'BEGIN { exit !(d < 0.05) }' && { echo "every call ended before its interrupt" >&2; return 1; }
    echo "$n x $m: the call ended before the interrupt; again, $delay s after its start"
  done
}

# One try: 0 passed, 1 failed, 2 the call ended before the interrupt.
interrupt_once() {
  local n=$1 m=$2 delay=$3 stage=$4 args=$5
  cat >call.m <<OCTAVE
addpath ('$mex_dir');
W = single (randn ($n, $m));
printf ('ready\n'); fflush (stdout);
try
  wavebasis (W$args);
  printf ('finished\n'); fflush (stdout);
catch err
  printf ('caught %s at %.6f\n', err.identifier, time ());
end_try_catch
B = wavebasis (single (randn (100, 8)));
printf ('alive %d\n', rows (B));
OCTAVE
  : >out.txt
  octave-cli -q -f --no-history call.m >out.txt 2>&1 &
  pid=$!
  for _ in $(seq 600); do grep -q ready out.txt && break; sleep 0.1; done
  grep -q ready out.txt || { cat out.txt; echo "Octave did not start" >&2; return 1; }
  sleep "$delay"
  local sent
  sent=$(date +%s.%N)
  kill -INT "$pid" 2>/dev/null || true
  local status=0
  wait "$pid" || status=$?
  pid=
  grep -q '^finished$' out.txt && return 2
  [ "$status" = 0 ] || { cat out.txt; echo "Octave failed after the interrupt" >&2; return 1; }
  grep -q '^caught wavebasis:interrupted ' out.txt || { cat out.txt; echo "no wavebasis:interrupted" >&2; return 1; }
  grep -q '^alive 8$' out.txt || { cat out.txt; echo "Octave did not go on" >&2; return 1; }
  local caught
  caught=$(sed -n 's/^caught wavebasis:interrupted at //p' out.txt)
  awk -v s="$sent" -v c="$caught" -v w="$stage" -v n="$n" -v m="$m" -v d="$delay" \
    'BEGIN { printf "%s x %s, %s s in (the %s, on a machine like the README'"'"'s): error %.3f s after SIGINT\n", n, m, d, w, c - s }'
}

# Uninterrupted, the correlation of the first takes some 2 s and the solver
# of the second some 7 s (on 5 cores); the fast route's 50 vectors of noise
# some 5 s of block products (on 15).
interrupt 50000 2048 1.5 correlation
interrupt 3000 2048 3 solver
interrupt 20000 2048 1.5 "fast route's iterations" ", 50, 'Solver', 'fast'"
echo "3 passed, 0 failed"

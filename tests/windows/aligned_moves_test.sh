#!/usr/bin/env bash
# Fails if a Windows program holds a vector move that faults on an address
# off its alignment (vmovaps, vmovapd, vmovdqa and their AVX-512 forms): on
# Windows x64 the stack is only 16-byte aligned, so a 32- or 64-byte value
# spilled by one faults at some call depths.
#   aligned_moves_test.sh OBJDUMP PROGRAM...
set -uo pipefail
objdump=$1
shift
status=0
for program in "$@"; do
  moves=$("$objdump" -d --no-show-raw-insn "$program" | grep -E $'\tvmov(aps|apd|dqa|dqa32|dqa64) ')
  if [ -n "$moves" ]; then
    echo "FAIL $program: $(wc -l <<<"$moves") aligned vector moves, the first:"
    head -n 5 <<<"$moves"
    status=1
  else
    echo "ok $program: no aligned vector moves"
  fi
done
exit $status

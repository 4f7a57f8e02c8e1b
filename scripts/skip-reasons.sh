#!/usr/bin/env bash
# Prints, for each test that the last ctest run in the build folder given
# reported as skipped, its name and the reason it gave (ctest itself shows
# only "Skipped").
#   skip-reasons.sh BUILD_DIR
set -euo pipefail
log=$1/Testing/Temporary/LastTest.log
[ -f "$log" ] || exit 0
awk '
  /^\[ RUN      \] / { test = $4 }
  reason_next { print "skipped: " test ": " $0; reason_next = 0 }
  /: Skipped$/ { reason_next = 1 }
' "$log"

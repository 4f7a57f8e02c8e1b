#!/usr/bin/env bash
# The manual page as 'cmake --install' puts it: man reads it without a
# warning, it carries this build's version, and it names every message that
# the program's own help lists.
#   man_page_test.sh BUILD_DIR WAVEBASIS_EXE
set -euo pipefail
build=$1 exe=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --component tool --prefix "$work/prefix" >/dev/null
page=$work/prefix/share/man/man1/wavebasis.1.gz
[ -f "$page" ] || { echo "FAIL: cmake --install put no $page" >&2; exit 1; }
MANWIDTH=200 man --warnings -l "$page" >"$work/page" 2>"$work/warnings"
[ ! -s "$work/warnings" ] || { echo "FAIL: man warns:" >&2; cat "$work/warnings" >&2; exit 1; }
failed=0
check() { grep -qF -- "$1" "$work/page" || { echo "FAIL: the manual page lacks: $1" >&2; failed=1; }; }
check "$("$exe" --version)"
for section in NAME SYNOPSIS DESCRIPTION OPTIONS FILES "EXIT STATUS" DIAGNOSTICS EXAMPLES; do check "$section"; done
# The messages: the help's indented lines after "standard error", each cut
# at its own explanation in parentheses.
"$exe" --help | sed -n '/standard error/,/^$/p' | sed -n 's/^  \([^ (][^(]*\)/\1/p' | sed 's/ *(.*//; s/ *$//' |
  sed 's/Waveform K has/has/' >"$work/messages"
[ "$(wc -l <"$work/messages")" -ge 6 ] || { echo "FAIL: the help lists too few messages" >&2; exit 1; }
while IFS= read -r message; do check "$message"; done <"$work/messages"
check "allocation failure"
check "Too many iterations in routine JACOBI"
[ "$failed" = 0 ] || exit 1
echo "1 passed, 0 failed"

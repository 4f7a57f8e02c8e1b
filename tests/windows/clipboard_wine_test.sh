#!/usr/bin/env bash
# The Windows clipboard backend under Wine, through clipboard_probe.exe: each
# probe is a process of its own, so every read-back is another program's view.
#   clipboard_wine_test.sh STATE_DIR PROBE_EXE
set -uo pipefail
state=$1 probe=$2
here=$(cd "$(dirname "$0")" && pwd)
probe_run() { bash "$here/wine_env.sh" "$state" run "$probe" "$@"; }
# The probe's messages are Windows text: CR LF line ends.
probe_say() { probe_run "$@" | tr -d '\r'; return "${PIPESTATUS[0]}"; }
passed=0 failed=0
check() {  # NAME EXPECTED ACTUAL
  if [ "$2" == "$3" ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    printf 'FAIL %s: expected [%s], got [%s]\n' "$1" "$2" "$3"
  fi
}

# Starts a probe that holds the clipboard open for $1 ms, and waits until it has.
hold_clipboard() {
  local out="$state/hold.out"
  rm -f "$out"
  probe_run hold "$1" >"$out" &
  holder=$!
  for _ in $(seq 200); do grep -q held "$out" 2>/dev/null && return 0; sleep 0.05; done
  echo "holder never opened the clipboard" >&2
  return 1
}

for text in "plain text" "" "tab	and spaces  "; do
  check "put [$text]" "rc=0" "$(probe_say put "$text"; echo "rc=$?")"
  check "has after [$text]" "1" "$(probe_say has)"
  check "get [$text]" "$text" "$(probe_run get)"
done

# Held longer than the retry time: the put gives up with its fixed text.
hold_clipboard 3000
check "put while held" "Cannot open the clipboard.
rc=1" "$(probe_say put late; echo "rc=$?")"
wait "$holder"
check "text kept while held" "tab	and spaces  " "$(probe_run get)"

# Held only briefly: the put succeeds after retrying.
hold_clipboard 150
check "put after brief hold" "rc=0" "$(probe_say put "after retry"; echo "rc=$?")"
wait "$holder"
check "get after brief hold" "after retry" "$(probe_run get)"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

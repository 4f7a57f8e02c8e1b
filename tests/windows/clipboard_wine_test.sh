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

# Starts a probe that holds the clipboard open until release_clipboard, and
# waits until it has opened it.
hold_clipboard() {
  local out="$state/hold.out" fifo="$state/hold.fifo"
  rm -f "$out" "$fifo"
  mkfifo "$fifo"
  probe_run hold <"$fifo" >"$out" &
  holder=$!
  exec {release}>"$fifo"  # the holder's input, open until released
  for _ in $(seq 600); do grep -q held "$out" 2>/dev/null && return 0; sleep 0.05; done
  echo "holder never opened the clipboard" >&2
  return 1
}

release_clipboard() {
  echo release >&"$release"
  exec {release}>&-
  wait "$holder"
}

for text in "plain text" "" "tab	and spaces  "; do
  check "put [$text]" "rc=0" "$(probe_say put "$text"; echo "rc=$?")"
  check "has after [$text]" "1" "$(probe_say has)"
  check "get [$text]" "$text" "$(probe_run get)"
done

# Held for as long as the put retries: it gives up with its fixed text.
hold_clipboard
check "put while held" "Cannot open the clipboard.
rc=1" "$(probe_say put late; echo "rc=$?")"
release_clipboard
check "text kept while held" "tab	and spaces  " "$(probe_run get)"

# Let go while the put is retrying: it succeeds.
hold_clipboard
{ probe_say put "after retry"; echo "rc=$?"; } >"$state/put.out" &
putter=$!
sleep 0.2
release_clipboard
wait "$putter"
check "put after brief hold" "rc=0" "$(cat "$state/put.out")"
check "get after brief hold" "after retry" "$(probe_run get)"

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

#!/usr/bin/env bash
# Counts the processes named $1 that serve this test's display: the clipboard
# owners a test has left behind. A Wayland display's name is only unique
# together with its runtime directory.
name=$1
if [ -n "${WAYLAND_DISPLAY:-}" ]; then
  want=("WAYLAND_DISPLAY=$WAYLAND_DISPLAY" "XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR")
else
  want=("DISPLAY=$DISPLAY")
fi
count=0
for pid in $(pgrep -x "$name"); do
  env=$( { tr '\0' '\n' < "/proc/$pid/environ"; } 2>/dev/null ) || continue
  matched=1
  for line in "${want[@]}"; do
    grep -qxF -e "$line" <<<"$env" || matched=0
  done
  count=$((count + matched))
done
echo "$count"

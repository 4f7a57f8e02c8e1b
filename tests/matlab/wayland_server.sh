# Sourced by octave_test.sh: starts a headless sway in a runtime directory of
# its own and exports WAYLAND_DISPLAY and XDG_RUNTIME_DIR for it.
# sway will not run as root, so as root it runs as another user; root can
# still reach its socket. An id no other test runs as (no passwd entry is
# needed): a user's processes count against each other's process limit, and
# the tool's tests run under a limit of one process side by side with this.
display_uid=64980
runtime="$work/runtime"
mkdir -m 700 "$runtime"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown "$display_uid:$display_uid" "$runtime"
  chmod o+x "$work"
  as_user=(setpriv --reuid="$display_uid" --regid="$display_uid" --clear-groups)
fi
XDG_RUNTIME_DIR=$runtime WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman \
  "${as_user[@]}" sway -c /dev/null >"$work/sway.log" 2>&1 &
server=$!
for _ in $(seq 600); do
  socket=$(find "$runtime" -maxdepth 1 -type s -name 'wayland-*' -printf '%f\n' | head -n 1)
  [ -n "$socket" ] && break
  kill -0 "$server" 2>/dev/null || { cat "$work/sway.log" >&2; echo "sway died" >&2; exit 1; }
  sleep 0.1
done
[ -n "$socket" ] || { echo "sway did not start" >&2; exit 1; }
export XDG_RUNTIME_DIR=$runtime WAYLAND_DISPLAY=$socket

#!/usr/bin/env bash
# A brand-new Debian 12 root, as a newcomer's machine is: only Debian's own
# packages, nothing left over from earlier work. A machine that has been used
# hides a missing install step; a fresh root does not. Needs root (mmdebstrap,
# chroot, a private mount namespace).
#
#   fresh-debian.sh make ROOT          make a Debian 12 root at ROOT (absent or empty)
#   fresh-debian.sh run ROOT CMD ARGS  run CMD inside ROOT, with a clean environment
#   fresh-debian.sh ci [--keep]        the README's test command on the committed
#                                      HEAD, in a root of its own, removed after
#
# FRESH_DEBIAN_MIRROR: a Debian mirror to use instead of deb.debian.org.
set -uo pipefail

readonly suite=bookworm
readonly test_command='bash scripts/test.sh'

say() { echo "fresh-debian.sh: $*" >&2; }
fail() { say "$*"; exit 2; }
usage() { grep -E '^#   fresh-debian.sh|^#  {30}' "$0" | sed 's/^# *fresh/fresh/;s/^#/ /' >&2; exit 2; }

need_root() {
  [ "$(id -u)" -eq 0 ] || fail "run as root (it uses mmdebstrap, chroot and mount namespaces)"
}

# apt's words for a download that never started or broke off.
readonly unreachable='Temporary failure resolving|Could not resolve|Could not connect|Unable to connect|Connection failed|Connection timed out|Network is unreachable|No route to host|Failed to fetch|Unable to fetch'

# Prints the first line of LOG that tells why a download failed, if any.
download_error() {
  grep -m 1 -E "$unreachable" "$1" | sed 's/^[[:space:]]*//'
}

install_mmdebstrap() {
  command -v mmdebstrap >/dev/null && return 0
  say "installing mmdebstrap"
  local log
  log=$(mktemp)
  if ! { apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q mmdebstrap; } >"$log" 2>&1; then
    local why
    why=$(download_error "$log")
    [ -n "$why" ] && { rm -f "$log"; fail "no Debian mirror can be reached to install mmdebstrap: $why"; }
    tail -n 5 "$log" >&2
    rm -f "$log"
    fail "cannot install mmdebstrap"
  fi
  rm -f "$log"
}

# make ROOT: one retry, since a mirror that drops a download now and then is
# common and says nothing about the project.
make_root() {
  local root=$1
  need_root
  if [ -e "$root" ] && [ -n "$(ls -A "$root")" ]; then fail "$root exists and is not empty"; fi
  install_mmdebstrap
  local log try mirror=()
  log=$(mktemp)
  [ -n "${FRESH_DEBIAN_MIRROR:-}" ] && mirror=("$FRESH_DEBIAN_MIRROR")
  for try in 1 2; do
    mkdir -p "$root"
    if mmdebstrap --variant=important --include=git,ca-certificates \
         "$suite" "$root" "${mirror[@]}" </dev/null >"$log" 2>&1; then
      rm -f "$log"
      return 0
    fi
    # What a failed attempt left is not a root to build on.
    rm -rf --one-file-system "$root"
    [ "$try" -eq 1 ] && say "mmdebstrap failed, trying once more"
  done
  local why
  why=$(download_error "$log")
  if [ -n "$why" ]; then
    rm -f "$log"
    fail "no Debian mirror can be reached (${FRESH_DEBIAN_MIRROR:-deb.debian.org}): $why"
  fi
  tail -n 10 "$log" >&2
  rm -f "$log"
  fail "mmdebstrap failed twice"
}

# run ROOT CMD ARGS: the mounts live in a namespace of their own, so they go
# away with the command and never show on the host (removing ROOT is safe).
run_in_root() {
  local root=$1
  shift
  need_root
  [ -x "$root/bin/bash" ] || fail "$root is not a Debian root (make one with: $0 make $root)"
  [ $# -gt 0 ] || usage
  local environment=(HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
                     LANG=C.UTF-8 FRESH_DEBIAN_ROOT=1)
  [ -n "${CI+set}" ] && environment+=("CI=$CI")
  local propagation=()
  if ! mountpoint -q /; then
    # In a chroot (one of these roots, say) / is no mount point and unshare
    # cannot make the mounts private: go on only where none is shared.
    ! grep -q ' shared:' /proc/self/mountinfo || fail "in a chroot whose mounts are shared: run this outside it"
    propagation=(--propagation unchanged)
  fi
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare -m "${propagation[@]}" bash -c '
    set -e
    root=$1; shift
    mount -t proc proc "$root/proc"
    mount --rbind /sys "$root/sys"
    mount --rbind /dev "$root/dev"
    exec chroot "$root" "$@"' _ "$root" env -i "${environment[@]}" "$@" </dev/null
}

# Ends the processes still running inside ROOT (clipboard servers, a Wine
# server), found by their root directory, each by its id.
end_leftovers() {
  local root process
  root=$(readlink -f "$1")
  for process in /proc/[0-9]*; do
    [ "$(readlink "$process/root" 2>/dev/null)" = "$root" ] && kill -KILL "${process#/proc/}" 2>/dev/null
  done
  return 0
}

ci() {
  local keep=0
  [ "${1:-}" = --keep ] && keep=1
  need_root
  local source commit work started rc
  source=$(cd "$(dirname "$0")/.." && pwd)
  commit=$(git -C "$source" rev-parse HEAD) || fail "$source is not a git checkout"
  [ -z "$(git -C "$source" status --porcelain)" ] ||
    say "testing the committed $(git -C "$source" rev-parse --short HEAD); uncommitted changes are not"
  work=$(mktemp -d /tmp/fresh-debian-ci.XXXXXX)
  # shellcheck disable=SC2064
  [ $keep -eq 1 ] || trap "end_leftovers '$work/root'; rm -rf --one-file-system '$work'" EXIT
  trap 'exit 130' INT TERM  # and so through the EXIT trap
  started=$SECONDS
  say "making a Debian 12 root in $work/root"
  make_root "$work/root" || exit
  if ! { git init -q "$work/root/root/project" &&
          git -C "$work/root/root/project" fetch -q "$source" "$commit" &&
          git -C "$work/root/root/project" checkout -q --detach FETCH_HEAD; }; then
    fail "cannot clone $commit"
  fi
  say "running '$test_command' on $(git -C "$source" rev-parse --short HEAD) there (log: $work/ci.log)"
  run_in_root "$work/root" bash -c "cd /root/project && $test_command" >"$work/ci.log" 2>&1
  rc=$?
  local took=$((SECONDS - started))
  [ $rc -eq 0 ] || tail -n 60 "$work/ci.log"
  say "'$test_command' exited $rc in a fresh Debian 12, after $((took / 60))m$((took % 60))s in all"
  # ctest's closing lines last, so that the run shows what it ran.
  [ $rc -eq 0 ] && sed -n '/tests passed, .* tests failed out of/,/Total Test time/p' "$work/ci.log"
  [ $keep -eq 1 ] && say "kept $work"
  return $rc
}

case ${1:-} in
  make) [ $# -eq 2 ] || usage; make_root "$2" ;;
  run) [ $# -ge 3 ] || usage; shift; run_in_root "$@" ;;
  ci) [ $# -le 2 ] || usage; shift; ci "$@" ;;
  *) usage ;;
esac

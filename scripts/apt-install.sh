#!/usr/bin/env bash
# Installs the Debian packages that are missing, from the lists named (files
# in scripts/packages/) or named directly:
#   apt-install.sh LIST-OR-PACKAGE...
# A list holds one package a line (# starts a comment); "a | b" is satisfied
# by whichever is installed, else takes the first that installs without
# removing anything. Nothing the user has installed is ever removed. Uses sudo
# only when not root; Recommends are not installed, so every package a
# purpose needs must be in its list.
set -euo pipefail
lists=$(cd "$(dirname "$0")" && pwd)/packages

say() { echo "apt-install.sh: $*" >&2; }

installed() {
  dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"
}

# Prints the packages that installing $@ would remove.
removals() {
  apt-get install -s -q --no-install-recommends "$@" 2>/dev/null | sed -n 's/^Remv \([^ ]*\).*/\1/p'
}

wanted=()  # one entry per need: its alternatives, separated by |
for arg in "$@"; do
  if [ -f "$lists/$arg" ]; then
    while IFS= read -r line; do
      line=${line%%#*}
      line=${line//[[:space:]]/}
      [ -n "$line" ] && wanted+=("$line")
    done <"$lists/$arg"
  else
    wanted+=("$arg")
  fi
done

missing=()
for need in "${wanted[@]}"; do
  IFS='|' read -r -a alternatives <<<"$need"
  have=0
  for pkg in "${alternatives[@]}"; do installed "$pkg" && have=1 && break; done
  [ $have -eq 1 ] || missing+=("$need")
done
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null ||
    { say "not root and no sudo: as root, run: apt-get install ${missing[*]//|/ or }"; exit 1; }
  as_root=(sudo)
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# apt has said what failed; a download that never started gets one plain line more.
apt_failed() {
  local why
  why=$(grep -m 1 -E 'Temporary failure resolving|Could not resolve|Could not connect|Unable to connect|Connection timed out|Network is unreachable|No route to host' "$log" |
        sed 's/^[[:space:]]*//')
  [ -z "$why" ] || say "no Debian mirror can be reached: $why"
  exit 1
}
"${as_root[@]}" apt-get update -q 2>&1 | tee "$log" || apt_failed

chosen=()
for need in "${missing[@]}"; do
  IFS='|' read -r -a alternatives <<<"$need"
  pick=${alternatives[0]}
  if [ ${#alternatives[@]} -gt 1 ]; then
    for pkg in "${alternatives[@]}"; do
      [ -z "$(removals "$pkg")" ] && { pick=$pkg; break; }
    done
  fi
  chosen+=("$pick")
done

gone=$(removals "${chosen[@]}" | tr '\n' ' ')
if [ -n "$gone" ]; then
  say "installing ${chosen[*]} would remove ${gone}(installed here): not installing anything"
  exit 1
fi
# --no-remove: should apt's plan change after the check, it stops rather than remove.
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get install -y -q --no-install-recommends --no-remove "${chosen[@]}" 2>&1 | tee -a "$log" || apt_failed

#!/usr/bin/env bash
# scripts/apt-install.sh against a fake dpkg and apt: what it installs, and
# that it never removes a package the user has.
#   apt_install_test.sh SOURCE_DIR
set -uo pipefail
script=$1/scripts/apt-install.sh
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fake=$work/bin
mkdir "$fake"
# FAKE_INSTALLED: the installed packages. FAKE_REMOVES: "pkg:victim ..." —
# installing pkg would remove victim. Every apt-get and sudo call is logged.
cat >"$fake/dpkg-query" <<'FAKE'
#!/bin/bash
for p in $FAKE_INSTALLED; do [ "$p" = "${!#}" ] && { echo "install ok installed"; exit 0; }; done
exit 1
FAKE
cat >"$fake/apt-get" <<'FAKE'
#!/bin/bash
echo "apt-get $*" >>"$FAKE_LOG"
if [ -n "$FAKE_OFFLINE" ]; then
  [ "$1" = update ] && echo "W: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease  Temporary failure resolving 'deb.debian.org'"
  [ "$1" = install ] && [ "$2" != -s ] && { echo "E: Unable to locate package $*"; exit 100; }
fi
[ "$1" = install ] && [ "$2" = -s ] || exit 0
for arg; do
  for rule in $FAKE_REMOVES; do [ "${rule%%:*}" = "$arg" ] && echo "Remv ${rule#*:} [1.0]"; done
done
exit 0
FAKE
cat >"$fake/sudo" <<'FAKE'
#!/bin/bash
echo "sudo" >>"$FAKE_LOG"
exec "$@"
FAKE
cat >"$fake/id" <<'FAKE'
#!/bin/bash
echo "$FAKE_UID"
FAKE
chmod +x "$fake"/*
# Only these tools besides the fakes: a real apt-get or sudo must be out of reach.
tools=$work/tools
mkdir "$tools"
for tool in bash cat dirname env grep mktemp rm sed tee tr; do ln -s "$(command -v "$tool")" "$tools/$tool"; done

passed=0 failed=0
# FAKE_OFFLINE=1 before a check: no mirror answers.
# check NAME UID INSTALLED REMOVES SUDO ARGS EXPECTED_STATUS EXPECTED_INSTALL
#   EXPECTED_INSTALL: the packages of the real 'apt-get install', "-" for none.
#   SUDO: whether a sudo is on PATH.
check() {
  local name=$1 uid=$2 installed=$3 removes=$4 sudo=$5 args=$6 want_status=$7 want_install=$8
  local log=$work/log path=$fake
  : >"$log"
  if [ "$sudo" = no ]; then
    path=$work/nosudo; rm -rf "$path"; mkdir "$path"
    cp "$fake"/{dpkg-query,apt-get,id} "$path/"
  fi
  # shellcheck disable=SC2086 # ARGS is a list
  FAKE_LOG=$log FAKE_OFFLINE=${FAKE_OFFLINE:-} FAKE_UID=$uid FAKE_INSTALLED=$installed FAKE_REMOVES=$removes \
    PATH=$path:$tools bash "$script" $args >"$work/out" 2>&1
  local status=$?
  local got
  got=$(sed -n 's/^apt-get install -y -q --no-install-recommends --no-remove //p' "$log")
  [ -n "$got" ] || got=-
  # Root never uses sudo; a user installs through it.
  local sudo_ok=yes
  if [ "$uid" = 0 ]; then grep -qx sudo "$log" && sudo_ok=no
  elif [ "$got" != - ]; then grep -qx sudo "$log" || sudo_ok=no
  fi
  if [ "$status" = "$want_status" ] && [ "$got" = "$want_install" ] && [ $sudo_ok = yes ]; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1))
    echo "FAILED: $name: status $status (want $want_status), installed '$got' (want '$want_install'), sudo as expected: $sudo_ok" >&2
    sed 's/^/  /' "$work/out" >&2
  fi
}

#     name                                   uid  installed              removes                  sudo args                  status install
check "all there: apt is not run"            0    "make gs"              ""                       yes  "make gs"             0      -
check "only the missing are installed"       0    "make"                 ""                       yes  "make ghostscript"    0      ghostscript
check "an installed gnuplot-qt will do"      0    "gnuplot-qt"           "gnuplot-nox:gnuplot-qt" yes  "gnuplot-nox|gnuplot-qt" 0  -
check "a list's alternatives, comments"      0    "octave ghostscript fonts-freefont-otf gnuplot-x11" "" yes "example" 0 -
check "first alternative that removes none"  0    "gnuplot-qt-old"       "gnuplot-nox:gnuplot-qt-old" yes "gnuplot-nox|gnuplot-x11" 0 gnuplot-x11
check "never removes the user's package"     0    "gnuplot-qt"           "gnuplot-nox:gnuplot-qt" yes  "gnuplot-nox make"    1      -
check "as a user, through sudo"              1000 ""                     ""                       yes  "make"                0      make
check "as a user without sudo: says so"      1000 ""                     ""                       no   "make"                1      -
FAKE_OFFLINE=1 check "no mirror: apt fails, and says why" 0 "" "" yes "make" 1 "make"
if ! grep -q "no Debian mirror can be reached: W: Failed to fetch" "$work/out"; then
  failed=$((failed + 1)) passed=$((passed - 1))
  echo "FAILED: no mirror: no plain line about the mirror" >&2
  sed 's/^/  /' "$work/out" >&2
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]

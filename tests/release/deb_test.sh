#!/usr/bin/env bash
# The .deb as a Debian 12 user meets it: installed with apt-get into a
# brand-new root (scripts/fresh-debian.sh) and used there (deb_session.sh),
# against the basis file this build's wavebasis writes for the bundled example.
#   deb_test.sh DEB SHAPEGEN WAVEBASIS
# Needs root: without it the test is skipped (exit 77) and says why, except in
# CI (CI=true), where it must run.
set -euo pipefail
deb=$1 shapegen=$2 reference=$3
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
fresh() { bash "$source_dir/scripts/fresh-debian.sh" "$@"; }
if [ "$(id -u)" -ne 0 ]; then
  why="needs root, to make a fresh Debian root with mmdebstrap and chroot"
  [ "${CI:-}" = true ] && { echo "FAIL: $why" >&2; exit 1; }
  echo "SKIPPED: $why"
  exit 77
fi
[ -f "$deb" ] || { echo "no $deb (bash scripts/release.sh makes it)" >&2; exit 1; }
work=$(mktemp -d /tmp/wavebasis-deb.XXXXXX)
trap 'rm -rf --one-file-system "$work"' EXIT
root=$work/root
fresh make "$root"
# What this machine has downloaded already is not fetched again (apt checks
# each file against its index, so a stale one is fetched anyway).
cp -l /var/cache/apt/archives/*.deb "$root/var/cache/apt/archives/" 2>/dev/null ||
  cp /var/cache/apt/archives/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
given=$root/root/deb-test
mkdir "$given"
cp "$deb" "$source_dir/tests/release/deb_session.sh" "$given/"
(cd "$given" && "$shapegen" 300 32 7 && "$reference")
fresh run "$root" bash /root/deb-test/deb_session.sh /root/deb-test

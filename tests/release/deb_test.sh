#!/usr/bin/env bash
# The .deb as a Debian 12 user meets it: installed with apt-get into a
# brand-new root (scripts/fresh-debian.sh) and used there (deb_session.sh),
# against the basis file this build's wavebasis writes for the bundled example.
#   deb_test.sh DEB SHAPEGEN WAVEBASIS
# Needs root (mmdebstrap, chroot), through sudo when it asks no password. A
# test that cannot run fails: WAVEBASIS_SKIP_DEB_TEST=1 skips it (exit 77),
# except in CI (CI=true), where it must run.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null && exec sudo -n --preserve-env=CI bash "$0" "$(realpath "$1")" "$(realpath "$2")" "$(realpath "$3")"
  why="needs root, or sudo without a password, to make a fresh Debian root"
  if [ "${WAVEBASIS_SKIP_DEB_TEST:-}" = 1 ] && [ "${CI:-}" != true ]; then
    echo "SKIPPED: $why"
    exit 77
  fi
  echo "FAIL: $why (WAVEBASIS_SKIP_DEB_TEST=1 skips it outside CI)" >&2
  exit 1
fi
deb=$(realpath "$1") shapegen=$(realpath "$2") reference=$(realpath "$3")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
fresh() { bash "$source_dir/scripts/fresh-debian.sh" "$@"; }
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

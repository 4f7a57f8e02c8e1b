#!/usr/bin/env bash
# The two .debs as Debian 12 users meet them: each installed alone with
# apt-get into a brand-new root of its own (scripts/fresh-debian.sh) and used
# there (deb_session.sh), against the basis file this build's wavebasis
# writes for the bundled example: the tool's without Octave, the Octave
# add-on's, then the tool beside it for the worked example.
#   deb_test.sh TOOL_DEB OCTAVE_DEB SHAPEGEN WAVEBASIS
# Needs root (mmdebstrap, chroot), through sudo when it asks no password. A
# test that cannot run fails: WAVEBASIS_SKIP_DEB_TEST=1 skips it (exit 77),
# except in CI (CI=true), where it must run.
set -euo pipefail
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null &&
    exec sudo -n --preserve-env=CI bash "$0" "$(realpath "$1")" "$(realpath "$2")" "$(realpath "$3")" "$(realpath "$4")"
  why="needs root, or sudo without a password, to make a fresh Debian root"
  if [ "${WAVEBASIS_SKIP_DEB_TEST:-}" = 1 ] && [ "${CI:-}" != true ]; then
    echo "SKIPPED: $why"
    exit 77
  fi
  echo "FAIL: $why (WAVEBASIS_SKIP_DEB_TEST=1 skips it outside CI)" >&2
  exit 1
fi
tool_deb=$(realpath "$1") octave_deb=$(realpath "$2") shapegen=$(realpath "$3") reference=$(realpath "$4")
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
fresh() { bash "$source_dir/scripts/fresh-debian.sh" "$@"; }
for deb in "$tool_deb" "$octave_deb"; do
  [ -f "$deb" ] || { echo "no $deb (bash scripts/release.sh makes it)" >&2; exit 1; }
done
work=$(mktemp -d /tmp/wavebasis-deb.XXXXXX)
trap 'rm -rf --one-file-system "$work"' EXIT
mkdir "$work/expected"
(cd "$work/expected" && "$shapegen" 300 32 7 && "$reference")

# session_in NAME PART: a fresh root of its own, the packages and the
# expected files in /root/deb-test, and that part of deb_session.sh run there.
session_in() {
  local root=$work/$1
  fresh make "$root"
  # What this machine has downloaded already is not fetched again (apt checks
  # each file against its index, so a stale one is fetched anyway).
  cp -l /var/cache/apt/archives/*.deb "$root/var/cache/apt/archives/" 2>/dev/null ||
    cp /var/cache/apt/archives/*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
  local given=$root/root/deb-test
  mkdir "$given"
  cp "$tool_deb" "$octave_deb" "$source_dir/tests/release/deb_session.sh" "$work/expected/"* "$given/"
  fresh run "$root" bash /root/deb-test/deb_session.sh "$2" /root/deb-test
  rm -rf --one-file-system "$root"
}
session_in tool-root tool
session_in octave-root octave

#!/usr/bin/env bash
# Makes every release artefact into dist/, versioned from the project version:
#   wavebasis_VERSION_amd64.deb             the tool and its manual page (Debian, Ubuntu)
#   octave-wavebasis_VERSION_amd64.deb      the MEX files, on Octave's path
#   wavebasis-VERSION-windows-x86_64.zip    wavebasis.exe, README, LICENSE
#   boardclip-VERSION.tar.gz                the Octave package, for 'pkg install'
#   wavebasis-VERSION.tar.gz                the source of the commit checked out
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/apt-install.sh build octave-mex windows release
version=$(bash scripts/version.sh)
[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "release.sh: uncommitted changes are in the packages but not in the source archive" >&2
rm -rf dist
mkdir dist
cmake --workflow --preset deb
cmake --workflow --preset zip
cp "build/deb/wavebasis_${version}_amd64.deb" "build/deb/octave-wavebasis_${version}_amd64.deb" "build/windows/wavebasis-$version-windows-x86_64.zip" dist/
bash scripts/octave-package.sh dist >/dev/null
git archive --format=tar.gz --prefix="wavebasis-$version/" -o "dist/wavebasis-$version.tar.gz" HEAD
ls -l dist

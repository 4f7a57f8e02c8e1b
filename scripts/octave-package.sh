#!/usr/bin/env bash
# Makes the Octave package of the clipboard functions and wavebasis(W), boardclip-VERSION.tar.gz,
# in the folder given (default: build): 'pkg install' builds it from source.
# VERSION is the project's; DESCRIPTION gets it, and the date of the commit
# (of today, outside a git checkout), here.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)
version=$(bash "$root/scripts/version.sh")
date=$(git -C "$root" log -1 --format=%cs 2>/dev/null || date -u +%F)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg="$stage/boardclip-$version"
mkdir -p "$pkg/src" "$pkg/inst"
sed "1a Version: $version\nDate: $date" "$root/packaging/octave/DESCRIPTION" >"$pkg/DESCRIPTION"
cp "$root/packaging/octave/post_install.m" "$pkg/"
cp "$root/LICENSE" "$pkg/COPYING"
cp "$root/packaging/octave/src/Makefile" "$pkg/src/"
cp "$root"/matlab/{boardput,boardhasstr,clipboard_messages,clipboard-posix,clipboard-linux,clipboard-macos,clipboard-wayland,clipboard-x11,subprocess-posix,text_targets}.cpp \
   "$root"/matlab/{clipboard,clipboard_helpers,subprocess,text_targets}.h "$pkg/src/"
# wavebasis(W) and the tool's kit, as the Makefile lists it.
cp "$root/matlab/wavebasis.cpp" "$pkg/src/"
kit=$(awk '/^KIT \+?= /{on=1}
  on{line=$0; more=(line ~ /\\$/); sub(/^KIT \+?= /, "", line); sub(/\\$/, "", line); print line; on=more}' \
  "$root/packaging/octave/src/Makefile")
# The layers' folders are flattened: the package builds in one folder.
for f in $kit; do cp "$root"/wavebasis/*/"$f" "$pkg/src/"; done
for f in "$root"/wavebasis/{kit,system,computation}/*.h; do
  case ${f##*/} in wavebasis.h | outfile.h) ;; *) cp "$f" "$pkg/src/" ;; esac  # the program's own
done
# The help files go beside the MEX files: Octave reads a MEX file's help from them.
cp "$root"/matlab/{boardput,boardhasstr,wavebasis}.m "$pkg/src/"
tar -C "$stage" --owner=0 --group=0 --numeric-owner -czf "$out/boardclip-$version.tar.gz" "boardclip-$version"
echo "$out/boardclip-$version.tar.gz"

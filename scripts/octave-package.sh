#!/usr/bin/env bash
# Makes the Octave package of the clipboard functions, boardclip-VERSION.tar.gz,
# in the folder given (default: build): 'pkg install' builds it from source.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)
version=$(sed -n 's/^Version: //p' "$root/packaging/octave/DESCRIPTION")
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
pkg="$stage/boardclip-$version"
mkdir -p "$pkg/src" "$pkg/inst"
cp "$root"/packaging/octave/{DESCRIPTION,post_install.m} "$pkg/"
cp "$root/packaging/octave/COPYING" "$pkg/"
cp "$root/packaging/octave/src/Makefile" "$pkg/src/"
cp "$root"/matlab/{boardput,boardhasstr,clipboard_messages,clipboard-unix,clipboard-linux,clipboard-macos,clipboard-wayland,clipboard-x11,subprocess-posix,text_targets}.cpp \
   "$root"/matlab/{clipboard,clipboard_tools,subprocess,text_targets}.h "$pkg/src/"
# The help files go beside the MEX files: Octave reads a MEX file's help from them.
cp "$root"/matlab/{boardput,boardhasstr}.m "$pkg/src/"
tar -C "$stage" -czf "$out/boardclip-$version.tar.gz" "boardclip-$version"
echo "$out/boardclip-$version.tar.gz"

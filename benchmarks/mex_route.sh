#!/usr/bin/env bash
# wavebasis(W) in Octave against the file route (fwrite, system, load), on
# the shape files of bench.py's cases a, b and d, made by examples/shapegen
# with the same seed; medians of interleaved runs, both held to the same
# cores.
#   benchmarks/mex_route.sh [--build build/release] [--cpus 0,1 | all] [--runs 9] [--cases a,b,d]
# The build must hold the MEX files: the release preset builds them where
# mkoctfile is (bash scripts/apt-install.sh build octave-mex).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$here/../build/release cpus=0,1 runs=9 cases=a,b,d
while [ $# -gt 0 ]; do
  case $1 in
    --build) build=$2 ;;
    --cpus) cpus=$2 ;;
    --runs) runs=$2 ;;
    --cases) cases=$2 ;;
    *) echo "unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
build=$(cd "$build" && pwd)
for f in wavebasis/wavebasis examples/shapegen mex/wavebasis.mex; do
  [ -e "$build/$f" ] || { echo "no $build/$f: build first (cmake --workflow --preset release, with mkoctfile)" >&2; exit 1; }
done
declare -A size=([a]=65535x64 [b]=20000x256 [c]=5000x1024 [d]=100x32 [e]=65535x256 [f]=5000x2048 [g]=2000x4096)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
list=
for c in ${cases//,/ }; do
  [ -n "${size[$c]:-}" ] || { echo "no case $c" >&2; exit 2; }
  mkdir "$work/$c"
  (cd "$work/$c" && "$build/examples/shapegen" ${size[$c]/x/ } 1)
  list=${list:+$list,}$c=${size[$c]}
done
pin=()
[ "$cpus" = all ] || pin=(taskset -c "$cpus")
echo "machine: $(nproc --all) cores, held to cpus $cpus; $runs runs each, medians"
WAVEBASIS=$build/wavebasis/wavebasis WAVEBASIS_MEX=$build/mex BENCH_DIR=$work BENCH_CASES=$list BENCH_RUNS=$runs \
  "${pin[@]}" octave-cli -q -f --no-history "$here/mex_route.m"

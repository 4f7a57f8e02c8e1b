#!/usr/bin/python3
"""basis.dat of two builds of wavebasis, byte for byte, on many inputs.

Runs a reference build (say, the release build of an earlier commit) and
this one on the same shape files and compares what they write with cmp:
random sizes and seeds (sizes near the solver's block boundaries among
them), then the named benchmark cases. This build runs held to one core and
to several, since the solver shares its work differently. The reference's
outputs of the long cases can be kept in --cache, keyed by case.

    benchmarks/compare.py --base /tmp/base/build/release [--build build/release]
                          [--random 40] [--cases c,f,g] [--cpus 13,14] [--cache DIR]
"""
import argparse
import os
import random
import shutil
import subprocess
import sys
import tempfile

from bench import CASES

HERE = os.path.dirname(os.path.abspath(__file__))
# Orders near the solver's 8-row tiles, 32-row groups and 32-column panels.
EDGES = [2, 3, 7, 8, 9, 31, 32, 33, 63, 64, 65, 127, 128, 129, 255, 256, 257, 511, 513, 1000]


def run(exe, work, cpus):
    pin = ["taskset", "-c", cpus] if cpus else []
    proc = subprocess.run(pin + [exe], cwd=work, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if proc.returncode != 0:
        sys.exit(f"{exe} failed in {work}: {proc.stderr.decode(errors='replace')}")
    with open(os.path.join(work, "basis.dat"), "rb") as f:
        return f.read()


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--base", required=True, help="the reference build directory")
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    ap.add_argument("--random", type=int, default=40, help="random inputs")
    ap.add_argument("--seed", type=int, default=13)
    ap.add_argument("--cases", default="c,f,g")
    ap.add_argument("--cpus", default="13,14", help="cores for the runs on several cores")
    ap.add_argument("--cache", help="directory keeping the reference's outputs of the named cases")
    args = ap.parse_args()

    base = os.path.abspath(os.path.join(args.base, "wavebasis", "wavebasis"))
    tool = os.path.abspath(os.path.join(args.build, "wavebasis", "wavebasis"))
    shapegen = os.path.abspath(os.path.join(args.build, "examples", "shapegen"))
    one = args.cpus.split(",")[0].split("-")[0]
    rng = random.Random(args.seed)
    inputs = []
    for i in range(args.random):
        m = rng.choice(EDGES) if i % 2 else rng.randint(2, 700)
        inputs.append((f"random {i}", rng.randint(1, 3000), m, rng.randint(0, 1 << 30)))
    inputs += [(f"case {c}", *CASES[c], 1) for c in args.cases.split(",") if c]

    differ = 0
    with tempfile.TemporaryDirectory() as root:
        for name, n, m, seed in inputs:
            work = os.path.join(root, "run")
            os.makedirs(work, exist_ok=True)
            subprocess.run([shapegen, str(n), str(m), str(seed)], cwd=work, check=True)
            cached = os.path.join(args.cache, f"{name.replace(' ', '-')}.basis.dat") if args.cache else None
            if cached and name.startswith("case") and os.path.exists(cached):
                with open(cached, "rb") as f:
                    want = f.read()
            else:
                want = run(base, work, args.cpus)
                if cached and name.startswith("case"):
                    os.makedirs(args.cache, exist_ok=True)
                    with open(cached, "wb") as f:
                        f.write(want)
            got = {cpus: run(tool, work, cpus) for cpus in (one, args.cpus)}
            same = all(out == want for out in got.values())
            differ += not same
            print(f"{name:<10} {n:>5} x {m:<5} seed {seed:<10} {'identical' if same else 'DIFFERENT'}", flush=True)
            shutil.rmtree(work)
    print(f"{len(inputs) - differ} of {len(inputs)} identical")
    sys.exit(1 if differ else 0)


if __name__ == "__main__":
    main()

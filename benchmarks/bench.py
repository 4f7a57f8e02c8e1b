#!/usr/bin/python3
"""wavebasis, and wavebasis --fast, against numpy, Eigen, Octave and the cost
of reading the file.

Makes synthetic shape files with fixed seeds (examples/shapegen), then times
whole processes side by side, interleaved, several runs each, all held to the
same cores (--cpus all: free to use every core). Prints the median times, the
ratios of wavebasis and of its fast route to each contender (and of the fast
route to the exact one), each the median of the ratios of the runs of one
round, and each contender's peak resident memory, beside
the memory that the arrays of each route need (4NM + 8M^2 bytes exact; the
waveforms and some M-vectors a core, fast).
The Eigen contender (basis_eigen.cpp) is built here, with g++, for the
processor it runs on (-march=native): the strongest it can be on that machine.

    benchmarks/bench.py [--build build/release] [--runs 5] [--long-runs 3]
                        [--cpus 0,1 | --cpus all] [--cases a,b,c,d,e,f]   (g on request)
                        [--skip octave,numpy]   (contenders left out, for long cases;
                                                 wavebasis: the exact route)
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

CASES = {"a": (65535, 64), "b": (20000, 256), "c": (5000, 1024), "d": (100, 32), "e": (65535, 256),
         "f": (5000, 2048), "g": (2000, 4096)}
LONG = {"f", "g"}  # cases of many seconds: --long-runs runs each
HERE = os.path.dirname(os.path.abspath(__file__))
ROUTES = ("wavebasis", "fast")  # the tool's two solvers


def fast_arrays(n, m, cpus):
    """The bytes of the fast route's arrays: the waveforms and their energies; for 35 samples and
    more, the Lanczos basis and its products (2 x 35 M-vectors), a block's
    share of a product a core (3 M-vectors each) and the Ritz vectors and
    residuals (18 M-vectors), in doubles; below, the formed matrix, a sum a
    core and the dense solver's two matrices."""
    cores = len(cpus.split(",")) if cpus else os.cpu_count()
    if m < 35:
        return 4 * n * m + 8 * n + 8 * (3 + cores) * m * m
    return 4 * n * m + 8 * n + 8 * m * (70 + 3 * cores + 18)


def run(cmd, cwd, env=None):
    """Runs cmd in cwd; returns its wall-clock seconds."""
    start = time.perf_counter()
    proc = subprocess.run(cmd, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if proc.returncode != 0:
        sys.exit(f"{cmd} failed in {cwd}: {proc.stderr.decode(errors='replace')}")
    return seconds


def peak_memory(cmd, cwd, env=None):
    """Peak resident memory of cmd in bytes, in a run of its own. Measured by
    /usr/bin/time, a small process: a child forked from this Python would
    start out with Python's own resident memory counted as its peak."""
    with tempfile.NamedTemporaryFile("r") as out:
        subprocess.run(["/usr/bin/time", "-f", "%M", "-o", out.name] + cmd, cwd=cwd, env=env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        return int(out.read().split()[-1]) * 1024


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--long-runs", type=int, default=3, help="runs of the long cases (f, g)")
    ap.add_argument("--cpus", default="0,1", help="cores for every contender (taskset -c); 'all' for every core")
    ap.add_argument("--cases", default="a,b,c,d,e,f")
    ap.add_argument("--skip", default="", help="contenders to leave out, e.g. octave")
    args = ap.parse_args()

    tool = os.path.abspath(os.path.join(args.build, "wavebasis", "wavebasis"))
    shapegen = os.path.abspath(os.path.join(args.build, "examples", "shapegen"))
    for exe in (tool, shapegen):
        if not os.access(exe, os.X_OK):
            sys.exit(f"{exe} not found: build first (cmake --workflow --preset release)")
    cpus = "" if args.cpus in ("", "all") else args.cpus
    pin = ["taskset", "-c", cpus] if cpus else []
    # Current numpy and OpenBLAS pick their own kernels; an override set for
    # old builds only slows them down (and is left alone everywhere else).
    blas_env = {k: v for k, v in os.environ.items() if k not in ("OPENBLAS_CORETYPE", "OPENBLAS_L2_SIZE")}
    root = tempfile.mkdtemp(prefix="wavebasis-bench-")
    eigen = os.path.join(root, "basis_eigen")
    subprocess.run(["g++", "-std=c++17", "-O3", "-march=native", "-fopenmp", "-DNDEBUG", "-I/usr/include/eigen3",
                    os.path.join(HERE, "basis_eigen.cpp"), "-o", eigen], check=True)
    contenders = {
        "wavebasis": (pin + [tool], None),
        "fast": (pin + [tool, "--fast"], None),
        "numpy": (pin + ["/usr/bin/python3", os.path.join(HERE, "basis_numpy.py")], blas_env),
        "eigen": (pin + [eigen], None),
        "octave": (pin + ["octave-cli", "-q", "-f", "--no-history", os.path.join(HERE, "basis_octave.m")], blas_env),
        "floor": (pin + ["sh", "-c", "cat shape.tmp > /dev/null"], None),
    }
    if not shutil.which("octave-cli"):
        del contenders["octave"]
    for name in filter(None, args.skip.split(",")):
        if name == "fast" or name not in contenders:  # the exact route may go, for the longest cases
            sys.exit(f"--skip: no contender {name} to leave out")
        del contenders[name]

    others = [name for name in contenders if name not in ROUTES]
    print(f"machine: {os.cpu_count()} cores, held to cpus {cpus or 'all'}; {args.runs} runs each "
          f"({args.long_runs} for {','.join(sorted(LONG))}), medians")
    header = f"{'case':<14}" + "".join(f"{name:>11}" for name in contenders)
    exact = "wavebasis" in contenders
    header += "".join(f"{'wb/' + name:>10}" for name in others if exact)
    header += "".join(f"{'fast/' + name:>12}" for name in others + ["wavebasis"] if name in contenders)
    print(header)
    memory_rows = []
    try:
        for case in args.cases.split(","):
            n, m = CASES[case]
            work = os.path.join(root, case)
            os.mkdir(work)
            subprocess.run([shapegen, str(n), str(m), "1"], cwd=work, check=True)
            times = {name: [] for name in contenders}
            peaks = {name: 0 for name in contenders}
            rounds = args.long_runs if case in LONG else args.runs
            # Every contender, interleaved, so that drifts hit them alike, in
            # the reverse order every other round, so that each follows a
            # long contender as often as a short one.
            for r in range(rounds):
                order = list(contenders.items())
                for name, (cmd, env) in (order if r % 2 == 0 else reversed(order)):
                    times[name].append(run(cmd, work, env))
            for name, (cmd, env) in contenders.items():
                peaks[name] = peak_memory(cmd, work, env)
            med = {name: statistics.median(t) for name, t in times.items()}

            def paired(a, b):
                """The median of the rounds' ratios: a drift of the machine's
                speed between rounds moves both runs of a round alike."""
                return statistics.median(x / y for x, y in zip(times[a], times[b]))

            line = f"{case + f' {n}x{m}':<14}" + "".join(f"{med[name] * 1000:>9.1f}ms" for name in contenders)
            for other in others if exact else []:
                line += f"{paired('wavebasis', other):>10.3f}"
            for other in [o for o in others + ["wavebasis"] if o in contenders]:
                line += f"{paired('fast', other):>12.4f}"
            print(line, flush=True)
            arrays = {"wavebasis": 4 * n * m + 8 * m * m, "fast": fast_arrays(n, m, cpus)}
            memory_rows.append((case, n, m, peaks, arrays))
    finally:
        shutil.rmtree(root)

    print("\npeak resident memory (MiB); a route's budget = 1.1 x its arrays + 4 MiB")
    names = list(contenders)
    print(f"{'case':<14}" + "".join(f"{name:>11}" for name in names) +
          "".join(f"{route + ' budget':>18}{'within':>8}" for route in ROUTES if route in contenders))
    for case, n, m, peaks, arrays in memory_rows:
        line = f"{case + f' {n}x{m}':<14}" + "".join(f"{peaks[name] / 2**20:>11.1f}" for name in names)
        for route in [r for r in ROUTES if r in contenders]:
            budget = 1.1 * arrays[route] + 4 * 2**20
            line += f"{budget / 2**20:>18.1f}{'yes' if peaks[route] <= budget else 'NO':>8}"
        print(line)


if __name__ == "__main__":
    main()

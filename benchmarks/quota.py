#!/usr/bin/python3
"""wavebasis where it has fewer cores than it can see.

(a) Under a CPU quota of one CPU (a cgroup's cpu.cfs_quota_us / cpu.max, as
    `docker run --cpus=1` sets) with 8 cores in its affinity, against the
    same file on one core: the ratio should be near 1.
(b) 8 copies at once on the same 8 cores, against one copy on them: wall
    time and the CPU time of all processes, beside the work (8 times the CPU
    time of one copy on one core).

Needs root, for the cgroup; without it, or without a writable cpu
controller, it says so and skips (a). Prints medians of --runs runs,
interleaved.

    sudo benchmarks/quota.py [--build build/release] [--cpus 7-14] [--runs 5]
                             [--sizes 640,1100] [--waveforms 300] [--copies-size 640]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
V1_CPU = "/sys/fs/cgroup/cpu"


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        lo, _, hi = part.partition("-")
        cpus.update(range(int(lo), int(hi or lo) + 1))
    return sorted(cpus)


def v2_root():
    """The cgroup2 mount where the cpu controller can be enabled, or None."""
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields = line.split()
            if fields[fields.index("-") + 1] != "cgroup2":
                continue
            point = fields[4]
            try:
                with open(os.path.join(point, "cgroup.controllers")) as c:
                    if "cpu" in c.read().split():
                        return point
            except OSError:
                pass
    return None


class Quota:
    """A cgroup of its own with a quota of `cpus` CPUs (v1 cpu controller, else v2)."""

    def __init__(self, cpus):
        self.dir = None
        name = f"wavebasis-quota-{os.getpid()}"
        period = 100000
        if os.access(os.path.join(V1_CPU, "cpu.cfs_quota_us"), os.W_OK):
            self.dir = os.path.join(V1_CPU, name)
            os.mkdir(self.dir)
            self._put("cpu.cfs_period_us", str(period))
            self._put("cpu.cfs_quota_us", str(int(cpus * period)))
            return
        root = v2_root()
        if root and os.access(os.path.join(root, "cgroup.subtree_control"), os.W_OK):
            with open(os.path.join(root, "cgroup.subtree_control"), "w") as f:
                f.write("+cpu")
            self.dir = os.path.join(root, name)
            os.mkdir(self.dir)
            self._put("cpu.max", f"{int(cpus * period)} {period}")
            return
        raise OSError("no writable cgroup cpu controller")

    def _put(self, name, text):
        with open(os.path.join(self.dir, name), "w") as f:
            f.write(text)

    def enter(self):
        """In the child, before exec."""
        self._put("cgroup.procs", str(os.getpid()))

    def remove(self):
        for _ in range(50):  # the last child may take a moment to leave
            try:
                os.rmdir(self.dir)
                return
            except OSError:
                time.sleep(0.1)


def start(tool, cwd, cpus, quota=None):
    def child():
        os.sched_setaffinity(0, cpus)
        if quota:
            quota.enter()
    return subprocess.Popen([tool], cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            preexec_fn=child)


def finish(procs):
    """Waits for every process; returns the CPU seconds (user + system) of all."""
    cpu = 0.0
    for proc in procs:
        _, status, usage = os.wait4(proc.pid, 0)
        proc.returncode = os.waitstatus_to_exitcode(status)
        if proc.returncode != 0:
            sys.exit(f"wavebasis failed in {proc.args}: {proc.stderr.read().decode(errors='replace')}")
        cpu += usage.ru_utime + usage.ru_stime
    return cpu


def run(tool, dirs, cpus, quota=None):
    """Runs one copy of the tool in each of dirs at once; returns (wall, cpu) seconds."""
    t0 = time.perf_counter()
    procs = [start(tool, d, cpus, quota) for d in dirs]
    cpu = finish(procs)
    return time.perf_counter() - t0, cpu


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    ap.add_argument("--tool", help="the wavebasis program (default: in --build)")
    ap.add_argument("--cpus", default="7-14", help="the 8 cores the tool sees (taskset -c syntax)")
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--waveforms", type=int, default=300)
    ap.add_argument("--sizes", default="640,1100", help="samples per waveform, for (a)")
    ap.add_argument("--copies-size", type=int, default=640, help="samples per waveform, for (b)")
    args = ap.parse_args()

    tool = os.path.abspath(args.tool or os.path.join(args.build, "wavebasis", "wavebasis"))
    shapegen = os.path.abspath(os.path.join(args.build, "examples", "shapegen"))
    for exe in (tool, shapegen):
        if not os.access(exe, os.X_OK):
            sys.exit(f"{exe} not found: build first (cmake --workflow --preset release)")
    cpus = parse_cpus(args.cpus)
    one = cpus[:1]
    copies = len(cpus)

    quota = None
    if os.geteuid() != 0:
        print("(a) skipped: a CPU quota needs a cgroup, and that needs root")
    else:
        try:
            quota = Quota(1.0)
        except OSError as e:
            print(f"(a) skipped: {e}")

    root = tempfile.mkdtemp(prefix="wavebasis-quota-")
    try:
        sizes = sorted({int(s) for s in args.sizes.split(",")} | {args.copies_size})
        files = {}
        for m in sizes:
            files[m] = os.path.join(root, str(m))
            os.mkdir(files[m])
            subprocess.run([shapegen, str(args.waveforms), str(m), "1"], cwd=files[m], check=True)

        print(f"machine: {os.cpu_count()} cores; the tool sees cpus {args.cpus} ({copies}); "
              f"{args.runs} runs each, medians")
        one_cpu = {}
        if quota:
            print(f"\n(a) {copies} cores under a quota of 1 CPU, against 1 core")
            print(f"{'case':<12}{'1 core':>10}{'quota 1':>10}{'ratio':>8}")
        for m in [int(s) for s in args.sizes.split(",")]:
            plain, limited, cpu = [], [], []
            for _ in range(args.runs):
                wall, c = run(tool, [files[m]], one)
                plain.append(wall)
                cpu.append(c)
                if quota:
                    limited.append(run(tool, [files[m]], cpus, quota)[0])
            one_cpu[m] = statistics.median(cpu)
            if quota:
                a, b = statistics.median(plain), statistics.median(limited)
                print(f"{f'{args.waveforms}x{m}':<12}{a:>9.2f}s{b:>9.2f}s{b / a:>8.2f}", flush=True)

        m = args.copies_size
        dirs = []
        for i in range(copies):
            d = os.path.join(root, f"copy{i}")
            os.mkdir(d)
            shutil.copy(os.path.join(files[m], "shape.tmp"), d)
            dirs.append(d)
        if m not in one_cpu:
            one_cpu[m] = statistics.median(run(tool, [files[m]], one)[1] for _ in range(args.runs))
        single, many = [], []
        for _ in range(args.runs):
            single.append(run(tool, dirs[:1], cpus))
            many.append(run(tool, dirs, cpus))
        work = copies * one_cpu[m]
        print(f"\n(b) {copies} copies at once on {copies} cores, {args.waveforms}x{m}; "
              f"work = {copies} x the CPU time of one copy on 1 core = {work:.2f}s")
        print(f"{'':<12}{'wall':>10}{'cpu':>10}{'cpu/work':>10}")
        for name, runs, share in (("1 copy", single, one_cpu[m]), (f"{copies} copies", many, work)):
            wall = statistics.median(r[0] for r in runs)
            cpu = statistics.median(r[1] for r in runs)
            print(f"{name:<12}{wall:>9.2f}s{cpu:>9.2f}s{cpu / share:>10.2f}")
        print(f"{copies} copies' wall against the work spread over {copies} cores: "
              f"{statistics.median(r[0] for r in many) / (work / copies):.2f}")
    finally:
        shutil.rmtree(root)
        if quota:
            quota.remove()


if __name__ == "__main__":
    main()

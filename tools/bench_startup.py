#!/usr/bin/env python3
"""Start-up of `kestrun -v` against /bin/true, spawned (posix_spawn, output to /dev/null) and
waited for, in two arrangements: rounds of runs, each round one program's block of runs in
alternating order, the figures the medians of the rounds; and run by run, the programs taking
turns, the figures the medians of the single runs. Each by wall time and by the children's
CPU time (user and system, as wait4 reports it). On a shared machine the blocks meet the
machine's changing load at different times; taking turns run by run gives both programs the
same load, but each run starts after the other program has run.
The agent runs in a staged root with its catalogues and code sets, as installed; its logs
exist already (the first run makes them). Also prints the system calls of one run when
strace is there.
Usage: tools/bench_startup.py [runs per round] [rounds]"""
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "system"))
import kestrun_root  # noqa: E402


def spawn_loop(argv, env, runs, devnull):
    """Wall and CPU seconds per run, over `runs` runs."""
    cpu = 0.0
    start = time.perf_counter()
    for _ in range(runs):
        pid = os.posix_spawn(argv[0], argv, env,
                             file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1),
                                           (os.POSIX_SPAWN_DUP2, devnull, 2)])
        _, status, usage = os.wait4(pid, 0)
        if status != 0:
            raise SystemExit("%s failed: %d" % (argv, status))
        cpu += usage.ru_utime + usage.ru_stime
    return (time.perf_counter() - start) / runs, cpu / runs


def report(arrangement, wall, cpu):
    for label, t in (("wall", wall), ("cpu", cpu)):
        a = statistics.median(t["agent"])
        b = statistics.median(t["true"])
        print("%-6s %-4s kestrun -v %5.0f us, /bin/true %5.0f us, ratio %.2f" %
              (arrangement, label, a * 1e6, b * 1e6, a / b))


def main():
    runs = int(sys.argv[1]) if len(sys.argv) > 1 else 300
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    root = kestrun_root.Root()
    try:
        for d in ("nls", "codeset"):
            shutil.copytree(os.path.join(kestrun_root.BUILD_DIR, d),
                            os.path.join(root.path, "agent", d))
        env = root.env()
        os.chdir(root.path)
        agent = [kestrun_root.KESTRUN, "-v"]
        true = ["/bin/true"]
        devnull = os.open(os.devnull, os.O_WRONLY)
        spawn_loop(agent, env, 5, devnull)
        spawn_loop(true, env, 5, devnull)
        wall = {"agent": [], "true": []}
        cpu = {"agent": [], "true": []}
        for r in range(rounds):
            order = (("agent", agent), ("true", true))
            for name, argv in (order if r % 2 == 0 else order[::-1]):
                w, c = spawn_loop(argv, env, runs, devnull)
                wall[name].append(w)
                cpu[name].append(c)
        report("rounds", wall, cpu)
        wall = {"agent": [], "true": []}
        cpu = {"agent": [], "true": []}
        for r in range(runs * rounds):
            order = (("agent", agent), ("true", true))
            for name, argv in (order if r % 2 == 0 else order[::-1]):
                w, c = spawn_loop(argv, env, 1, devnull)
                wall[name].append(w)
                cpu[name].append(c)
        report("turns", wall, cpu)
        if shutil.which("strace"):
            summary = os.path.join(root.path, "strace.txt")
            subprocess.run(["strace", "-f", "-c", "-o", summary] + agent, env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            with open(summary) as f:
                total = [l for l in f if l.strip().endswith("total")]
            if total:
                print("system calls %s" % total[0].split()[3])
    finally:
        root.clean()


if __name__ == "__main__":
    main()

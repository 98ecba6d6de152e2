#!/usr/bin/env python3
"""Start-up of `kestrun -v` against /bin/true: each round spawns both programs alternately
(posix_spawn, output to /dev/null, waited for) and the figures are the medians of the rounds.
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
    start = time.perf_counter()
    for _ in range(runs):
        pid = os.posix_spawn(argv[0], argv, env,
                             file_actions=[(os.POSIX_SPAWN_DUP2, devnull, 1),
                                           (os.POSIX_SPAWN_DUP2, devnull, 2)])
        _, status = os.waitpid(pid, 0)
        if status != 0:
            raise SystemExit("%s failed: %d" % (argv, status))
    return (time.perf_counter() - start) / runs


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
        times = {"agent": [], "true": []}
        for r in range(rounds):
            order = (("agent", agent), ("true", true))
            for name, argv in (order if r % 2 == 0 else order[::-1]):
                times[name].append(spawn_loop(argv, env, runs, devnull))
        a = statistics.median(times["agent"])
        t = statistics.median(times["true"])
        print("kestrun -v   %.0f us per run" % (a * 1e6))
        print("/bin/true    %.0f us per run" % (t * 1e6))
        print("ratio        %.2f" % (a / t))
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

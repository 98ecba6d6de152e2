#!/usr/bin/env python3
"""Benchmarks of the idle kestrun daemon (figures, not tests):

  - resident memory after its first pass, against a bare C++ program with three sleeping
    threads (aim: at most 1.5 times);
  - CPU time over an idle window (default 60 s; aim: nothing beyond its scheduled passes),
    also scaled to 10 minutes;
  - the -dump_cmds round trip: a whole `kestrun -dump_cmds` process, and one request on the
    command-line socket alone.

Run as root from the source tree after a build:  python3 tools/bench_daemon.py [--window S]
(KESTRUN_BUILD_DIR names another build directory than build/). The daemon runs in a private
root under /tmp and is stopped at the end.
"""
import argparse
import os
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "system"))
os.environ.setdefault("KESTRUN_SOURCE_DIR", SOURCE_DIR)
os.environ.setdefault("KESTRUN_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))
import kestrun_root  # noqa: E402

REQUEST_SIZE = 5128
DUMP_CMDS_ID = 21
CLK_TCK = os.sysconf("SC_CLK_TCK")
kestrun_root.become_subreaper()

BARE_PROGRAM = r"""
#include <chrono>
#include <thread>
int main() {
    auto idle = [] { for (;;) std::this_thread::sleep_for(std::chrono::hours(1)); };
    std::thread a(idle), b(idle), c(idle);
    a.join();
}
"""


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise KeyError(field)


def rss_by_mapping(pid):
    """Resident kB per mapped file (anonymous mappings under their bracketed name or "")."""
    sizes = {}
    name = ""
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            fields = line.split()
            if "-" in fields[0] and not fields[0].endswith(":"):
                name = fields[5] if len(fields) > 5 else ""
            elif fields[0] == "Rss:":
                sizes[name] = sizes.get(name, 0) + int(fields[1])
    return sorted(sizes.items(), key=lambda item: -item[1])


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def wake_ups(pid):
    """Voluntary context switches of every thread of the process: how often it woke."""
    total = 0
    for task in os.listdir("/proc/%d/task" % pid):
        with open("/proc/%d/task/%s/status" % (pid, task)) as f:
            for line in f:
                if line.startswith("voluntary_ctxt_switches:"):
                    total += int(line.split()[1])
    return total


def wait_for(condition, what, limit=60):
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            sys.exit("timed out waiting for " + what)
        time.sleep(0.1)


def saved(root, key):
    try:
        with open(os.path.join(root.path, "data", "cache", "cmds.properties")) as f:
            for line in f:
                if line.startswith(key + "="):
                    return line.split("=", 1)[1].strip()
    except FileNotFoundError:
        pass
    return None


def daemon_pid(root):
    pids = kestrun_root.kestrun_pids(root.path)
    return pids[0] if pids else None


def bare_rss():
    """VmRSS of the bare program with three sleeping threads, in kB."""
    work = tempfile.mkdtemp(prefix="kbench")
    try:
        source = os.path.join(work, "bare.cpp")
        with open(source, "w") as f:
            f.write(BARE_PROGRAM)
        program = os.path.join(work, "bare")
        subprocess.run(["g++", "-O2", "-std=c++20", "-pthread", source, "-o", program],
                       check=True)
        bare = subprocess.Popen([program])
        try:
            wait_for(lambda: len(os.listdir("/proc/%d/task" % bare.pid)) == 4, "the threads")
            time.sleep(0.5)
            return status_kb(bare.pid, "VmRSS"), status_kb(bare.pid, "RssAnon")
        finally:
            bare.kill()
            bare.wait()
    finally:
        shutil.rmtree(work, ignore_errors=True)


def socket_round_trip(path):
    request = struct.pack("=ii", DUMP_CMDS_ID, 0).ljust(REQUEST_SIZE, b"\0")
    begin = time.perf_counter()
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
        s.connect(path)
        s.sendall(request)
        answer = b""
        while len(answer) < 4:
            chunk = s.recv(4 - len(answer))
            if not chunk:
                sys.exit("the daemon closed without answering")
            answer += chunk
    elapsed = time.perf_counter() - begin
    if struct.unpack("=i", answer)[0] != 0:
        sys.exit("-dump_cmds answered %d" % struct.unpack("=i", answer)[0])
    return elapsed


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--window", type=float, default=60.0,
                        help="seconds of the idle CPU window (default 60)")
    parser.add_argument("--runs", type=int, default=30,
                        help="round trips of each -dump_cmds kind (default 30)")
    options = parser.parse_args()

    root = kestrun_root.Root()
    pid = None
    try:
        root.stage_daemon_files()
        status, out = root.run("-g")
        if status != 0:
            sys.exit("kestrun -g: %d %s" % (status, out))
        pid = daemon_pid(root)
        # The first pass: the connection check at the start and the Plug In 5 s later.
        wait_for(lambda: saved(root, "CheckConnectionStatus.HistLastExec") not in (None, "0"),
                 "the connection check")
        wait_for(lambda: saved(root, "PlugIn.HistLastTry") not in (None, "0") or
                 saved(root, "PlugIn.HistLastExec") not in (None, "0"), "the Plug In")
        time.sleep(1)
        rss = status_kb(pid, "VmRSS")
        anon = status_kb(pid, "RssAnon")
        hwm = status_kb(pid, "VmHWM")
        threads = len(os.listdir("/proc/%d/task" % pid))
        mappings = rss_by_mapping(pid)
        largest = mappings[:5]
        # The crypto library comes with the toolkit's crypto stand-in, loaded at every level.
        toolkit = sum(k for n, k in mappings
                      if os.path.basename(n).startswith(("libvask7", "libcrypto", "libssl")))
        bare, bare_anon = bare_rss()
        print("resident memory after the first pass: %d kB, %d kB of it anonymous (peak %d kB, "
              "%d threads)" % (rss, anon, hwm, threads))
        print("  largest: " + ", ".join("%s %d kB" % (os.path.basename(n) or "anonymous", k)
                                        for n, k in largest))
        print("bare C++ program with three sleeping threads: %d kB, %d kB anonymous; ratio %.2f "
              "(aim <= 1.5), anonymous %.2f" % (bare, bare_anon, rss / bare, anon / bare_anon))
        print("without the toolkit's libraries and the crypto library (%d kB): %d kB, ratio %.2f"
              % (toolkit, rss - toolkit, (rss - toolkit) / bare))

        cpu_begin = cpu_seconds(pid)
        woken = wake_ups(pid)
        time.sleep(options.window)
        cpu = cpu_seconds(pid) - cpu_begin
        woken = wake_ups(pid) - woken
        print("idle CPU time over %.0f s: %.3f s (%.3f s per 10 minutes scaled); %d wake-ups "
              "of its threads" % (options.window, cpu, cpu * 600 / options.window, woken))

        whole = []
        for _ in range(options.runs):
            begin = time.perf_counter()
            status, out = root.run("-dump_cmds")
            whole.append(time.perf_counter() - begin)
            if status != 0:
                sys.exit("kestrun -dump_cmds: %d %s" % (status, out))
        sock = os.path.join(root.path, "data", "clisock")
        raw = [socket_round_trip(sock) for _ in range(options.runs)]
        print("-dump_cmds round trip, median of %d: %.1f ms as a kestrun process, %.2f ms on "
              "the socket alone" % (options.runs, statistics.median(whole) * 1000,
                                    statistics.median(raw) * 1000))
    finally:
        if pid is not None:
            root.run("-e")
            try:
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass
        root.clean()


if __name__ == "__main__":
    main()

"""A private root with a running kestrun daemon for black-box tests: DaemonCase stages the
toolkit and the scanner's ini file, starts the daemon with -g, runs the command line, talks to
the command-line socket directly, and kills and reaps whatever a failed test left running."""
import os
import signal
import socket
import struct
import subprocess
import time
import unittest

import kestrun_root

STARTED = "PLUMO001I Agent started successfully."
ALREADY_RUNNING = "PLUMO006W - kestrun is already running."
START_FAILED = "PLUMO016E - An error occurred starting the agent."
STOPPED = "PLUMO003I Agent has been stopped successfully."
STOP_NOT_RUNNING = "PLUMO007W - kestrun is not running and cannot be stopped."

REQUEST_SIZE = 5128
PARAM_SIZE = 512
# Exit status of the daemon after an ordered stop.
DAEMON_STOPPED = 20
# Seconds any wait of these tests may take.
LIMIT = 30

kestrun_root.become_subreaper()


def request(command_id, params=(), count=None):
    """A request of `command_id` with NUL-terminated parameters."""
    body = b"".join(p.ljust(PARAM_SIZE, b"\0") for p in params)
    data = struct.pack("=ii", command_id, len(params) if count is None else count) + body
    return data.ljust(REQUEST_SIZE, b"\0")


def wait_for(condition, what):
    kestrun_root.wait_for(condition, what, LIMIT)


class DaemonCase(unittest.TestCase):
    def setUp(self):
        self.root = kestrun_root.Root()
        self.addCleanup(self.root.clean)
        self.addCleanup(self.reap_all, self.root)
        self.root.stage_daemon_files()
        agent = os.path.join(self.root.path, "agent")
        self.data = os.path.join(self.root.path, "data")
        self.sock = os.path.join(self.data, "clisock")
        self.lib = os.path.join(agent, "vaskit", "lib")

    def reap_all(self, root):
        """Kills a daemon a failed test left running in `root` and reaps every ended child."""
        for pid in self.daemon_pids(root):
            os.kill(pid, signal.SIGKILL)
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                if not self.daemon_pids(root):
                    return
                time.sleep(0.05)

    def daemon_pids(self, root=None):
        """Live kestrun processes of `root` (the test's root by default)."""
        return kestrun_root.kestrun_pids((root or self.root).path)

    def start(self, **env):
        status, out = self.run_kestrun("-g", **env)
        self.assertEqual(status, 0, out)
        self.assertIn(STARTED, out)
        pids = self.daemon_pids()
        self.assertEqual(len(pids), 1, pids)
        return pids[0]

    def run_kestrun(self, *args, **extra):
        env = self.root.env()
        env.update(extra)
        done = subprocess.run([kestrun_root.KESTRUN] + list(args), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                              timeout=LIMIT, cwd=self.root.path)
        return done.returncode, done.stdout.decode("utf-8", "replace")

    def wait_end(self, pid):
        """Reaps the daemon; returns its exit status."""
        result = []

        def ended():
            done, status = os.waitpid(pid, os.WNOHANG)
            if done == pid:
                result.append(status)
            return bool(result)
        wait_for(ended, "the daemon's end")
        return os.waitstatus_to_exitcode(result[0])

    def exchange(self, data, close_early=False):
        """Sends raw bytes on the socket; returns the answer (None when none came)."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(LIMIT)
            s.connect(self.sock)
            s.sendall(data)
            if close_early:
                s.shutdown(socket.SHUT_WR)
            answer = b""
            while len(answer) < 4:
                chunk = s.recv(4 - len(answer))
                if not chunk:
                    return None
                answer += chunk
            return struct.unpack("=i", answer)[0]

    def traced(self, text):
        """Whether the daemon's trace file holds `text`."""
        trace = os.path.join(self.root.values["halvard_common_dir"], "PLU", "logs", "agent",
                             "trace", "trace.log")
        try:
            with open(trace, errors="replace") as f:
                return text in f.read()
        except FileNotFoundError:
            return False

    def assertServing(self):
        """The daemon still answers a request of the command line."""
        status, out = self.run_kestrun("-dump_cmds")
        self.assertNotIn(status, (4, 6, 9), out)

    def assertStoppedCleanly(self, pid):
        self.assertEqual(self.wait_end(pid), DAEMON_STOPPED)
        self.assertFalse(os.path.exists(self.sock))
        self.assertEqual(self.daemon_pids(), [])

"""The kestrun daemon: the single-instance start with -g and -f, the stop by -e and by
SIGTERM, the signals it ignores, and the command-line socket's checks of its peer and of the
requests it reads."""
import os
import random
import select
import signal
import socket
import stat
import subprocess
import time
import unittest

import kestrun_root
from daemon_root import (ALREADY_RUNNING, DAEMON_STOPPED, LIMIT, PARAM_SIZE, REQUEST_SIZE,
                         START_FAILED, STOP_NOT_RUNNING, STOPPED, DaemonCase, request, wait_for)


class Daemon(DaemonCase):
    def test_start_holds_a_single_instance_and_e_stops_it(self):
        pid = self.start(LD_LIBRARY_PATH="::/opt/x::")
        lock = os.stat(os.path.join(self.data, ".agentpid.dat"))
        self.assertEqual(stat.S_IMODE(lock.st_mode), 0o600)
        sock = os.stat(self.sock)
        self.assertTrue(stat.S_ISSOCK(sock.st_mode))
        self.assertEqual(stat.S_IMODE(sock.st_mode), 0o600)
        self.assertEqual(os.getsid(pid), pid)
        for fd in (0, 1, 2):
            self.assertEqual(os.readlink("/proc/%d/fd/%d" % (pid, fd)), "/dev/null")
        with open("/proc/%d/environ" % pid, "rb") as f:
            env = f.read().split(b"\0")
        # The empty elements of the old value are dropped.
        self.assertIn(("LD_LIBRARY_PATH=%s:/opt/x" % self.lib).encode(), env)
        # Idle: the main, commands and signals threads. The first two block the signals the
        # signals thread takes (which it unblocks only inside its wait).
        tasks = os.listdir("/proc/%d/task" % pid)
        self.assertEqual(len(tasks), 3)
        taken = sum(1 << (s - 1) for s in (signal.SIGHUP, signal.SIGTERM, signal.SIGCHLD))
        blocking = 0
        for task in tasks:
            with open("/proc/%d/task/%s/status" % (pid, task)) as f:
                mask = [int(line.split()[1], 16) for line in f if line.startswith("SigBlk:")]
            blocking += mask[0] & taken == taken
        self.assertGreaterEqual(blocking, 2)

        for args in (["-g"], ["-f"]):
            with self.subTest(second=args):
                status, out = self.run_kestrun(*args, LD_LIBRARY_PATH=self.lib)
                expected = (12, ALREADY_RUNNING) if args == ["-g"] else (2, START_FAILED)
                self.assertEqual((status, expected[1] in out), (expected[0], True), out)
                self.assertEqual(self.daemon_pids(), [pid])
        self.assertServing()

        status, out = self.run_kestrun("-e")
        self.assertEqual(status, 5, out)
        self.assertIn(STOPPED, out)
        self.assertStoppedCleanly(pid)
        status, out = self.run_kestrun("-e")
        self.assertEqual(status, 6, out)
        self.assertIn(STOP_NOT_RUNNING, out)

    def test_a_start_right_after_a_stop_finds_the_daemon_ended(self):
        # The stop returns only once the daemon's process has ended (its lock released), so a
        # start at once never meets the ending daemon.
        for _ in range(5):
            pid = self.start()
            status, out = self.run_kestrun("-e")
            self.assertEqual(status, 5, out)
            self.assertEqual(self.daemon_pids(), [])
            self.assertEqual(self.wait_end(pid), DAEMON_STOPPED)

    def write_script(self, text):
        script = os.path.join(self.root.path, "agent", "vaskit", "private_checkinstall")
        with open(script, "w") as f:
            f.write("#!/bin/sh\n" + text)
        os.chmod(script, 0o755)

    def test_start_failures_are_reported_by_g(self):
        def fenn_ini():
            return os.path.join(self.root.etc, "fenn", "fenn.ini")
        cases = [
            ("no scanner ini file", lambda: os.remove(fenn_ini()), {}, 28,
             "PLUMO030E An error occurred during the initialization of the FENN component."),
            ("no scanner home key", lambda: open(fenn_ini(), "w").write("FENN_Other=/x\n"), {}, 28,
             "PLUMO030E An error occurred during the initialization of the FENN component."),
            ("toolkit prerequisites missing",
             lambda: self.write_script("echo checking\necho 'no library'\nexit 1\n"),
             {"security_level": "1"}, 58,
             "PLUMO029W The agent has been successfully installed but cannot start."),
        ]
        for what, damage, changes, code, message in cases:
            with self.subTest(what):
                self.setUp()
                self.root.write_ini(changes)
                damage()
                status, out = self.run_kestrun("-g")
                self.assertEqual(status, code, out)
                self.assertIn(message, out)
                self.assertEqual(self.daemon_pids(), [])

    def test_level_0_does_not_run_the_prerequisite_script(self):
        marker = os.path.join(self.root.path, "script-ran")
        self.write_script("touch %s\nexit 1\n" % marker)
        pid = self.start()
        self.assertFalse(os.path.exists(marker))
        os.kill(pid, signal.SIGTERM)
        self.assertStoppedCleanly(pid)

    def test_a_request_must_arrive_in_time(self):
        pid = self.start()
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as silent, \
                socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as dripping:
            for s in (silent, dripping):
                s.settimeout(LIMIT)
            # A client that sends nothing is closed after 5 s.
            silent.connect(self.sock)
            begin = time.monotonic()
            self.assertEqual(silent.recv(4), b"")
            self.assertGreater(time.monotonic() - begin, 4.5)
            # One that keeps sending a few bytes is cut at the overall deadline of 5 s + 3 s.
            dripping.connect(self.sock)
            begin = time.monotonic()
            data = request(21)
            closed = False
            for i in range(0, 40):
                try:
                    dripping.sendall(data[i:i + 1])
                except (BrokenPipeError, ConnectionResetError):
                    closed = True
                    break
                readable, _, _ = select.select([dripping], [], [], 0.5)
                if readable:
                    try:
                        closed = dripping.recv(4) == b""
                    except ConnectionResetError:
                        closed = True
                    break
            self.assertTrue(closed)
            self.assertLess(time.monotonic() - begin, 9.5)
        self.assertServing()
        os.kill(pid, signal.SIGTERM)
        self.assertStoppedCleanly(pid)

    def test_a_stale_socket_and_a_missing_lock_file_do_not_stop_a_start(self):
        os.makedirs(self.data, exist_ok=True)
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.bind(self.sock)
        pid = self.start()
        self.assertServing()
        os.kill(pid, signal.SIGTERM)
        self.assertStoppedCleanly(pid)

    def test_sigterm_stops_and_sighup_and_sigpipe_are_survived(self):
        pid = self.start()
        for sig in (signal.SIGHUP, signal.SIGPIPE):
            os.kill(pid, sig)
        self.assertServing()
        self.assertEqual(self.daemon_pids(), [pid])
        # A second SIGTERM before the end changes nothing.
        os.kill(pid, signal.SIGTERM)
        os.kill(pid, signal.SIGTERM)
        self.assertStoppedCleanly(pid)

    def test_sighup_reloads_the_configuration(self):
        pid = self.start()
        checked = "Checking agent's configuration parameter to be set: %s"
        # Changing a key that does not exist traces its name at MID only.
        self.assertEqual(self.run_kestrun("-set", "before", "x")[0], 53)
        self.root.write_ini({"trace_level": "MID"})
        os.kill(pid, signal.SIGHUP)
        wait_for(lambda: self.traced("SIGHUP received: reloading the configuration"), "the reload")
        self.assertEqual(self.run_kestrun("-set", "after", "x")[0], 53)
        wait_for(lambda: self.traced(checked % "after"), "a MID record")
        self.assertFalse(self.traced(checked % "before"))
        os.kill(pid, signal.SIGTERM)
        self.assertStoppedCleanly(pid)

    def test_foreground_run_ends_with_20_on_e(self):
        env = self.root.env()
        env["LD_LIBRARY_PATH"] = self.lib
        fg = subprocess.Popen([kestrun_root.KESTRUN, "-f"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                              cwd=self.root.path)
        try:
            wait_for(lambda: os.path.exists(self.sock) or fg.poll() is not None, "clisock")
            self.assertIsNone(fg.poll())
            self.assertServing()
            status, out = self.run_kestrun("-e")
            self.assertEqual(status, 5, out)
            out, _ = fg.communicate(timeout=LIMIT)
            self.assertEqual(fg.returncode, DAEMON_STOPPED)
            self.assertNotIn(b"PLUMO", out)
            self.assertFalse(os.path.exists(self.sock))
        finally:
            if fg.poll() is None:
                fg.kill()
                fg.wait()

    def test_bad_requests_are_refused_without_harm(self):
        pid = self.start()
        noise = random.Random(7).randbytes(REQUEST_SIZE)
        cases = [
            ("local-only command -impcert", request(10, [b"file", b"pw"]), 1),
            ("local-only command -g", request(0), 1),
            ("local-only command -f", request(5), 1),
            ("unknown id", request(28), 1),
            ("negative id", request(-1), 1),
            ("count 11", request(22, [b"k", b"v"], count=11), 1),
            ("negative count", request(22, [b"k", b"v"], count=-1), 1),
            ("unterminated field", request(22, [b"k" * PARAM_SIZE, b"v"]), 1),
            ("noise of a whole request", noise, 1),
        ]
        for what, data, expected in cases:
            with self.subTest(what):
                self.assertEqual(self.exchange(data), expected)
        # A short request and garbage of the wrong size end without an answer.
        for what, data in (("short", request(21)[:100]), ("garbage", b"garbage\n")):
            with self.subTest(what):
                self.assertIsNone(self.exchange(data, close_early=True))
        self.assertEqual(self.daemon_pids(), [pid])
        self.assertServing()
        os.kill(pid, signal.SIGTERM)
        self.assertStoppedCleanly(pid)

    def test_a_peer_that_is_not_root_gets_nothing(self):
        pid = self.start()
        # With the socket's own mode another user cannot even connect; opened up for this
        # test (and its directories searchable), the daemon still refuses the peer by its
        # credentials.
        for mode, expected in ((0o600, b"refused"), (0o666, b"closed")):
            with self.subTest(mode=oct(mode)):
                os.chmod(self.sock, mode)
                for path in (self.root.path, self.data):
                    os.chmod(path, 0o711 if mode == 0o666 else 0o700)
                read_end, write_end = os.pipe()
                child = os.fork()
                if child == 0:
                    os.close(read_end)
                    verdict = b"answered"
                    try:
                        os.setgid(65534)
                        os.setuid(65534)
                        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                            s.settimeout(LIMIT)
                            s.connect(self.sock)
                            s.sendall(request(21))
                            if not s.recv(4):
                                verdict = b"closed"
                    except PermissionError:
                        verdict = b"refused"
                    except (ConnectionResetError, BrokenPipeError):
                        verdict = b"closed"
                    except BaseException:
                        verdict = b"error"
                    os.write(write_end, verdict)
                    os._exit(0)
                os.close(write_end)
                with os.fdopen(read_end, "rb") as f:
                    verdict = f.read()
                os.waitpid(child, 0)
                self.assertEqual(verdict, expected)
        os.chmod(self.sock, 0o600)
        for path in (self.root.path, self.data):
            os.chmod(path, 0o700)
        self.assertServing()
        os.kill(pid, signal.SIGTERM)
        self.assertStoppedCleanly(pid)


if __name__ == "__main__":
    unittest.main()

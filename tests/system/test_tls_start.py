"""System tests of the daemon's TLS start: at security levels 1 and 2 the start sets up the
keystore in data/keydb (the dropped CA certificate absorbed, the database and its stash
private to the owner, the password never traced) and fails when the keystore holds no
certificate at all."""
import os
import shutil
import signal
import stat
import time
import unittest

import kestrun_root

STARTED = "PLUMO001I Agent started successfully."
START_FAILED = "PLUMO016E - An error occurred starting the agent."
LIMIT = 30
kestrun_root.become_subreaper()


class TlsStart(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = kestrun_root.make_pki()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.pki, ignore_errors=True)

    def make_root(self, level):
        root = kestrun_root.Root({"security_level": str(level)})
        self.addCleanup(root.clean)
        root.stage_daemon_files()
        properties = os.path.join(root.etc, "marllog.properties")
        with open(properties) as f:
            text = f.read()
        with open(properties, "w") as f:
            f.write(text.replace("agentLogger.agentTraceLogger.level=DEBUG_MIN",
                                 "agentLogger.agentTraceLogger.level=DEBUG_MAX"))
        keydb = os.path.join(root.path, "data", "keydb")
        os.makedirs(keydb)
        return root, keydb

    @staticmethod
    def all_logs(root):
        text = ""
        for top, _, names in os.walk(os.path.join(root.path, "common")):
            for name in names:
                with open(os.path.join(top, name), "rb") as f:
                    text += f.read().decode("latin-1")
        return text

    def daemon_pids(self, root):
        return kestrun_root.kestrun_pids(root.path)

    def stop(self, root, pid):
        status, out = root.run("-e", timeout=LIMIT)
        self.assertEqual(status, 5, out)
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            done, _ = os.waitpid(pid, os.WNOHANG)
            if done == pid:
                return
            time.sleep(0.05)
        os.kill(pid, signal.SIGKILL)
        self.fail("the daemon did not stop")

    def test_start_sets_up_the_keystore(self):
        for level in (1, 2):
            with self.subTest(level=level):
                root, keydb = self.make_root(level)
                shutil.copy(os.path.join(self.pki, "ca.pem"), os.path.join(keydb, "cert.arm"))
                os.chmod(keydb, 0o755)
                status, out = root.run("-g", timeout=LIMIT)
                self.assertEqual(status, 0, out)
                self.assertIn(STARTED, out)
                pids = self.daemon_pids(root)
                self.assertEqual(len(pids), 1, pids)
                self.assertFalse(os.path.exists(os.path.join(keydb, "cert.arm")))
                self.assertEqual(stat.S_IMODE(os.stat(keydb).st_mode), 0o700)
                for name in ("key.kdb", "key.sth"):
                    mode = os.stat(os.path.join(keydb, name)).st_mode
                    self.assertEqual(stat.S_IMODE(mode), 0o600, name)
                self.assertEqual(os.path.getsize(os.path.join(keydb, "key.sth")), 129)
                self.stop(root, pids[0])
                # Started again: the database opens with its stash.
                status, out = root.run("-g", timeout=LIMIT)
                self.assertEqual(status, 0, out)
                self.stop(root, self.daemon_pids(root)[0])
                # Traced at the highest level, and never the password.
                traces = self.all_logs(root)
                self.assertIn("There is no client certificate", traces)
                self.assertNotIn("quabnix", traces)

    def test_start_fails_without_any_certificate(self):
        root, keydb = self.make_root(1)
        status, out = root.run("-g", timeout=LIMIT)
        self.assertEqual(status, 2, out)
        self.assertIn(START_FAILED, out)
        self.assertEqual(self.daemon_pids(root), [])


if __name__ == "__main__":
    unittest.main()

"""-clone and -resetcache as the command line runs them: the clone stops the daemon (or finds
none) and removes the caches, the upload files and the agent's logs and captures, leaving the
agent id to be given again; the cache reset restarts the daemon on fresh caches."""
import os
import shutil
import unittest

import kestrun_root
from daemon_root import STOP_NOT_RUNNING, STOPPED, DaemonCase, wait_for

DONE = "PLUMO010I The command has successfully executed."


class CloneAndReset(DaemonCase):
    def setUp(self):
        super().setUp()
        common = self.root.values["halvard_common_dir"]
        self.logs = os.path.join(common, "PLU", "logs", "agent")
        self.ffdc = os.path.join(common, "PLU", "ffdc", "agent")
        self.keep = os.path.join(common, "PLU", "logs", "install")

    def plant(self, *dirs):
        """A file in each of `dirs` (under the data directory)."""
        for d in dirs:
            os.makedirs(os.path.join(self.data, d), exist_ok=True)
            with open(os.path.join(self.data, d, "f"), "w") as f:
                f.write("x")

    def agentid(self):
        with open(os.path.join(self.root.etc, "kestrun.ini")) as f:
            return [l.split("=", 1)[1].strip() for l in f if l.split("=")[0].strip() == "agentid"]

    def test_clone_removes_the_agents_files_with_or_without_a_daemon(self):
        # (daemon running, cache present beforehand, expected stop message)
        for running, cache in ((False, True), (True, True), (False, False)):
            with self.subTest(running=running, cache=cache):
                if running:
                    pid = self.start()
                self.plant("upload", *(["cache"] if cache else []))
                for d in (self.ffdc, os.path.join(self.logs, "extra"), self.keep):
                    os.makedirs(d, exist_ok=True)
                status, out = self.run_kestrun("-clone")
                self.assertEqual(status, 0, out)
                self.assertIn(STOPPED if running else STOP_NOT_RUNNING, out)
                self.assertEqual(out.count(DONE), 2, out)
                if running:
                    self.assertEqual(self.wait_end(pid), 20)
                for gone in ("cache", "upload"):
                    self.assertFalse(os.path.exists(os.path.join(self.data, gone)))
                self.assertFalse(os.path.exists(self.logs))
                self.assertFalse(os.path.exists(self.ffdc))
                self.assertTrue(os.path.isdir(self.keep))
                self.assertEqual(self.agentid(), ["%AGENT_ID"])
                self.root.write_ini({})

    def test_resetcache_restarts_the_daemon_on_fresh_caches(self):
        # The reset stops and starts the program of agent_base_dir.
        shutil.copy(kestrun_root.KESTRUN, os.path.join(self.root.path, "agent", "kestrun"))
        pid = self.start()
        self.plant("cache", "scanner", "upload")
        status, out = self.run_kestrun("-resetcache")
        self.assertEqual(status, 0, out)
        self.assertEqual(self.wait_end(pid), 20)
        wait_for(lambda: len(self.daemon_pids()) == 1, "the new daemon")
        new = self.daemon_pids()[0]
        self.assertNotEqual(new, pid)
        for d in ("cache", "scanner", "upload"):
            self.assertTrue(os.path.isdir(os.path.join(self.data, d)), d)
            self.assertFalse(os.path.exists(os.path.join(self.data, d, "f")), d)
        wait_for(lambda: os.path.exists(os.path.join(self.data, "cache", "cmds.properties")),
                 "the rebuilt command queue")
        status, out = self.run_kestrun("-e")
        self.assertEqual(status, 5, out)
        wait_for(lambda: not self.daemon_pids(), "the new daemon's end")


if __name__ == "__main__":
    unittest.main()

"""provix with the real agent and scanner stand-in from the install tree: a fresh install
that starts the daemon, a reinstall over the running agent, and the removal of the service."""
import os
import subprocess

import daemon_root
import kestrun_root

DONE = "PLUMO010I The command has successfully executed.\n\n"


class ProvixAgent(daemon_root.DaemonCase):
    def setUp(self):
        super().setUp()
        root = self.root.path
        # provix writes kestrun.ini and the scanner's fenn.ini itself.
        os.unlink(os.path.join(self.root.etc, "kestrun.ini"))
        os.unlink(os.path.join(self.root.etc, "fenn", "fenn.ini"))
        for d in ("init.d", "rc0.d", "rc1.d", "rc2.d", "corvane/halvard/common/cfg"):
            os.makedirs(os.path.join(self.root.etc, d), exist_ok=True)
        with open(os.path.join(self.root.etc, "corvane/halvard/common/cfg/log.properties"),
                  "w") as f:
            f.write("halvard_common_dir=%s\n" % os.path.join(root, "common"))
        self.inst = os.path.join(root, "opt", "kestrun") + "/"
        subprocess.run(["cmake", "--install", kestrun_root.BUILD_DIR, "--prefix", self.inst],
                       check=True, stdout=subprocess.DEVNULL)
        props = os.path.join(self.inst, "utilities", "default", "marllog.properties")
        with open(props) as f:
            text = f.read()
        with open(props, "w") as f:
            f.write(text.replace("MPFileSemKey=31821", "MPFileSemKey=%d" % self.root.sem_key))
        self.data = os.path.join(root, "data")
        self.sock = os.path.join(self.data, "clisock")
        self.rsp = os.path.join(root, "response.txt")
        with open(self.rsp, "w") as f:
            f.write("MessageHandlerAddress=127.0.0.1\nPort=9\nSecurityLevel=0\n"
                    "FENNInstallPath=%s\nAgentTempPath=%s\n"
                    % (os.path.join(root, "fenn"), os.path.join(root, "tmp")))

    def provix(self):
        done = subprocess.run([self.inst + "provix", self.inst, self.data + "/", self.rsp],
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, env=self.root.env(),
                              timeout=daemon_root.LIMIT * 2, cwd=self.root.path)
        return done.returncode, done.stdout.decode("utf-8", "replace")

    def test_install_reinstall_over_the_running_agent_and_removal(self):
        self.assertEqual(self.provix(), (0, DONE))
        pids = self.daemon_pids()
        self.assertEqual(len(pids), 1, pids)
        self.assertTrue(os.path.exists(self.sock))
        # The scanner stand-in was installed and found by the agent's start.
        with open(os.path.join(self.root.etc, "fenn", "fenn.ini")) as f:
            self.assertIn("FENN_HomeDirectory = %s" % os.path.join(self.root.path, "fenn"),
                          f.read())
        self.assertTrue(os.access(os.path.join(self.root.path, "fenn", "bin", "fennhw"),
                                  os.X_OK))

        self.assertEqual(self.provix(), (0, DONE))
        after = self.daemon_pids()
        self.assertEqual(len(after), 1, after)
        self.assertNotEqual(after, pids)

        status, out = self.run_kestrun("-e")
        self.assertEqual(status, 5, out)
        self.assertStoppedCleanly(after[0])
        self.assertEqual(self.run_kestrun("-r")[0], 0)
        for link in ("rc0.d/K01marl", "rc1.d/K01marl", "rc2.d/S01marl"):
            self.assertFalse(os.path.lexists(os.path.join(self.root.etc, link)), link)


if __name__ == "__main__":
    import unittest
    unittest.main()

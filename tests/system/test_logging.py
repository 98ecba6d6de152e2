"""The agent's log files: the command line writes its trace and message files under the
common log directory, never into the working directory, and rolls its trace file."""
import os
import stat
import unittest

import kestrun_root


class CommandLineLogs(unittest.TestCase):
    def setUp(self):
        self.root = kestrun_root.Root({"trace_size": "65536", "trace_files": "2"})
        self.trace = os.path.join(self.root.values["halvard_common_dir"], "PLU", "logs", "agent",
                                  "trace")
        self.message = os.path.join(self.root.values["halvard_common_dir"], "PLU", "logs",
                                    "agent", "message")

    def tearDown(self):
        self.root.clean()

    def test_files_land_under_the_common_directory(self):
        status, out = self.root.run("-v")
        self.assertEqual(status, 0, out)
        # The working directory is the root: no log file outside the common directory.
        common = self.root.values["halvard_common_dir"] + os.sep
        for top, _, files in os.walk(self.root.path):
            for name in files:
                path = os.path.join(top, name)
                if name.endswith(".log"):
                    self.assertTrue(path.startswith(common), path)
        trace_cli = os.path.join(self.trace, "trace_CLI.log")
        self.assertEqual(stat.S_IMODE(os.stat(trace_cli).st_mode), 0o644)
        with open(trace_cli) as f:
            self.assertIn('<Trace Level="MIN">', f.read())
        with open(os.path.join(self.message, "msg_CLI.log")) as f:
            self.assertIn("PLUMO010I The command has successfully executed.", f.read())
        self.assertEqual(stat.S_IMODE(os.stat(self.trace).st_mode), 0o771)

    def test_trace_rolls_to_one_generation(self):
        first = os.path.join(self.trace, "trace_CLI1.log")
        runs = 0
        while not os.path.exists(first) and runs < 400:
            status, out = self.root.run("-v")
            self.assertEqual(status, 0, out)
            runs += 1
        self.assertTrue(os.path.exists(first), "no rollover after %d runs" % runs)
        for _ in range(runs + 2):
            self.root.run("-v")
        self.assertFalse(os.path.exists(os.path.join(self.trace, "trace_CLI2.log")))
        self.assertLessEqual(os.path.getsize(first), 65536 + 4096)


if __name__ == "__main__":
    unittest.main()

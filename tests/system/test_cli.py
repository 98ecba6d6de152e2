"""The local command line of the kestrun program: usage, argument checks and the commands
that need a running daemon."""
import unittest

import kestrun_root

USAGE_START = 'Usage: "kestrun [option]" where the option may be:'
USAGE_END = "\t-g : Start agent service\n\t-e : Stop agent service\n"
VERSION = "\nkestrun version 7.2.0.4 - Build "
NOT_RUNNING = ("PLUMO012W - The command cannot be run because the agent is not running or is "
               "just starting.")
STOP_NOT_RUNNING = "PLUMO007W - kestrun is not running and cannot be stopped."


class CommandLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = kestrun_root.Root()

    @classmethod
    def tearDownClass(cls):
        cls.root.clean()

    def test_wrong_command_lines_print_the_usage_and_end_with_25(self):
        cases = [
            ["-bogus"],
            ["-set", "trace_level"],
            ["-swscan", "a", "b", "c", "d", "e", "f", "g", "h", "i"],
            ["-param"],
            ["-selfupdate", "a", "b"],
            ["-v", "extra"],
            ["-param", "/" + "x" * 511],
        ]
        for args in cases:
            with self.subTest(args[:2]):
                status, out = self.root.run(*args)
                self.assertEqual(status, 25, out)
                self.assertIn(VERSION, out)
                self.assertIn(USAGE_START, out)
                self.assertIn(USAGE_END, out)
                self.assertLess(out.index(VERSION), out.index(USAGE_START))
                self.assertNotIn("PLUMO", out)

    def test_version(self):
        status, out = self.root.run("-v")
        self.assertEqual(status, 0, out)
        self.assertIn(VERSION, out)
        self.assertNotIn(USAGE_START, out)

    def test_daemon_commands_without_a_daemon_end_with_6(self):
        cases = [
            (["-p"], NOT_RUNNING),
            (["-s"], NOT_RUNNING),
            ([""], NOT_RUNNING),
            (["-reload"], NOT_RUNNING),
            (["-set", "trace_level", "MAX"], NOT_RUNNING),
            (["-e"], STOP_NOT_RUNNING),
        ]
        for args, message in cases:
            with self.subTest(args):
                status, out = self.root.run(*args)
                self.assertEqual(status, 6, out)
                self.assertIn(message, out)
                self.assertNotIn(USAGE_START, out)


if __name__ == "__main__":
    unittest.main()

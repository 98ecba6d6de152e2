"""The service control commands of kestrun: -i makes the boot script's run-level links, -r
removes them, and neither runs while the daemon runs."""
import os
import unittest

import test_daemon

LINKS = ("etc/rc0.d/K01marl", "etc/rc1.d/K01marl", "etc/rc2.d/S01marl")
DONE = "PLUMO010I The command has successfully executed."


class ServiceLinks(unittest.TestCase):
    def setUp(self):
        # The daemon tests' private root and helpers, without their tests.
        self.d = test_daemon.Daemon("test_start_holds_a_single_instance_and_e_stops_it")
        self.d.setUp()
        self.addCleanup(self.d.doCleanups)
        self.root = self.d.root.path
        for link in LINKS:
            os.makedirs(os.path.join(self.root, os.path.dirname(link)), exist_ok=True)

    def links(self):
        return [os.readlink(os.path.join(self.root, l))
                if os.path.islink(os.path.join(self.root, l)) else None for l in LINKS]

    def test_i_and_r_make_and_remove_the_links_unless_the_daemon_runs(self):
        for option, links in (("-i", ["/etc/init.d/marl"] * 3), ("-i", ["/etc/init.d/marl"] * 3),
                              ("-r", [None] * 3), ("-r", [None] * 3)):
            status, out = self.d.run_kestrun(option)
            self.assertEqual(status, 0, out)
            self.assertIn(DONE, out)
            self.assertEqual(self.links(), links, option)

        self.assertEqual(self.d.run_kestrun("-i")[0], 0)
        pid = self.d.start(LD_LIBRARY_PATH=self.d.lib)
        for option in ("-r", "-i"):
            status, out = self.d.run_kestrun(option)
            self.assertEqual(status, 12, out)
            self.assertIn(test_daemon.ALREADY_RUNNING, out)
        self.assertEqual(self.links(), ["/etc/init.d/marl"] * 3)
        self.assertEqual(self.d.run_kestrun("-e")[0], 5)
        self.d.assertStoppedCleanly(pid)


if __name__ == "__main__":
    unittest.main()

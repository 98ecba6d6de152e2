"""The service control commands of kestrun: -i makes the boot script's run-level links, -r
removes them, and neither runs while the daemon runs."""
import os
import unittest

import daemon_root

LINKS = ("etc/rc0.d/K01marl", "etc/rc1.d/K01marl", "etc/rc2.d/S01marl")
DONE = "PLUMO010I The command has successfully executed."


class ServiceLinks(daemon_root.DaemonCase):
    def setUp(self):
        super().setUp()
        for link in LINKS:
            os.makedirs(os.path.join(self.root.path, os.path.dirname(link)), exist_ok=True)

    def links(self):
        paths = [os.path.join(self.root.path, l) for l in LINKS]
        return [os.readlink(p) if os.path.islink(p) else None for p in paths]

    def test_i_and_r_make_and_remove_the_links_unless_the_daemon_runs(self):
        for option, links in (("-i", ["/etc/init.d/marl"] * 3), ("-i", ["/etc/init.d/marl"] * 3),
                              ("-r", [None] * 3), ("-r", [None] * 3)):
            status, out = self.run_kestrun(option)
            self.assertEqual(status, 0, out)
            self.assertIn(DONE, out)
            self.assertEqual(self.links(), links, option)

        self.assertEqual(self.run_kestrun("-i")[0], 0)
        pid = self.start(LD_LIBRARY_PATH=self.lib)
        for option in ("-r", "-i"):
            status, out = self.run_kestrun(option)
            self.assertEqual(status, 12, out)
            self.assertIn(daemon_root.ALREADY_RUNNING, out)
        self.assertEqual(self.links(), ["/etc/init.d/marl"] * 3)
        self.assertEqual(self.run_kestrun("-e")[0], 5)
        self.assertStoppedCleanly(pid)


if __name__ == "__main__":
    unittest.main()

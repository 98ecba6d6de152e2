"""The parameter set through a running daemon: -read_parameters with a local file and source
directory (applied, refused with the old values kept), -param and -p without a server."""
import os
import signal
import socket
import time
import unittest

import kestrun_root

DONE = "PLUMO010I The command has successfully executed."
CANNOT_EXECUTE = FAILED = "PLUMO011E - The command cannot be executed."
CANNOT_RUN = "PLUMO014E - The command cannot be run."
LIMIT = 30
FIXTURES = os.path.join(kestrun_root.SOURCE_DIR, "tests", "fixtures", "params")

# The daemon ends as a child of this process once its -g parent has ended.
kestrun_root.become_subreaper()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read(path):
    with open(path) as f:
        return f.read()


def fixture_set(**edits):
    """The fixture set with keys replaced (None removes the key)."""
    lines = []
    with open(os.path.join(FIXTURES, "params.txt")) as f:
        for line in f:
            key = line.split("=", 1)[0]
            if key in edits:
                if edits[key] is not None:
                    lines.append("%s=%s\n" % (key, edits[key]))
                continue
            lines.append(line)
    return "".join(lines)


class DaemonRoot(unittest.TestCase):
    """A started daemon in a private root."""

    def server_port(self):
        """The port kestrun.ini names for the server (here one without a listener)."""
        return free_port()

    def setUp(self):
        self.root = kestrun_root.Root({"port": str(self.server_port())})
        self.addCleanup(self.root.clean)
        self.addCleanup(self.stop)
        self.root.stage_daemon_files()
        self.data = os.path.join(self.root.path, "data")
        self.scanner = os.path.join(self.data, "scanner")
        status, out = self.root.run("-g", timeout=LIMIT)
        self.assertEqual(status, 0, out)

    def stop(self):
        self.root.run("-e", timeout=LIMIT)
        deadline = time.monotonic() + LIMIT
        while time.monotonic() < deadline:
            try:
                pid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if pid == 0:
                time.sleep(0.05)
        for pid in self.daemon_pids():
            os.kill(pid, signal.SIGKILL)

    def daemon_pids(self):
        pids = []
        marker = ("KESTRUN_SYSROOT=%s" % self.root.path).encode()
        for name in os.listdir("/proc"):
            try:
                with open("/proc/%s/environ" % name, "rb") as f:
                    if marker in f.read().split(b"\0"):
                        pids.append(int(name))
            except (OSError, ValueError):
                continue
        return pids

    def write(self, name, text):
        path = os.path.join(self.root.path, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def properties(self):
        return read(os.path.join(self.data, "cache", "agent.properties"))

    def trace(self):
        path = os.path.join(self.root.path, "common", "PLU", "logs", "agent", "trace",
                            "trace.log")
        with open(path, errors="replace") as f:
            return f.read()

    def read_parameters(self, path, src=os.path.join(FIXTURES, "src")):
        return self.root.run("-read_parameters", path, src, timeout=LIMIT + 10)


class ReadParameters(DaemonRoot):
    def test_a_local_set_is_applied_and_its_files_copied(self):
        status, out = self.read_parameters(os.path.join(FIXTURES, "params.txt"))
        self.assertEqual(status, 0, out)
        self.assertIn(DONE, out)
        text = self.properties()
        for line in ["serviceTimeout=30", "downloadParametersPeriod=30", "pingPeriod=360",
                     "hwScanPeriod=1800", "dataUploadPeriod=50400", "swInventoryStart=0",
                     "swInventoryType=1", "swInventoryValue=1", "hwInventoryStart=0",
                     "hwInventoryType=2", "hwInventoryValue=1", "remoteSwScaneEnabled=0",
                     "catalogMajorVersionSolaris=5", "catalogMinorVersionSolaris=6",
                     "catalogHashSolaris=0", "useScan=0", "useScanPerformed=0",
                     "useSignaturesVersion=0", "hwScanConfigVersion=7",
                     "fullHwScanConfigVersion=7", "swScanConfigVersion=3",
                     "remoteSwScanConfigVersion=0", "serverGUID=GUID-0001"]:
            self.assertIn("\n" + line + "\n", text)
        names = ["marl_hw_config_7.0.xml", "marl_fullhw_config_7.0.xml",
                 "marl_local_sw_config_3.0.xml"]
        names += ["Solaris/catalog_5.%d.zip" % m for m in range(7)]
        for name in names:
            with open(os.path.join(FIXTURES, "src", name), "rb") as a, \
                    open(os.path.join(self.scanner, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        self.assertIn("SW scan scheduled in 10 seconds from now", self.trace())

    def test_refused_sets_end_with_1_and_keep_the_file(self):
        cases = [
            ("nofile", None, "nofile - file not found."),
            ("bad", read(os.path.join(FIXTURES, "bad.txt")), "could not parse the file"),
            ("nohw", fixture_set(hwScanEnabled=None),
             "ERROR - null value for hwScanEnabled property, probably server didn't sent it!"),
            ("maybe", fixture_set(hwScanEnabled="maybe"),
             "ERROR - wrong value of hwScanEnabled property: maybe"),
            ("ping0", fixture_set(pingPeriod="0"), "PING_PERIOD_PROPERTY(0) <= 0"),
            ("pingabc", fixture_set(pingPeriod="abc"), None),
            ("timeout", fixture_set(serviceTimeout="30s"), None),
            ("param0", fixture_set(paramPeriod="0"), None),
        ]
        for name, text, trace in cases:
            with self.subTest(name):
                path = os.path.join(self.root.path, name)
                if text is not None:
                    self.write(name, text)
                before = self.properties()
                status, out = self.read_parameters(path)
                self.assertEqual(status, 1, out)
                self.assertIn(CANNOT_EXECUTE, out)
                self.assertEqual(self.properties(), before)
                if trace is not None:
                    self.assertIn(trace, self.trace())
        self.assertFalse(os.path.exists(os.path.join(self.scanner, "marl_hw_config_7.0.xml")))


class WithoutServer(DaemonRoot):
    def test_param_and_plugin_without_a_server(self):
        status, out = self.root.run("-param", "/nonexistent", timeout=LIMIT)
        self.assertEqual(status, 1, out)
        status, out = self.root.run("-param", "/tmp/", timeout=LIMIT)
        self.assertEqual(status, 4, out)
        self.assertIn(CANNOT_RUN, out)
        status, out = self.root.run("-p", timeout=LIMIT)
        self.assertEqual(status, 1, out)
        self.assertIn(CANNOT_EXECUTE, out)


if __name__ == "__main__":
    unittest.main()

"""The daemon's scanner runs through the scanner stand-in: the argument vectors, working
directory and library path the scanner sees, the staged files and checksums of the hardware
scan at start-up, the status bits each end of a run leaves, and the command-line scans."""
import hashlib
import os
import shutil
import signal
import subprocess
import time
import unittest

import kestrun_root
from test_inventory_server import Server

STARTED = "PLUMO001I Agent started successfully."
SW_INCOMPLETE = "PLUMO049E The software inventory scan did not complete."
HW_INCOMPLETE = "PLUMO050E The hardware scan did not complete."
LIMIT = 30
PACKAGE_DIR = os.path.join(kestrun_root.BUILD_DIR, "utilities", "fenn")

kestrun_root.become_subreaper()


def wait_for(condition, what):
    kestrun_root.wait_for(condition, what, LIMIT)


class ScannerRuns(unittest.TestCase):
    """A root with the scanner installed by its installer into <root>/fenn (H), the agent's
    data directory with S = data/scanner and D = data/scanner_default."""

    def setUp(self):
        self.root = kestrun_root.Root()
        self.addCleanup(self.root.clean)
        self.addCleanup(self.kill_daemons)
        agent = os.path.join(self.root.path, "agent")
        shutil.copytree(os.path.join(kestrun_root.BUILD_DIR, "vaskit"),
                        os.path.join(agent, "vaskit"))
        self.home = os.path.join(self.root.path, "fenn")
        self.bin = os.path.join(self.home, "bin")
        self.fake = os.path.join(self.home, "fake")
        self.data = os.path.join(self.root.path, "data")
        self.s = os.path.join(self.data, "scanner")
        self.d = os.path.join(self.data, "scanner_default")
        self.upload = os.path.join(self.data, "upload")
        env = dict(self.root.env())
        done = subprocess.run([os.path.join(PACKAGE_DIR, "fenninst"), "i", "8613-K72", "-s",
                               os.path.join(PACKAGE_DIR, "fenn.qpk"), "-d", self.home],
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=LIMIT)
        self.assertEqual(done.returncode, 0, done.stdout)
        os.makedirs(self.fake)
        shutil.copytree(os.path.join(kestrun_root.BUILD_DIR, "scanner_default"), self.d)

    def daemon_pids(self):
        return kestrun_root.kestrun_pids(self.root.path)

    def reap(self):
        while True:
            try:
                if os.waitpid(-1, os.WNOHANG)[0] == 0:
                    return
            except ChildProcessError:
                return

    def kill_daemons(self):
        for pid in self.daemon_pids():
            os.kill(pid, signal.SIGKILL)
        wait_for(lambda: self.reap() or not self.daemon_pids(), "the daemon's end")
        self.reap()

    def kestrun(self, *args):
        done = subprocess.run([kestrun_root.KESTRUN] + list(args), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=self.root.env(), timeout=LIMIT * 2, cwd=self.root.path)
        return done.returncode, done.stdout.decode("utf-8", "replace")

    def start(self):
        status, out = self.kestrun("-g")
        self.assertEqual(status, 0, out)
        self.assertIn(STARTED, out)
        # The first hardware scan runs before the daemon serves the command line.
        wait_for(lambda: self.kestrun("-dump_cmds")[0] not in (4, 6, 9), "the daemon serving")

    def stop(self):
        self.assertEqual(self.kestrun("-e")[0], 5)
        wait_for(lambda: self.reap() or not self.daemon_pids(), "the daemon's end")
        self.reap()

    def calls(self):
        """The scanner calls since the last look: [tool, cwd, LD_LIBRARY_PATH, args...]."""
        path = os.path.join(self.fake, "calls.log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            lines = [line.rstrip("\n").split("\t")[1:] for line in f]
        os.remove(path)
        return lines

    def control(self, name, text=""):
        with open(os.path.join(self.fake, name), "w") as f:
            f.write(text)

    def state(self, key):
        with open(os.path.join(self.data, "cache", "agent.properties")) as f:
            for line in f:
                if line.startswith(key + "="):
                    return line.split("=", 1)[1].strip().strip('"')
        return None

    def give_catalog(self):
        """Solaris catalog 4.0 in the stopped daemon's state and in the scanner directory."""
        path = os.path.join(self.data, "cache", "agent.properties")
        with open(path) as f:
            text = f.read()
        text = text.replace("catalogMajorVersionSolaris=0", "catalogMajorVersionSolaris=4")
        with open(path, "w") as f:
            f.write(text)
        os.makedirs(os.path.join(self.s, "Solaris"), exist_ok=True)
        with open(os.path.join(self.s, "Solaris", "catalog_4.0.zip"), "w") as f:
            f.write("zip")

    def staged(self):
        return sorted(n for n in os.listdir(self.upload) if n != "temp")

    def test_start_up_hardware_scan_is_staged_once_until_it_changes(self):
        begin = int(time.time())
        self.start()
        end = int(time.time())
        self.assertEqual(self.calls(), [
            ["fennhw", self.bin, self.bin, "-zip", "-c",
             os.path.join(self.d, "marl_hw_config_default.xml"), "-o",
             os.path.join(self.s, "marl_hw_output.gz")]])
        staged = self.staged()
        self.assertEqual(len(staged), 1, staged)
        stamp = int(staged[0][len("marl_hw_"):-len("-.gz")])
        # The agent's clock counts whole seconds of the monotonic counter from its start: it
        # may run up to a second ahead of the system time.
        self.assertTrue(begin <= stamp <= end + 1, (begin, stamp, end))
        with open(os.path.join(self.s, "marl_hw_output.gz"), "rb") as f:
            digest = hashlib.md5(f.read()).hexdigest().upper()
        self.stop()
        self.assertEqual(self.state("hwScanChecksum"), digest)
        self.assertEqual(self.state("marlSubcapacityChecksum"), "")

        # Unchanged: nothing new is staged. A sub-capacity file makes it change.
        os.remove(os.path.join(self.upload, staged[0]))
        self.start()
        self.stop()
        self.assertEqual(self.staged(), [])
        with open(os.path.join(self.root.etc, "marlsubcapacity.cfg"), "w") as f:
            f.write("<subcapacity/>\n")
        self.start()
        self.stop()
        staged = self.staged()
        self.assertEqual([n.split("_")[1] for n in staged], ["hw", "subcapacity"], staged)
        self.assertEqual(self.state("marlSubcapacityChecksum"),
                         hashlib.md5(b"<subcapacity/>\n").hexdigest().upper())

    def test_run_ends_leave_the_status_bits(self):
        # Each case starts from status 0 with a fresh root state.
        cases = [("fennhw-hw.exit", "2", 128), ("fennhw-hw.exit", "3", 16384),
                 ("fennhw-hw.exit", "9", 64), ("fennhw-hw.exit", "7", 64),
                 ("fennhw-hw.signal", "2", 64), ("fennhw-hw.signal", "9", 64),
                 ("fennhw-hw.nooutput", "", 0)]
        for name, value, bits in cases:
            with self.subTest(control=name, value=value):
                shutil.rmtree(os.path.join(self.data, "cache"), ignore_errors=True)
                self.control(name, value)
                self.start()
                status, out = self.kestrun("-hw")
                self.assertEqual(status, 48, out)
                self.assertIn(HW_INCOMPLETE, out)
                self.stop()
                os.remove(os.path.join(self.fake, name))
                self.assertEqual(self.state("agentStatus"), str(bits))
                self.assertEqual(len(self.calls()), 2)

    def test_command_line_scans(self):
        self.start()
        self.calls()
        # -swscan: every parameter is one argument of the scanner, blanks and quotes kept.
        status, out = self.kestrun("-swscan", "a b", '"q"', "-x")
        self.assertEqual(self.calls()[0][3:], ["a b", '"q"', "-x"])
        # -sw: the cache reset first; without a catalog the scan does not run. (Nothing is
        # staged, so the upload that follows has nothing to send.)
        for name in self.staged():
            os.remove(os.path.join(self.upload, name))
        status, out = self.kestrun("-sw")
        self.assertEqual(status, 47, out)
        self.assertIn(SW_INCOMPLETE, out)
        self.assertEqual([c[0] + " " + c[3] for c in self.calls()], ["fennfs -reset"])
        self.control("busy")
        status, out = self.kestrun("-sw")
        self.assertEqual(status, 47, out)
        self.assertEqual([c[0] + " " + c[3] for c in self.calls()], ["fennfs -reset"])
        os.remove(os.path.join(self.fake, "busy"))
        # -fullhw runs the full hardware scan; the plug-in has no server to reach.
        status, out = self.kestrun("-fullhw")
        call = self.calls()[0]
        self.assertEqual(call[3:], ["-zip", "-c",
                                    os.path.join(self.d, "marl_fullhw_config_default.xml"),
                                    "-o", os.path.join(self.s, "marl_fullhw_output.gz")])
        self.assertNotEqual(status, 48, out)
        # -prepare_upload copies what is staged into upload/temp.
        status, out = self.kestrun("-prepare_upload")
        self.assertEqual(status, 0, out)
        self.assertEqual(sorted(os.listdir(os.path.join(self.upload, "temp"))), self.staged())
        self.stop()
        # Without a daemon the command line stages itself; an old temp is replaced.
        with open(os.path.join(self.upload, "temp", "old"), "w") as f:
            f.write("old")
        status, out = self.kestrun("-prepare_upload")
        self.assertEqual(status, 0, out)
        self.assertEqual(sorted(os.listdir(os.path.join(self.upload, "temp"))), self.staged())

    def test_warnings_file_only_at_the_most_detailed_trace(self):
        self.root.write_ini({"trace_level": "MAX"})
        self.start()
        self.calls()
        status, out = self.kestrun("-sw")
        self.stop()
        # The catalog list fails without catalogs; the catalog step comes before the warnings
        # option, so give a catalog and look again.
        self.give_catalog()
        self.start()
        self.calls()
        status, out = self.kestrun("-sw")
        sw = [c for c in self.calls() if c[0] == "fennsw"]
        self.assertEqual(len(sw), 1, sw)
        self.assertEqual(sw[0][3:], [
            "-zip", "-c", os.path.join(self.d, "marl_local_sw_config_default.xml"), "-g",
            os.path.join(self.s, "catalog_files.txt"), "-e",
            os.path.join(self.s, "warnings_sw.xml"), "-o",
            os.path.join(self.s, "marl_local_sw_output.gz")])
        self.stop()

    def test_unchanged_hardware_scan_is_not_uploaded_twice(self):
        server = Server({"services": {"25": {"control": [0, 0, 0, ""]}}})
        self.addCleanup(server.close)
        self.root.write_ini({"port": str(server.ports[0])})

        def records():
            if not os.path.exists(os.path.join(server.dir, "requests.jsonl")):
                return []
            return server.records()

        def uploaded_after_start():
            """Starts the daemon (its first hardware scan stages the scan when it changed),
            uploads everything with -sw and returns the scan kinds of the uploaded files."""
            before = len(records())
            self.start()
            status, out = self.kestrun("-sw")
            self.assertEqual(status, 47, out)
            self.stop()
            kinds = []
            for record in records()[before:]:
                self.assertEqual(dict(record["headers"]).get("Service"), "25", record)
                for part in record["parts"][1:]:
                    disposition = dict(part["headers"])["Content-Disposition"]
                    kinds.append(disposition.split('filename="')[1].split("_")[1])
            return kinds

        self.assertEqual(uploaded_after_start(), ["hw"])
        self.assertEqual(self.staged(), [])
        self.assertEqual(uploaded_after_start(), [])
        self.control("fennhw.extra", "changed\n")
        self.assertEqual(uploaded_after_start(), ["hw"])
        self.assertEqual(uploaded_after_start(), [])

    def test_software_scan_uploads_its_result(self):
        server = Server({"services": {"25": [{"control": [0, 0, 0, ""]},
                                             {"control": [0, 0, 0, ""]},
                                             {"control": [0, -999, 0, "err"]}]}})
        self.addCleanup(server.close)
        self.root.write_ini({"port": str(server.ports[0])})
        self.start()
        self.stop()
        self.give_catalog()
        self.start()
        self.calls()
        # The staged start-up hardware scan goes first, then the software scan.
        status, out = self.kestrun("-sw")
        self.assertEqual(status, 0, out)
        self.assertEqual([c[0] + " " + c[3] for c in self.calls()],
                         ["fennfs -reset", "fennsw -zip"])
        parts = [dict(r["parts"][1]["headers"])["Content-Disposition"]
                 for r in server.records()]
        self.assertEqual([p.split('"')[1] for p in parts], ["HW Scan", "SW Scan"])
        self.assertEqual(self.staged(), [])
        # An error verdict: -sw fails with the upload, the scan stays staged.
        status, out = self.kestrun("-sw")
        self.assertEqual(status, 50, out)
        self.assertIn("PLUMO052E The scan failed while performing the agent data upload.", out)
        self.assertEqual([n.split("_")[1] for n in self.staged()], ["local"])
        self.stop()
        self.assertEqual(self.state("swScanPerformed"), "1")


if __name__ == "__main__":
    unittest.main()

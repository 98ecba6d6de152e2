"""Start-up of the kestrun program: configuration, logging set-up, working directories and
the daemon child's start status."""
import os
import stat
import struct
import subprocess
import unittest

import kestrun_root

VERSION = "kestrun version 7.2.0.4 - Build "
CONF_FAILED = "PLUMO023E An error occurred loading the agent configuration file: kestrun.ini."
LOGGER_FAILED = ("PLUMO024E An error occurred loading the logger configuration file: "
                 "marllog.properties.")
CORRUPT = "PLUMO027W The configuration file is corrupt."


class StartUp(unittest.TestCase):
    def root(self, changes=None, properties=True):
        root = kestrun_root.Root(changes, properties)
        self.addCleanup(root.clean)
        return root

    def root_without_temp_dir(self):
        """A root whose agent_temp_dir cannot be made: it lies below a plain file."""
        root = self.root()
        blocker = os.path.join(root.path, "blocker")
        with open(blocker, "w"):
            pass
        root.write_ini({"agent_temp_dir": os.path.join(blocker, "tmp")})
        return root

    def assertPrivateDir(self, path):
        st = os.lstat(path)
        self.assertTrue(stat.S_ISDIR(st.st_mode), path)
        self.assertEqual(stat.S_IMODE(st.st_mode), 0o700, path)

    def test_version_makes_the_working_directories(self):
        for data_dir in ("data", None, ""):
            with self.subTest(agent_base_data_dir=data_dir):
                changes = {}
                if data_dir is not None and data_dir == "":
                    changes["agent_base_data_dir"] = ""
                elif data_dir is None:
                    changes["agent_base_data_dir"] = None
                root = self.root(changes)
                status, out = root.run("-v")
                self.assertEqual(status, 0, out)
                self.assertIn(VERSION, out)
                self.assertNotIn(CORRUPT, out)
                data = os.path.join(root.path, data_dir or "agent")
                for name in ("cache", "scanner", "upload"):
                    self.assertPrivateDir(os.path.join(data, name))
                self.assertPrivateDir(os.path.join(root.path, "agent", "vaskit"))
                self.assertPrivateDir(os.path.join(root.path, "tmp"))
                for name in ("keydb", "scanner_default"):
                    self.assertFalse(os.path.exists(os.path.join(data, name)), name)

    def test_configuration_that_cannot_be_loaded_ends_with_22(self):
        cases = [
            ("no kestrun.ini", "remove"),
            ("server missing", {"server": None}),
            ("port out of range", {"port": "0"}),
            ("trace_level missing", {"trace_level": None}),
        ]
        for name, change in cases:
            with self.subTest(name):
                root = self.root(change if isinstance(change, dict) else None)
                if change == "remove":
                    os.unlink(os.path.join(root.etc, "kestrun.ini"))
                status, out = root.run("-v")
                self.assertEqual(status, 22, out)
                self.assertIn(CONF_FAILED, out)
                self.assertNotIn(VERSION, out)

    def test_missing_logger_properties_end_with_23(self):
        # None: no file; otherwise the file's text. A file must define (a class for) both the
        # console and the message logger.
        cases = [
            ("no marllog.properties", None),
            ("empty marllog.properties", ""),
            ("no console logger", "agentLogger.agentMessageLogger.className=qul_pdlogger\n"),
            ("no message logger", "agentLogger.agentConsoleLogger.className=qul_pdlogger\n"),
        ]
        for name, text in cases:
            with self.subTest(name):
                root = self.root(properties=False)
                if text is not None:
                    with open(os.path.join(root.etc, "marllog.properties"), "w") as f:
                        f.write(text)
                status, out = root.run("-v")
                self.assertEqual(status, 23, out)
                self.assertIn(LOGGER_FAILED, out)
                self.assertNotIn(VERSION, out)

    def test_invalid_optional_value_warns_at_each_load(self):
        for change in ({"trace_files": "50"}, {"halvard_common_dir": None}):
            with self.subTest(change):
                root = self.root(change)
                status, out = root.run("-v")
                self.assertEqual(status, 0, out)
                self.assertEqual(out.count(CORRUPT), 2, out)
                self.assertLess(out.rindex(CORRUPT), out.index(VERSION))

    def test_temp_dir_that_cannot_be_made_ends_with_1_silently(self):
        root = self.root_without_temp_dir()
        status, out = root.run("-v")
        self.assertEqual(status, 1)
        self.assertEqual(out, "")

    def test_temp_dir_open_to_others_is_refused(self):
        root = self.root()
        temp = os.path.join(root.path, "tmp")
        os.mkdir(temp)
        os.chmod(temp, 0o777)
        status, out = root.run("-v")
        self.assertEqual(status, 1, out)
        self.assertEqual(out, "")

    def test_paths_that_do_not_fit_end_with_1_and_are_traced(self):
        root = self.root()
        # An existing data directory of 1019 characters, in components of at most 100.
        data = root.path
        while len(data) < 1019:
            data += "/" + "d" * min(100, 1019 - len(data) - 1)
        os.makedirs(data)
        for name, change in (("agent_base_data_dir", data),
                             ("halvard_common_dir", "/" + "c" * 1000)):
            with self.subTest(name):
                root.write_ini({name: change})
                status, out = root.run("-v")
                self.assertEqual(status, 1, out)
                self.assertNotIn(VERSION, out)
                self.assertEqual(os.listdir(data), [])
        trace = os.path.join(root.path, "common", "PLU", "logs", "agent", "trace",
                             "trace_CLI.log")
        with open(trace, encoding="utf-8", errors="replace") as f:
            self.assertIn("Error on making agent cache dir: the path under", f.read())

    def test_test_root_that_does_not_fit_a_path_is_fatal(self):
        env = dict(os.environ)
        env["KESTRUN_SYSROOT"] = "/" + "r" * 1100
        done = subprocess.run([kestrun_root.KESTRUN, "-v"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                              timeout=60)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(done.stdout, b"")
        self.assertIn(b"KESTRUN_SYSROOT does not fit the path buffer of /etc", done.stderr)

    def test_daemon_child_reports_its_start_failure_on_the_status_pipe(self):
        cases = [
            ("no marllog.properties", False, None, 23),
            ("no kestrun.ini", True, "remove", 22),
        ]
        for name, properties, change, exit_status in cases:
            with self.subTest(name):
                root = self.root(properties=properties)
                if change == "remove":
                    os.unlink(os.path.join(root.etc, "kestrun.ini"))
                read_end, write_end = os.pipe()
                try:
                    status, out = root.run(stdin=write_end)
                finally:
                    os.close(write_end)
                with os.fdopen(read_end, "rb") as pipe:
                    report = pipe.read()
                self.assertEqual(status, exit_status)
                self.assertEqual(out, "")
                self.assertEqual(len(report), 8, report)
                self.assertEqual(struct.unpack("=ii", report), (22, 0))

    def test_daemon_start_removes_kestrun_ini_temporaries_of_dead_writers(self):
        # The start ends at the working directories, after the configuration is loaded.
        root = self.root_without_temp_dir()
        writer = subprocess.Popen(["true"])
        writer.wait()
        ini = os.path.join(root.etc, "kestrun.ini")
        dead = "%s.tmp%d.1" % (ini, writer.pid)
        live = "%s.tmp%d.1" % (ini, os.getpid())
        for path in (dead, live):
            with open(path, "w") as f:
                f.write("agent_version = 7.2")
        # The command line leaves them: only the daemon's start tidies its files.
        status, _ = root.run("-v")
        self.assertEqual(status, 1)
        self.assertTrue(os.path.exists(dead))
        read_end, write_end = os.pipe()
        try:
            status, out = root.run(stdin=write_end)
        finally:
            os.close(write_end)
        os.close(read_end)
        self.assertEqual(status, 1, out)
        self.assertFalse(os.path.exists(dead))
        self.assertTrue(os.path.exists(live))


if __name__ == "__main__":
    unittest.main()

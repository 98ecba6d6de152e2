"""The commands a running kestrun daemon serves, as the command line sees them: the output and
exit status of every daemon command, the schedule listing with and without a daemon, the
first-failure capture, the inventory scan queued by -s and the key changes of -set."""
import os
import re
import signal
import subprocess
import time
import unittest

import kestrun_root
from daemon_root import DAEMON_STOPPED, LIMIT, DaemonCase, wait_for

DONE = "PLUMO010I The command has successfully executed."
FAILED = "PLUMO011E - The command cannot be executed."
CANNOT_RUN = "PLUMO014E - The command cannot be run."
NOT_RUNNING = ("PLUMO012W - The command cannot be run because the agent is not running or is "
               "just starting.")
BUSY = ("PLUMO013W - The command cannot be run because the agent is still processing another "
        "command.")
SCHEDULED = "PLUMO021I The command has been successfully scheduled."
SW_SCAN_INCOMPLETE = "PLUMO049E The software inventory scan did not complete."
HW_SCAN_INCOMPLETE = "PLUMO050E The hardware scan did not complete."
NO_SUCH_PARAMETER = "PLUMO054E The parameter you are attempting to change does not exist"
NOT_RELOADABLE = "PLUMO055E The parameter you are attempting to change is not reloadable."
VALUE_NOT_VALID = "PLUMO056E The value that you specified for the parameter is not valid."
DEFAULTS_USED = ("PLUMO026W The configuration file reloaded but some parameters are not valid "
                 "and have been replaced by default values.")
CONF_FAILED = "PLUMO023E An error occurred loading the agent configuration file: kestrun.ini."
PLAIN_ONLY = "PLUMO061W This option is not valid when plain communication is used."
CAPTURED = ("PLUMO031I The first failure data capture (FFDC) has been requested and completed "
            "successfully. Output data is located in '%s' directory.")

# Every daemon command of the option table: arguments, exit status, a message of the output.
# Commands whose work is not built yet show what they answer today; a row changes with them.
DAEMON_COMMANDS = [
    (["-p"], 1, FAILED),
    (["-s"], 0, SCHEDULED),
    ([""], 0, SCHEDULED),
    (["-sw"], 47, SW_SCAN_INCOMPLETE),
    (["-hw"], 48, HW_SCAN_INCOMPLETE),
    (["-fullhw"], 48, HW_SCAN_INCOMPLETE),
    (["-param", "{root}"], 4, CANNOT_RUN),
    (["-read_parameters", "{root}/none.txt", "{root}"], 1, FAILED),
    (["-prepare_upload"], 0, DONE),
    (["-dump_cmds"], 0, DONE),
    (["-swscan", "-x", "a b"], 47, SW_SCAN_INCOMPLETE),
    (["-scanfs", "a"], 0, DONE),
    (["-reload"], 0, DONE),
    (["-set", "trace_level", "MAX"], 0, DONE),
    (["-set", "afs", "remote"], 0, DONE),
    (["-set", "userdata2", "new data"], 0, DONE),
    (["-set", "agentid", "1"], 53, NOT_RELOADABLE),
    (["-set", "userdata4", "x"], 52, NO_SUCH_PARAMETER),
    (["-set", "port", "0"], 54, VALUE_NOT_VALID),
    (["-set", "trace_size", "100"], 54, VALUE_NOT_VALID),
    (["-set", "userdata3", "two\nlines"], 54, VALUE_NOT_VALID),
    (["-set", "dsd", "y"], 48, HW_SCAN_INCOMPLETE),
    (["-sslreload"], 59, PLAIN_ONLY),
    (["-selfupdate"], 25, FAILED),
    (["-selfupdate", "force"], 25, FAILED),
]

# A listing row: the display name, the three times and, for a command with a unit, its period.
LISTING_TIMES = re.compile(
    r"Next execution time      \t\d\d/\d\d/\d\d, \d\d:\d\d:\d\d\n"
    r"Last successful execution\t(-|\d\d/\d\d/\d\d, \d\d:\d\d:\d\d)\n"
    r"Last failed execution    \t(-|\d\d/\d\d/\d\d, \d\d:\d\d:\d\d)")


class DaemonCommands(DaemonCase):
    def setUp(self):
        super().setUp()
        # A scanner of the test's own whose fennfs logs its arguments, waits while the file
        # fennfs.hold exists and exits with the code in fennfs.exit (0 without the file).
        self.bin = os.path.join(self.root.path, "fenn", "bin")
        os.makedirs(self.bin)
        self.fennfs_log = os.path.join(self.root.path, "fennfs.log")
        self.fennfs_exit = os.path.join(self.root.path, "fennfs.exit")
        self.fennfs_hold = os.path.join(self.root.path, "fennfs.hold")
        script = os.path.join(self.bin, "fennfs")
        with open(script, "w") as f:
            f.write('#!/bin/sh\necho "$@" >> %s\nwhile [ -e %s ]; do sleep 0.05; done\n'
                    'exit $(cat %s 2>/dev/null || echo 0)\n'
                    % (self.fennfs_log, self.fennfs_hold, self.fennfs_exit))
        os.chmod(script, 0o755)

    def ini(self):
        with open(os.path.join(self.root.etc, "kestrun.ini")) as f:
            return dict(tuple(part.strip() for part in line.split("=", 1))
                        for line in f if "=" in line)

    def saved(self, key):
        """A value of cmds.properties, None when it is not there."""
        with open(os.path.join(self.data, "cache", "cmds.properties")) as f:
            for line in f:
                if line.startswith(key + "="):
                    return line.split("=", 1)[1].strip()
        return None

    def stop(self, pid):
        status, out = self.run_kestrun("-e")
        self.assertEqual(status, 5, out)
        self.assertEqual(self.wait_end(pid), DAEMON_STOPPED)

    def test_every_daemon_command_answers_with_its_code_and_message(self):
        pid = self.start()
        begin = int(time.time())
        for args, code, message in DAEMON_COMMANDS:
            args = [a.format(root=self.root.path) for a in args]
            with self.subTest(args):
                status, out = self.run_kestrun(*args)
                self.assertEqual(status, code, out)
                self.assertIn(message, out)
        self.assertEqual(self.daemon_pids(), [pid])
        values = self.ini()
        self.assertEqual(values["trace_level"], "MAX")
        self.assertEqual(values["assume_auto_fs"], "remote")
        self.assertEqual(values["userdata2"], "new data")
        self.assertEqual(values["dsd_enabled"], "y")
        # Refused values leave the file as it was.
        self.assertEqual((values["port"], values["trace_size"], values["userdata3"]),
                         ("9988", "1000000", "u3"))
        # A changed userdata key queues a single Plug In 30 s later.
        self.assertEqual((self.saved("PlugIn.End"), self.saved("PlugIn.Period")), ("0", "0"))
        self.assertGreaterEqual(int(self.saved("PlugIn.Start")), begin + 30)
        self.stop(pid)

    def test_reload_reports_replaced_values_and_a_missing_file(self):
        pid = self.start()
        ini = os.path.join(self.root.etc, "kestrun.ini")
        cases = [
            ("a value replaced by its default", lambda: self.root.write_ini({"assume_auto_fs": "x"}),
             26, DEFAULTS_USED),
            ("valid again", lambda: self.root.write_ini({}), 0, DONE),
            ("no file", lambda: os.remove(ini), 22, CONF_FAILED),
        ]
        for what, change, code, message in cases:
            with self.subTest(what):
                change()
                status, out = self.run_kestrun("-reload")
                self.assertEqual(status, code, out)
                self.assertIn(message, out)
        self.root.write_ini({})
        self.stop(pid)

    def test_s_resets_the_scanner_cache_first_and_is_refused_while_it_cannot(self):
        pid = self.start(LC_ALL="C")
        with open(self.fennfs_exit, "w") as f:
            f.write("1\n")
        status, out = self.run_kestrun("-s")
        self.assertEqual(status, 7, out)
        self.assertIn(BUSY, out)
        os.remove(self.fennfs_exit)
        status, out = self.run_kestrun("-s")
        self.assertEqual(status, 0, out)
        with open(self.fennfs_log) as f:
            self.assertEqual(f.read(), "-reset\n-reset\n")
        # The one-off inventory scan runs about 10 s later (without a software scanner
        # configuration it is skipped).
        wait_for(lambda: self.traced("The software inventory scan has been skipped."),
                 "the queued inventory scan")
        self.stop(pid)

    def test_swscan_and_scanfs_pass_each_argument_as_it_was_given(self):
        log = os.path.join(self.root.path, "scanner.log")
        for name in ("fennsw", "fennfs"):
            with open(os.path.join(self.bin, name), "w") as f:
                f.write('#!/bin/sh\n{ echo "$0"; pwd; for a in "$@"; do echo "[$a]"; done; } '
                        '> %s\n' % log)
            os.chmod(os.path.join(self.bin, name), 0o755)
        pid = self.start()
        args = ["-x", "a b", 'q"uote', "'s'", " "]
        for option, name in (("-swscan", "fennsw"), ("-scanfs", "fennfs")):
            with self.subTest(option):
                status, out = self.run_kestrun(option, *args)
                self.assertEqual(status, 0, out)
                self.assertIn(DONE, out)
                with open(log) as f:
                    self.assertEqual(f.read().split("\n")[:-1],
                                     [os.path.join(self.bin, name), self.bin] +
                                     ["[%s]" % a for a in args])
        self.stop(pid)

    def test_sigterm_during_a_command_stops_the_daemon_after_its_answer(self):
        pid = self.start()
        open(self.fennfs_hold, "w").close()
        client = subprocess.Popen([kestrun_root.KESTRUN, "-s"], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                  env=self.root.env(), cwd=self.root.path)
        try:
            wait_for(lambda: os.path.exists(self.fennfs_log), "the scanner cache reset")
            os.kill(pid, signal.SIGTERM)
            # The stop waits for the command on the main thread.
            time.sleep(0.5)
            self.assertIn(pid, self.daemon_pids())
            self.assertIsNone(client.poll())
            os.remove(self.fennfs_hold)
            out, _ = client.communicate(timeout=LIMIT)
        finally:
            if client.poll() is None:
                client.kill()
                client.wait()
        self.assertEqual(client.returncode, 0, out)
        self.assertIn(SCHEDULED, out.decode())
        self.assertStoppedCleanly(pid)

    def test_cmds_lists_the_schedule_with_and_without_a_daemon(self):
        pid = self.start()
        cmds = os.path.join(self.data, "cache", "cmds.properties")
        listings = []
        for running in (True, False):
            with self.subTest(daemon=running):
                os.utime(cmds, (0, 0))
                status, out = self.run_kestrun("-cmds", LC_ALL="C")
                self.assertEqual(status, 0, out)
                # The daemon saved its queue first; without one the saved queue is shown.
                first = out.index(DONE if running else NOT_RUNNING)
                self.assertEqual(os.stat(cmds).st_mtime > 0, running)
                self.assertTrue(out.rstrip().endswith(DONE), out)
                body = out[first:out.rindex(DONE)]
                self.assertIn("Check Connection Status\n", body)
                self.assertRegex(body, "Check Connection Status\n+" + LISTING_TIMES.pattern +
                                 "\n+Period \\(seconds\\)         \t360\n")
                self.assertEqual(len(LISTING_TIMES.findall(body)), body.count("Next execution"))
                listings.append(body[body.index("Check Connection Status"):])
                if running:
                    self.stop(pid)
        # The listing of the stopped agent is its last saved schedule.
        self.assertEqual(listings[0].split("\n")[:4], listings[1].split("\n")[:4])

    def test_capture_copies_the_listed_files_into_a_dated_directory(self):
        pid = self.start()
        self.stop(pid)
        capture = os.path.join(self.root.values["halvard_common_dir"], "PLU", "ffdc", "agent")
        status, out = self.run_kestrun("-capture")
        self.assertEqual(status, 0, out)
        self.assertIn(CAPTURED % capture, out)
        days = os.listdir(capture)
        self.assertEqual(len(days), 1)
        self.assertRegex(days[0], r"^\d{4}\.\d\d\.\d\d$")
        copied = set(os.listdir(os.path.join(capture, days[0])))
        for name in ("kestrun.ini", "fenn.ini", "agent.properties", "cmds.properties"):
            self.assertIn(name, copied)

        # Without a capture directory nothing is copied (and nothing lands in "/").
        self.root.write_ini({"halvard_common_dir": ""})
        status, out = self.run_kestrun("-capture")
        self.assertEqual(status, 1, out)
        self.assertIn(FAILED, out)
        dated = re.compile(r"^\d{4}\.\d\d\.\d\d$")
        self.assertEqual([n for n in os.listdir("/") if dated.match(n)], [])

    def test_sigkill_leaves_state_files_that_the_next_start_reads(self):
        pid = self.start()
        last_check = "CheckConnectionStatus.HistLastExec"
        wait_for(lambda: self.saved(last_check) not in (None, "0"), "the first pass saved")
        status, first = self.run_kestrun("-cmds", LC_ALL="C")
        self.assertEqual(status, 0, first)
        os.kill(pid, signal.SIGKILL)
        self.assertEqual(self.wait_end(pid), -signal.SIGKILL)
        cache = os.path.join(self.data, "cache")
        # Whole files only: no temporary file of a write is left beside them.
        self.assertEqual(sorted(os.listdir(cache)), ["agent.properties", "cmds.properties"])
        saved = self.saved(last_check)
        # A connection check run by a start that ignored the files would carry a later second.
        time.sleep(1.1)
        # The lock died with the process and the socket file is stale.
        pid = self.start()
        status, second = self.run_kestrun("-cmds", LC_ALL="C")
        self.assertEqual(status, 0, second)

        def connection_rows(out):
            row = out.index("Check Connection Status")
            return out[row:].split("\n")[:4]
        # The restarted daemon took its schedule from the files: the connection check keeps
        # its last run and next run instead of running again at the start.
        self.assertEqual(connection_rows(first), connection_rows(second))
        self.assertEqual(self.saved(last_check), saved)
        self.stop(pid)


if __name__ == "__main__":
    unittest.main()

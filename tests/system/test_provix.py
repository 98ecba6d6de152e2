"""The installation tool provix in private roots: its command line, the root check, a fresh
install, upgrades with the clean-up of older releases, and the step failures with their
messages and exit codes. The agent program and the scanner's installer are small stand-ins
that record how they are called."""
import os
import shutil
import stat
import subprocess
import tempfile
import unittest

import kestrun_root

PROVIX = os.path.join(kestrun_root.BUILD_DIR, "agent", "install", "program", "provix")
FIXTURE_INI = kestrun_root.FIXTURE_INI
USAGE = 'Usage: "%s [install_path] [response_file]"\n' % PROVIX
DONE = "PLUMO010I The command has successfully executed.\n\n"
LIMIT = 60

# The agent stand-in: records its arguments, exits with the code in codes/<option> (when
# none: 6, "not running", for -e and 0 for the others).
FAKE_AGENT = """#!/bin/sh
d=$(dirname "$0")
echo "$@" >> "$d/calls"
opt=$(echo "$1" | tr -d -)
[ -f "$d/codes/$opt" ] && exit $(cat "$d/codes/$opt")
[ "$opt" = e ] && exit 6
exit 0
"""
# The scanner installer stand-in: records its arguments, prints a long line and one without a
# final line feed, exits with the code in its file "code".
FAKE_FENNINST = """#!/bin/sh
d=$(dirname "$0")
printf '%s\\n' "$*" >> "$d/calls"
head -c 3000 /dev/zero | tr '\\0' x
printf '\\nlast line'
[ -f "$d/code" ] && exit $(cat "$d/code")
exit 0
"""
# The software-distribution stand-in: records its environment, prints the directory in its
# file "dir".
FAKE_WDTARNVAR = """#!/bin/sh
d=$(dirname "$0")
echo "$* $TARNIS_INI_SECTION $PATH $LD_LIBRARY_PATH" >> "$d/calls"
cat "$d/dir"
exit 0
"""


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


def read(path):
    with open(path) as f:
        return f.read()


class Provix(unittest.TestCase):
    def setUp(self):
        self.root = tempfile.mkdtemp(prefix="kp", dir="/tmp")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.etc = os.path.join(self.root, "etc")
        for d in ("etc/init.d", "etc/rc0.d", "etc/rc1.d", "etc/rc2.d"):
            os.makedirs(os.path.join(self.root, d))
        self.inst = os.path.join(self.root, "opt", "kestrun") + "/"
        self.data = os.path.join(self.root, "var", "kestrun") + "/"
        write(self.inst + "kestrun", FAKE_AGENT, 0o755)
        fenn = self.inst + "utilities/fenn/"
        write(fenn + "fenninst", FAKE_FENNINST, 0o755)
        write(fenn + "fenn.qpk", "")
        write(self.inst + "utilities/default/marllog.properties",
              read(os.path.join(kestrun_root.SOURCE_DIR, "data", "marllog.properties")))
        # The common log directory of this root.
        write(os.path.join(self.etc, "corvane/halvard/common/cfg/log.properties"),
              "halvard_common_dir=%s\n" % os.path.join(self.root, "common"))

    def env(self):
        env = dict(os.environ)
        env["KESTRUN_SYSROOT"] = self.root
        env.pop("ZANDR_RESPONSE_FILE_PATH", None)
        return env

    def provix(self, *args, prefix=()):
        done = subprocess.run(list(prefix) + [PROVIX] + list(args), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env(),
                              timeout=LIMIT, cwd=self.root)
        return done.returncode, done.stdout.decode("utf-8", "replace")

    def calls(self, path):
        return read(path).splitlines() if os.path.exists(path) else []

    def old_ini(self, changes):
        """An installed kestrun.ini of this root's directories, with `changes` (None: line
        left out)."""
        values = dict(kestrun_root.default_values(self.root))
        values.update({"agent_base_dir": self.inst[:-1], "agent_base_data_dir": self.data[:-1],
                       "halvard_common_dir": os.path.join(self.root, "common"),
                       "agent_temp_dir": os.path.join(self.root, "tmp")})
        values.update(changes)
        text = "".join("%s = %s\n" % (k, v) for k, v in values.items() if v is not None)
        write(os.path.join(self.etc, "kestrun.ini"), text)
        return text

    def test_command_line_errors_print_the_usage(self):
        rsp = os.path.join(self.root, "missing.rsp")
        for args in ([], ["--help"], ["a", "b", "c", "d"], [self.inst, self.data, rsp]):
            with self.subTest(args=args):
                self.assertEqual(self.provix(*args), (255, USAGE))
        self.assertFalse(os.path.exists(os.path.join(self.etc, "kestrun.ini")))

    def test_a_user_who_is_not_root_changes_nothing(self):
        status, out = self.provix(self.inst, prefix=["setpriv", "--reuid=65534",
                                                     "--regid=65534", "--clear-groups"])
        self.assertEqual(status, 242)
        self.assertEqual(out, "PLUMO074E Agent installation failed because you do not have "
                              "sufficient privileges to install the agent.\n")
        self.assertFalse(os.path.exists(os.path.join(self.etc, "kestrun.ini")))

    def test_fresh_install_runs_every_step(self):
        status, out = self.provix(self.inst, self.data)
        self.assertEqual((status, out), (0, DONE))
        ini = read(os.path.join(self.etc, "kestrun.ini"))
        self.assertIn("agent_base_dir = %s\n" % self.inst, ini)
        self.assertIn("agent_base_data_dir = %s\n" % self.data, ini)
        self.assertEqual(os.readlink(os.path.join(self.etc, "marllog.properties")),
                         self.inst + "utilities/default/marllog.properties")
        self.assertEqual(stat.S_IMODE(os.stat(self.inst + "kestrun").st_mode), 0o700)
        script = os.path.join(self.etc, "init.d", "marl")
        self.assertEqual(stat.S_IMODE(os.stat(script).st_mode), 0o700)
        self.assertIn("\t %skestrun -g 1>&0 2>&0\n" % self.inst, read(script))
        self.assertEqual(os.readlink(os.path.join(self.etc, "rc2.d", "S01marl")),
                         "/etc/init.d/marl")
        self.assertEqual(self.calls(self.inst + "utilities/fenn/calls"),
                         ["i 8613-K72 -s %sutilities/fenn/fenn.qpk" % self.inst])
        # A fresh install stops nothing: the agent is started, then registers.
        self.assertEqual(self.calls(self.inst + "calls"), ["-g", "-p"])
        signature = os.listdir(self.inst)
        self.assertTrue(any(n.endswith(".SYS2") for n in signature), signature)

    def test_step_failures_end_with_their_message_and_code(self):
        cases = [
            # (set-up, exit status, output)
            ("bad_ini", 254, "PLUMO085E An error occurred while parsing agent installation "
                             "parameters.\n"),
            ("other_dir", 215, "PLUMO056E The value that you specified for the parameter is "
                               "not valid.\n"),
            ("unknown_release", 250, "PLUMO023E An error occurred loading the agent "
                                     "configuration file: kestrun.ini.\n\n"),
            ("stop_fails", 246, "PLUMO004E - The agent cannot be stopped.\n\n"),
            ("scanner_fails", 7, "PLUMO099E The installation package of the inventory scanner "
                                 "failed.\n"),
            ("start_fails", 248, None),
            ("no_program", 227, "PLUMO017E An error occurred creating the agent service.\n\n"),
        ]
        for name, code, output in cases:
            with self.subTest(case=name):
                self.setUp()
                before = None
                if name == "bad_ini":
                    before = self.old_ini({"agent_base_dir": None})
                elif name == "other_dir":
                    before = self.old_ini({"agent_base_dir": "/opt/other"})
                elif name == "unknown_release":
                    before = self.old_ini({"server": None})
                elif name == "stop_fails":
                    self.old_ini({})
                    write(self.inst + "codes/e", "2")
                elif name == "scanner_fails":
                    write(self.inst + "utilities/fenn/code", "3")
                elif name == "start_fails":
                    write(self.inst + "codes/g", "2")
                elif name == "no_program":
                    os.unlink(self.inst + "kestrun")
                status, out = self.provix(self.inst, self.data)
                self.assertEqual(status, code, out)
                if output is not None:
                    self.assertEqual(out, output)
                else:
                    self.assertTrue(out.startswith("PLUMO072E"), out)
                if before is not None:
                    self.assertEqual(read(os.path.join(self.etc, "kestrun.ini")), before)
                if name == "scanner_fails":
                    self.assertTrue(os.path.exists(os.path.join(self.etc, "init.d", "marl")))
                    self.assertEqual(self.calls(self.inst + "calls"), [])
                if name == "no_program":
                    self.assertFalse(os.path.exists(self.inst + "kestrun"))

    def test_a_bad_response_file_changes_nothing(self):
        rsp = os.path.join(self.root, "r.rsp")
        write(rsp, 'server="unclosed\n')
        status, out = self.provix(self.inst, self.data, rsp)
        self.assertEqual(status, 255)
        self.assertIn("PLUMO085E An error occurred while parsing agent installation "
                      "parameters.\n", out)
        self.assertFalse(os.path.exists(os.path.join(self.etc, "kestrun.ini")))

    def test_upgrade_cleans_up_what_older_releases_left(self):
        for release, cache_kept in (("7.2.0.4", True), ("7.2.0.0", False)):
            with self.subTest(release=release):
                self.setUp()
                self.old_ini({"agent_version": release})
                for f in ("cache/agent.properties", "scanner/a.mif", "scanner/keep.xml",
                          "scanner/signatures.xml"):
                    write(self.data + f, "x")
                for f in ("ZANDRAGENT0701.SYS2", "KESTRUN0203.sys2", "tarnis_tmp/f",
                          "keldtmp/f", "product/f", "utilities/tarncli/bin/dir"):
                    write(self.inst + f, "x")
                tarn = self.inst + "utilities/tarncli/bin/"
                write(tarn + "wdtarnvar", FAKE_WDTARNVAR, 0o755)
                write(tarn + "dir", self.inst + "product\n")
                write(os.path.join(self.etc, "marl_mobility.cfg"), "x")
                status, out = self.provix(self.inst, self.data)
                self.assertEqual((status, out), (0, DONE))
                self.assertEqual(self.calls(self.inst + "calls"), ["-e", "-g", "-p"])
                self.assertEqual(os.path.exists(self.data + "cache/agent.properties"),
                                 cache_kept)
                gone = ["scanner/a.mif", "scanner/signatures.xml"]
                for f in gone:
                    self.assertFalse(os.path.exists(self.data + f), f)
                self.assertTrue(os.path.exists(self.data + "scanner/keep.xml"))
                for f in ("ZANDRAGENT0701.SYS2", "KESTRUN0203.sys2", "tarnis_tmp", "keldtmp",
                          "product"):
                    self.assertFalse(os.path.exists(self.inst + f), f)
                self.assertFalse(os.path.exists(os.path.join(self.etc, "marl_mobility.cfg")))
                # The software-distribution program alone gets the changed environment.
                line = self.calls(tarn + "calls")[0]
                self.assertTrue(line.startswith("-g product_dir 8613-K72 %s:" % tarn[:-1]), line)
                self.assertIn(" %s:" % (self.inst + "utilities/tarncli/lib"), line + ":")

    def test_a_named_directory_outside_the_old_base_is_kept(self):
        self.old_ini({})
        outside = os.path.join(self.root, "outside")
        write(outside + "/f", "x")
        tarn = self.inst + "utilities/tarncli/bin/"
        write(tarn + "wdtarnvar", FAKE_WDTARNVAR, 0o755)
        for named in (outside, self.inst + "../outside", self.inst, "/"):
            with self.subTest(named=named):
                write(tarn + "dir", named + "\n")
                self.assertEqual(self.provix(self.inst, self.data)[0], 0)
                self.assertTrue(os.path.exists(outside + "/f"))
                self.assertTrue(os.path.exists(self.inst + "kestrun"))

    def test_an_upgrade_to_another_data_directory_stops_the_old_agent_first(self):
        self.old_ini({})
        other = os.path.join(self.root, "newdata") + "/"
        # The stand-in records which data directory kestrun.ini names when it is stopped.
        write(self.inst + "kestrun", FAKE_AGENT.replace(
            'echo "$@" >> "$d/calls"',
            'echo "$@ $(grep agent_base_data_dir "$KESTRUN_SYSROOT/etc/kestrun.ini")" '
            '>> "$d/calls"'), 0o755)
        status, out = self.provix(self.inst, other)
        self.assertEqual((status, out), (0, DONE))
        self.assertEqual(self.calls(self.inst + "calls")[0],
                         "-e agent_base_data_dir = %s" % self.data[:-1])


if __name__ == "__main__":
    unittest.main()

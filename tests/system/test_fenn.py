"""The scanner stand-in: its installer, the argument vectors it accepts, its deterministic
gzip'd XML output, the calls.log record and the test controls of <home>/fake."""
import gzip
import hashlib
import os
import shutil
import stat
import subprocess
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

BUILD_DIR = os.environ.get("KESTRUN_BUILD_DIR", os.path.join(os.getcwd(), "build"))
SOURCE_DIR = os.environ.get("KESTRUN_SOURCE_DIR", os.getcwd())
PACKAGE_DIR = os.path.join(BUILD_DIR, "utilities", "fenn")
FENNINST = os.path.join(PACKAGE_DIR, "fenninst")
QPK = os.path.join(PACKAGE_DIR, "fenn.qpk")
DPKG_FIXTURE = os.path.join(SOURCE_DIR, "tests", "fixtures", "fenn", "dpkg.status")
TOOLS = ("fennhw", "fennsw", "fennuse", "fennfs")
ID = ["-id", "8613-K72"]


class Scanner:
    """A root with the scanner installed by fenninst into <root>/fenn, a fake/ directory and
    the agent's data directory: S = <root>/data/scanner, D = <root>/data/scanner_default."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="fn", dir="/tmp")
        self.home = os.path.join(self.root, "fenn")
        self.bin = os.path.join(self.home, "bin")
        self.fake = os.path.join(self.home, "fake")
        self.s = os.path.join(self.root, "data", "scanner")
        self.d = os.path.join(self.root, "data", "scanner_default")
        status, out = self.install("-d", self.home)
        assert status == 0, out
        os.makedirs(self.fake)
        os.makedirs(self.s)
        shutil.copytree(os.path.join(BUILD_DIR, "scanner_default"), self.d)

    def install(self, *args):
        env = dict(os.environ, KESTRUN_SYSROOT=self.root)
        p = subprocess.run([FENNINST, "i", "8613-K72", "-s", QPK] + list(args), env=env,
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=30)
        return p.returncode, p.stdout.decode()

    def clean(self):
        shutil.rmtree(self.root)

    def run(self, tool, args):
        """Runs a program as the agent does: absolute path, cwd and LD_LIBRARY_PATH = bin."""
        env = dict(os.environ, LD_LIBRARY_PATH=self.bin)
        p = subprocess.run([os.path.join(self.bin, tool)] + args, cwd=self.bin, env=env,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30)
        return p.returncode

    def control(self, name, text=""):
        with open(os.path.join(self.fake, name), "w") as f:
            f.write(text)

    def log(self):
        path = os.path.join(self.fake, "calls.log")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [line.rstrip("\n").split("\t") for line in f]

    def sp(self, name):
        return os.path.join(self.s, name)

    def dp(self, name):
        return os.path.join(self.d, name)

    # The agent's vectors, with the default configuration files.
    def hw(self, full=False):
        kind = "fullhw" if full else "hw"
        return ["-zip", "-c", self.dp("marl_%s_config_default.xml" % kind),
                "-o", self.sp("marl_%s_output.gz" % kind)]

    def sw(self, remote=False, warnings=False):
        kind = "remote" if remote else "local"
        listing = "remote_catalog_files.txt" if remote else "catalog_files.txt"
        args = ["-zip", "-c", self.dp("marl_%s_sw_config_default.xml" % kind),
                "-g", self.sp(listing)]
        if warnings:
            args += ["-e", self.sp("warnings_sw.xml")]
        return args + ["-o", self.sp("marl_%s_sw_output.gz" % kind)]

    def setup(self):
        return ["setup", "-i", self.dp("marl_use_config_default.xml")] + ID

    def report(self):
        return ["report", "-zip", "-o", self.sp("marl_use_output.gz")] + ID

    def catalogs(self, listing, names):
        """Writes the catalog list with S/<name> per line and creates the catalogs."""
        with open(self.sp(listing), "w") as f:
            for name in names:
                path = self.sp(name)
                os.makedirs(os.path.dirname(path), exist_ok=True)
                open(path, "w").close()
                f.write(path + "\n")

    def document(self, output):
        with gzip.open(self.sp(output)) as f:
            return ET.fromstring(f.read())


class FennTest(unittest.TestCase):
    def setUp(self):
        self.sc = Scanner()
        self.addCleanup(self.sc.clean)

    def test_installer_writes_the_ini_file_and_the_programs(self):
        sc = self.sc
        with open(os.path.join(sc.root, "etc", "fenn", "fenn.ini")) as f:
            self.assertEqual(f.read(), "FENN_HomeDirectory = %s\nFENN_Version = 9.9.9.9\n"
                             % sc.home)
        for tool in TOOLS:
            st = os.stat(os.path.join(sc.bin, tool))
            self.assertEqual(stat.S_IMODE(st.st_mode), 0o755, tool)
        # Again over the installed copy, in single-user mode: the same result.
        self.assertEqual(sc.install("-d", sc.home + "/", "-r")[0], 0)
        with open(os.path.join(sc.root, "etc", "fenn", "fenn.ini")) as f:
            self.assertIn("FENN_HomeDirectory = %s\n" % sc.home, f.read())
        env = dict(os.environ, KESTRUN_SYSROOT=sc.root)
        for args in (["i", "8613-K73", "-s", QPK], ["u", "8613-K72", "-s", QPK],
                     ["i", "8613-K72", "-s", QPK, "-d", "relative"],
                     ["i", "8613-K72", "-s", QPK, "-x"], ["i", "8613-K72"]):
            with self.subTest(args=args):
                p = subprocess.run([FENNINST] + args, env=env, stdout=subprocess.DEVNULL)
                self.assertEqual(p.returncode, 1)
        p = subprocess.run([FENNINST, "i", "8613-K72", "-s", sc.sp("none.qpk")], env=env,
                           stdout=subprocess.DEVNULL)
        self.assertEqual(p.returncode, 2)

    def test_each_agent_vector_runs_and_is_logged(self):
        sc = self.sc
        sc.catalogs("catalog_files.txt", ["Solaris/catalog_4.1.zip", "Solaris/catalog_4.0.zip"])
        sc.catalogs("remote_catalog_files.txt", ["Linux/catalog_2.0.zip"])
        # Versioned configuration files lie in S.
        shutil.copy(sc.dp("marl_hw_config_default.xml"), sc.sp("marl_hw_config_7.0.xml"))
        shutil.copy(sc.dp("marl_local_sw_config_default.xml"),
                    sc.sp("marl_local_sw_config_-3.0.xml"))
        versioned_hw = ["-zip", "-c", sc.sp("marl_hw_config_7.0.xml"), "-o",
                        sc.sp("marl_hw_output.gz")]
        versioned_sw = sc.sw()
        versioned_sw[2] = sc.sp("marl_local_sw_config_-3.0.xml")
        cases = [
            ("fennhw", sc.hw(), "marl_hw_output.gz"),
            ("fennhw", versioned_hw, "marl_hw_output.gz"),
            ("fennhw", sc.hw(full=True), "marl_fullhw_output.gz"),
            ("fennsw", sc.sw(), "marl_local_sw_output.gz"),
            ("fennsw", versioned_sw, "marl_local_sw_output.gz"),
            ("fennsw", sc.sw(remote=True, warnings=True), "marl_remote_sw_output.gz"),
            ("fennuse", sc.setup(), None),
            ("fennuse", ["snapshot"] + ID, None),
            ("fennuse", sc.report(), "marl_use_output.gz"),
            ("fennfs", ["-reset"], None),
            # The users' scans of -swscan and -scanfs: any arguments.
            ("fennsw", ["-x", "y z"], None),
            ("fennfs", ["-o", sc.sp("fs.xml")], "fs.xml"),
        ]
        before = int(time.time())
        for tool, args, output in cases:
            with self.subTest(tool=tool, args=args):
                if output:
                    self.assertFalse(os.path.exists(sc.sp(output)))
                self.assertEqual(sc.run(tool, args), 0)
                if output:
                    self.assertTrue(os.path.exists(sc.sp(output)))
                    os.remove(sc.sp(output))
        after = int(time.time())
        log = sc.log()
        self.assertEqual(len(log), len(cases))
        for line, (tool, args, _) in zip(log, cases):
            self.assertTrue(before <= int(line[0]) <= after, line)
            self.assertEqual(line[1:], [tool, sc.bin, sc.bin] + args)
        with open(sc.sp("warnings_sw.xml")) as f:
            self.assertEqual(ET.fromstring(f.read()).tag, "warnings")

    def test_other_vectors_are_refused_with_64(self):
        sc = self.sc
        sc.catalogs("catalog_files.txt", [])
        hw, sw = sc.hw(), sc.sw(warnings=True)
        cases = [
            ("fennhw", hw[1:]),                                  # no -zip
            ("fennhw", hw + ["-x"]),                             # one argument too many
            ("fennhw", hw[:2] + [sc.dp("marl_fullhw_config_default.xml")] + hw[3:]),
            ("fennhw", hw[:2] + [sc.sp("marl_hw_config_0.0.xml")] + hw[3:]),
            ("fennhw", hw[:2] + [sc.sp("marl_hw_config_default.xml")] + hw[3:]),
            ("fennhw", hw[:2] + [sc.dp("marl_hw_config_7.0.xml")] + hw[3:]),
            ("fennhw", hw[:4] + [os.path.join(sc.root, "marl_hw_output.gz")]),
            ("fennhw", hw[:4] + ["marl_hw_output.gz"]),
            ("fennsw", sw[:3] + sw[5:7] + sw[3:5] + sw[7:]),     # -e before -g
            ("fennsw", sw[:4] + [sc.sp("remote_catalog_files.txt")] + sw[5:]),
            ("fennuse", ["setup", "-i", sc.dp("marl_use_config_default.xml"), "-id", "8613"]),
            ("fennuse", ["snapshot", "-zip"] + ID),
            ("fennuse", ["report", "-o", sc.sp("marl_use_output.gz")] + ID),
            ("fennuse", ["scan"] + ID),
            ("fennfs", ["-reset", "now"]),
        ]
        for tool, args in cases:
            with self.subTest(tool=tool, args=args):
                self.assertEqual(sc.run(tool, args), 64)
        log = sc.log()
        self.assertEqual(len(log), 2 * len(cases))
        self.assertEqual([line[:2] for line in log[1::2]],
                         [["BADARGS", tool] for tool, _ in cases])
        self.assertEqual(sorted(os.listdir(sc.s)), ["catalog_files.txt"])

    def test_output_is_gzip_xml_with_stable_bytes(self):
        sc = self.sc
        out = sc.sp("marl_hw_output.gz")
        self.assertEqual(sc.run("fennhw", sc.hw()), 0)
        with open(out, "rb") as f:
            first = f.read()
        # Magic, deflate, no flags (no name), time stamp 0.
        self.assertEqual(first[:8], b"\x1f\x8b\x08\x00\x00\x00\x00\x00")
        self.assertEqual(sc.run("fennhw", sc.hw()), 0)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), first)
        doc = sc.document("marl_hw_output.gz")
        run = doc.find("run")
        with open(sc.dp("marl_hw_config_default.xml"), "rb") as f:
            config_md5 = hashlib.md5(f.read()).hexdigest()
        self.assertEqual((run.get("tool"), run.get("mode"), run.get("config"),
                          run.get("configMd5")),
                         ("fennhw", "hw", "marl_hw_config_default.xml", config_md5))
        hardware = doc.find("hardware")
        processors = hardware.find("processors")
        self.assertEqual(int(processors.get("count")), os.cpu_count())
        self.assertEqual(len(processors), os.cpu_count())
        names = [i.get("name") for i in hardware.find("network")]
        self.assertEqual(names, sorted(os.listdir("/sys/class/net")))
        self.assertIsNotNone(hardware.find("filesystems"))
        self.assertIsNone(hardware.find("pci"))
        # An extra text changes the document, and the bytes follow.
        sc.control("fennhw.extra", "changed & <marked>\n")
        self.assertEqual(sc.run("fennhw", sc.hw()), 0)
        with open(out, "rb") as f:
            self.assertNotEqual(f.read(), first)
        self.assertEqual(sc.document("marl_hw_output.gz").find("run/extra").text,
                         "changed & <marked>")
        self.assertEqual(sc.run("fennhw", sc.hw(full=True)), 0)
        full = sc.document("marl_fullhw_output.gz").find("hardware")
        self.assertIsNotNone(full.find("pci"))

    def test_software_lists_the_installed_packages(self):
        sc = self.sc
        sc.catalogs("catalog_files.txt", ["Solaris/catalog_4.2.zip", "Solaris/catalog_4.1.zip"])
        self.assertEqual(sc.run("fennsw", sc.sw()), 0)
        doc = sc.document("marl_local_sw_output.gz")
        self.assertEqual([c.get("name") for c in doc.find("run")],
                         ["catalog_4.2.zip", "catalog_4.1.zip"])
        host = [p.get("name") for p in doc.find("software")]
        self.assertIn("dpkg", host)
        # The fixture: only installed packages, in the file's order, fields as written.
        shutil.copy(DPKG_FIXTURE, os.path.join(sc.fake, "dpkg.status"))
        self.assertEqual(sc.run("fennsw", sc.sw()), 0)
        packages = [(p.get("name"), p.get("version"), p.get("architecture"), p.get("summary"))
                    for p in sc.document("marl_local_sw_output.gz").find("software")]
        self.assertEqual(packages, [
            ("alpha", "1.2-3", "amd64", 'tools for <alpha> & "beta"'),
            ("held", "2:4.0~rc1", "all", "kept at its version"),
            ("last", "7", "i386", "the last stanza has no empty line after it"),
        ])

    def test_configuration_and_catalog_faults(self):
        sc = self.sc
        empty = sc.sp("marl_hw_config_5.0.xml")
        open(empty, "w").close()
        missing_cfg = sc.hw()
        missing_cfg[2] = sc.sp("marl_hw_config_6.0.xml")
        empty_cfg = sc.hw()
        empty_cfg[2] = empty
        sc.catalogs("catalog_files.txt", ["Solaris/catalog_4.1.zip", "Solaris/catalog_4.0.zip"])
        with open(sc.sp("catalog_files.txt"), "a") as f:
            f.write(sc.sp("Solaris/catalog_3.9.zip") + "\n")
        sc.catalogs("remote_catalog_files.txt", [])
        os.remove(sc.sp("remote_catalog_files.txt"))
        cases = [
            ("fennhw", missing_cfg, 2),
            ("fennhw", empty_cfg, 2),
            ("fennuse", ["setup", "-i", sc.sp("marl_use_config_4.0.xml")] + ID, 2),
            ("fennsw", sc.sw(), 3),                     # a listed catalog is missing
            ("fennsw", sc.sw(remote=True), 3),          # the list itself is missing
        ]
        for tool, args, code in cases:
            with self.subTest(tool=tool, args=args):
                self.assertEqual(sc.run(tool, args), code)
        self.assertFalse([n for n in os.listdir(sc.s) if n.endswith(".gz")])

    def test_configuration_fingerprint_is_its_md5(self):
        """The use setup keeps its configuration's MD5; sizes around the 64-byte blocks and
        the 56-byte padding limit."""
        sc = self.sc
        cfg = sc.sp("marl_use_config_2.0.xml")
        for size in (1, 55, 56, 63, 64, 65, 119, 120, 128, 1000):
            with self.subTest(size=size):
                data = bytes((i * 7 + size) % 256 for i in range(size))
                with open(cfg, "wb") as f:
                    f.write(data)
                self.assertEqual(sc.run("fennuse", ["setup", "-i", cfg] + ID), 0)
                with open(os.path.join(sc.fake, "cache", "setup.ok")) as f:
                    self.assertEqual(f.read(), hashlib.md5(data).hexdigest() + "\n")

    def test_overrides_of_fake(self):
        sc = self.sc
        hw_out, full_out = sc.sp("marl_hw_output.gz"), sc.sp("marl_fullhw_output.gz")
        # (control files, full scan?, expected code, output written?)
        cases = [
            ({"fennhw.exit": "2"}, False, 2, False),
            ({"fennhw.exit": "3\n"}, False, 3, False),
            ({"fennhw.exit": "9"}, False, 9, False),
            ({"fennhw.exit": "0"}, False, 0, True),
            ({"fennhw.exit": "3", "fennhw-fullhw.exit": "5"}, True, 5, False),
            ({"fennhw.exit": "3", "fennhw-fullhw.exit": "5"}, False, 3, False),
            ({"fennhw.signal": "15"}, False, -15, False),
            ({"fennhw-hw.signal": "9"}, False, -9, False),
            ({"fennhw.nooutput": ""}, False, 0, False),
            ({"fennhw-fullhw.nooutput": ""}, False, 0, True),
            ({"fennsw.exit": "7"}, False, 0, True),     # another tool's control
        ]
        for controls, full, code, written in cases:
            with self.subTest(controls=controls, full=full):
                for name, text in controls.items():
                    sc.control(name, text)
                out = full_out if full else hw_out
                self.assertEqual(sc.run("fennhw", sc.hw(full)), code)
                self.assertEqual(os.path.exists(out), written)
                for name in controls:
                    os.remove(os.path.join(sc.fake, name))
                if written:
                    os.remove(out)
        self.assertEqual(len(sc.log()), len(cases))
        # The sleep comes first; its length may have a fraction.
        sc.control("fennfs-reset.sleep", "0.4")
        start = time.monotonic()
        self.assertEqual(sc.run("fennfs", ["-reset"]), 0)
        self.assertGreaterEqual(time.monotonic() - start, 0.4)

    def test_use_cache_model(self):
        sc = self.sc
        cache = os.path.join(sc.fake, "cache")
        snapshot = ["snapshot"] + ID
        steps = [
            ("fennuse", snapshot, 51),          # no setup yet
            ("fennuse", sc.setup(), 0),
            ("fennuse", sc.report(), 51),       # no snapshot yet
            ("fennuse", snapshot, 0),
            ("fennuse", sc.report(), 0),
            ("fennfs", ["-reset"], 0),          # the cache is gone
            ("fennuse", sc.report(), 51),
            ("fennuse", snapshot, 51),
            ("fennuse", sc.setup(), 0),
        ]
        for i, (tool, args, code) in enumerate(steps):
            with self.subTest(step=i, tool=tool, args=args):
                self.assertEqual(sc.run(tool, args), code)
        self.assertEqual(os.listdir(cache), ["setup.ok"])
        with open(sc.dp("marl_use_config_default.xml"), "rb") as f:
            setup_md5 = hashlib.md5(f.read()).hexdigest()
        self.assertEqual(sc.document("marl_use_output.gz").find("use").get("setupConfigMd5"),
                         setup_md5)
        # While the scanner is busy the reset fails and the cache stays.
        sc.control("busy")
        self.assertEqual(sc.run("fennfs", ["-reset"]), 1)
        self.assertEqual(os.listdir(cache), ["setup.ok"])


if __name__ == "__main__":
    unittest.main()

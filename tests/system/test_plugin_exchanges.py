"""The plug-in, the parameter set and the scanner-file downloads against the scripted
inventory server: a fresh agent plugging in and switching to Normal status, the re-plug after
an unknown-agent verdict, a parameter set of service 8 applied, catalog steps of service 26
(minor steps, a major change, nothing newer, a cut download), and direct and redirected files."""
import os
import socket
import stat
import time
import unittest

import kestrun_root
import test_inventory_server
from test_parameters import DONE, FAILED, DaemonRoot, FIXTURES, LIMIT, read

PARAMS = [line for line in read(os.path.join(FIXTURES, "params.txt")).splitlines()]
OK = [0, 0, 0, ""]
RESET_NEEDED = "executeInvalidCatalogProcessing - Reset cache needed because of:"
ALREADY_QUEUED = "executeInvalidCatalogProcessing - reset cache already enqueued"


def params_reply(**edits):
    """A service 8 reply holding the fixture set with some keys replaced."""
    lines = []
    for line in PARAMS:
        key = line.split("=", 1)[0]
        lines.append("%s=%s" % (key, edits[key]) if key in edits else line)
    return {"status": "200 OK", "lines": lines, "control": OK}


def catalog(version, hash_="0"):
    """A redirected catalog answer: the file is fetched from the download directory."""
    return {"status": "302 Found",
            "headers": [["FileVersion", version], ["FileHash", hash_],
                        ["Location", "http://127.0.0.1:{PORT}/files/Solaris/catalog_%s.zip"
                         % version]],
            "body": ""}


def direct(version, body):
    return {"status": "200 OK", "headers": [["FileVersion", version], ["FileHash", "0"]],
            "body": body, "control": OK}


def wait_for(condition, what, limit=LIMIT):
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError("timed out waiting for " + what)
        time.sleep(0.1)


class ServerRoot(DaemonRoot):
    script = {}

    def server_port(self):
        self.files = os.path.join(kestrun_root.tempfile.mkdtemp(prefix="kfil."))
        os.makedirs(os.path.join(self.files, "files", "Solaris"))
        for version in ("5.0", "5.1", "5.2", "5.3", "5.4", "5.5", "5.6", "6.0", "6.1"):
            with open(os.path.join(self.files, "files", "Solaris", "catalog_%s.zip" % version),
                      "wb") as f:
                f.write(b"PK catalog " + version.encode() + b"\x00\xff\r\n")
        script = dict(self.script)
        script["download_dir"] = self.files
        self.server = test_inventory_server.Server(script)
        self.addCleanup(self.server.close)
        self.addCleanup(kestrun_root.shutil.rmtree, self.files, True)
        return self.server.ports[0]

    def requests(self, service=None):
        try:
            records = self.server.records()
        except OSError:
            return []
        return [r for r in records if service is None or r["service"] == service]

    def header(self, record, name):
        for h in record["headers"]:
            if h[0] == name:
                return h[1]
        return None

    def cmds(self):
        return read(os.path.join(self.data, "cache", "cmds.properties"))

    def catalog_file(self, version):
        return os.path.join(self.scanner, "Solaris", "catalog_%s.zip" % version)


def verdict(code, message=""):
    return {"status": "200 OK", "control": [0, code, 0, message]}


class FreshAgent(ServerRoot):
    script = {"services": {
        "2": [verdict(0), verdict(-9, "bad catalog"), verdict(-11), verdict(-501), verdict(0)],
        "8": [verdict(-9, "bad catalog"),
              {"status": "200 OK", "body": "serviceTimeout=99\r\n# note\r\n", "control": OK}],
    }}

    def test_plugs_in_and_turns_to_normal_status(self):
        wait_for(lambda: self.requests("2"), "the plug-in")
        names = [p[0] for p in self.requests("2")[0]["request"]["properties"]]
        self.assertEqual(names, ["agentVersion", "osName", "securityLevel", "scanGroupName",
                                 "catalogMajorVersion", "catalogMinorVersion", "catalogHash",
                                 "forceDeniedPlugin", "userdata1", "userdata2", "userdata3",
                                 "dsdEnabled", "hostname"])
        values = dict(self.requests("2")[0]["request"]["properties"])
        self.assertEqual(values["osName"], "Solaris_x86")
        self.assertEqual(values["forceDeniedPlugin"], "false")
        self.assertEqual(values["catalogMajorVersion"], "0")
        self.assertEqual(values["hostname"], socket.gethostname())
        wait_for(lambda: "\nagentState=1\n" in self.properties(), "agentState=1")
        wait_for(lambda: "\ncommandQueueCacheStatStatus=2\n" in self.cmds(), "Normal status")
        text = self.cmds()
        self.assertIn("\nDownloadParameters.Active=1\n", text)
        self.assertIn("\nUploadData.Active=1\n", text)
        self.assertIn("\nPlugIn.Active=0\n", text)

        # -p by verdict: invalid catalog 39, refused 66. The first refusal queues Reset Cache
        # (it keeps no slot in cmds.properties: the trace tells), the later ones find it queued;
        # a successful plug-in removes it again.
        for code in (39, 66, 66):
            status, out = self.root.run("-p", timeout=LIMIT)
            self.assertEqual(status, code, out)
        self.assertEqual(self.trace().count(ALREADY_QUEUED), 2)
        status, out = self.root.run("-p", timeout=LIMIT)
        self.assertEqual(status, 0, out)
        self.assertIn(DONE, out)
        self.assertIn("\nagentState=1\n", self.properties())

        # An invalid-catalog verdict on the parameter set applies nothing and queues the reset
        # anew.
        status, out = self.root.run("-param", "/tmp", timeout=LIMIT)
        self.assertEqual(status, 0, out)
        self.assertIn("\nagentState=0\n", self.properties())
        self.assertIn("\nserviceTimeout=30\n", self.properties())
        self.assertEqual(self.trace().count(RESET_NEEDED), 4)
        self.assertEqual(self.trace().count(ALREADY_QUEUED), 2)

        # A reply whose lines break off before the control line is not applied.
        status, out = self.root.run("-param", "/tmp", timeout=LIMIT)
        self.assertEqual(status, 25, out)
        self.assertIn(FAILED, out)
        self.assertIn("\nserviceTimeout=30\n", self.properties())


class UnknownAgent(ServerRoot):
    script = {"services": {"2": [{"status": "200 OK", "control": OK}],
                           "8": [{"status": "200 OK", "control": [0, -1, 0, "unknown agent"]},
                                 params_reply()]}}

    def test_replugs_after_the_unknown_agent_verdict(self):
        wait_for(lambda: "\nagentState=1\n" in self.properties(), "the first plug-in")
        status, out = self.root.run("-param", "/tmp", timeout=LIMIT)
        self.assertEqual(status, 25, out)
        self.assertEqual(len(self.requests("8")), 1)
        self.assertIn("\nagentState=0\n", self.properties())
        # Plug In is queued again; the switch to PlugIn status gives it the status's start
        # offset of 60 s.
        wait_for(lambda: len(self.requests("2")) == 2, "the second plug-in", 90)
        wait_for(lambda: "\nagentState=1\n" in self.properties(), "plugged in again")
        self.assertEqual(len(self.requests("2")), 2)


class ParameterDownloads(ServerRoot):
    script = {"services": {
        "2": {"status": "200 OK", "control": OK},
        "8": [params_reply(),
              params_reply(hwScanConfigVersion="8"),
              params_reply(catalogMajorVersion="6", catalogMinorVersion="2",
                           hwScanConfigVersion="8")],
        "26/5": [catalog("5.0"), catalog("5.1"), catalog("5.2"), catalog("5.3", "33"),
                 {"reset": True},
                 catalog("5.4", "34"), catalog("5.5", "35"), catalog("5.6", "36"),
                 catalog("6.0", "60"), catalog("6.1", "61"), catalog("6.1", "61"),
                 catalog("5.1", "51")],
        "26/0": [direct("7.0", "<hw>\r\na\tb\r\n</hw>\r\n"),
                 {"status": "200 OK", "headers": [["FileVersion", "7.0"], ["FileHash", "0"]],
                  "lines": ["cut"], "control": [0, -802, 0, "refused"]}],
        "26/1": {"status": "200 OK", "headers": [["FileVersion", "7"], ["FileHash", "0"]],
                 "body": "<full/>\r\n", "control": OK},
        "26/2": {"status": "200 OK", "headers": [["FileVersion", "3.0"], ["FileHash", "0"]],
                 "lines": ["refused"], "control": [0, -802, 0, "refused"]},
    }}

    def param(self):
        status, out = self.root.run("-param", "/tmp", timeout=LIMIT + 30)
        self.assertEqual(status, 0, out)

    def catalog_requests(self):
        return [(self.header(r, "FileVersion"), self.header(r, "FileHash"))
                for r in self.requests("26")
                if dict(r["request"]["properties"]).get("fileType") == "5"]

    def stored(self):
        text = self.properties()
        return tuple(int(text.split("\n%s=" % key, 1)[1].split("\n", 1)[0])
                     for key in ("catalogMajorVersionSolaris", "catalogMinorVersionSolaris",
                                 "catalogHashSolaris"))

    def held_catalogs(self):
        return sorted(os.listdir(os.path.join(self.scanner, "Solaris")))

    def test_catalog_steps_and_scanner_files(self):
        wait_for(lambda: "\nagentState=1\n" in self.properties(), "the plug-in")
        # Nothing held, 5.6 announced: the server leads through 5.0 to 5.3, then the next
        # download is cut. The version reached is kept with its hash and its files.
        self.param()
        self.assertEqual(self.catalog_requests(),
                         [("0.0", "0"), ("5.0", "0"), ("5.1", "0"), ("5.2", "0"), ("5.3", "33")])
        self.assertEqual(self.stored(), (5, 3, 33))
        self.assertEqual(self.held_catalogs(), ["catalog_5.%d.zip" % m for m in range(4)])
        # Catalogs first, then the configuration files in their order; each request states
        # the platform and the type, never the local destination.
        sent = [r["request"]["properties"] for r in self.requests("26")]
        self.assertEqual([p for p in sent if p[0][0] != "osName"], [])
        self.assertEqual([dict(p)["fileType"] for p in sent], ["5"] * 5 + ["0", "1", "2"])
        self.assertEqual({dict(p)["osName"] for p in sent}, {"Solaris"})
        self.assertEqual({len(p) for p in sent}, {2})
        first_hw = self.requests("26")[5]
        self.assertEqual((self.header(first_hw, "FileVersion"), self.header(first_hw, "FileHash")),
                         ("0.0", "0"))
        for version in ("5.0", "5.3"):
            with open(self.catalog_file(version), "rb") as f:
                self.assertEqual(f.read(), b"PK catalog " + version.encode() + b"\x00\xff\r\n")
            self.assertEqual(stat.S_IMODE(os.stat(self.catalog_file(version)).st_mode), 0o644)
        # A direct file has LF-ended lines and mode 0644; a bare major is stored as M.0; a
        # refused answer stores nothing.
        hw = os.path.join(self.scanner, "marl_hw_config_7.0.xml")
        with open(hw, "rb") as f:
            self.assertEqual(f.read(), b"<hw>\na\tb\n</hw>\n")
        self.assertEqual(stat.S_IMODE(os.stat(hw).st_mode), 0o644)
        with open(os.path.join(self.scanner, "marl_fullhw_config_7.0.xml"), "rb") as f:
            self.assertEqual(f.read(), b"<full/>\n")
        text = self.properties()
        self.assertIn("\nhwScanConfigVersion=7\n", text)
        self.assertIn("\nfullHwScanConfigVersion=7\n", text)
        self.assertIn("\nswScanConfigVersion=0\n", text)
        self.assertEqual(sorted(n for n in os.listdir(self.scanner)
                                if os.path.isfile(os.path.join(self.scanner, n))),
                         ["marl_fullhw_config_7.0.xml", "marl_hw_config_7.0.xml"])

        # The same announcement again: the steps go on from 5.3; a refused answer for the held
        # hardware configuration leaves that file whole.
        self.param()
        self.assertEqual(self.catalog_requests()[5:], [("5.3", "33"), ("5.4", "34"), ("5.5", "35")])
        self.assertEqual(self.stored(), (5, 6, 36))
        self.assertEqual(self.held_catalogs(), ["catalog_5.%d.zip" % m for m in range(7)])
        with open(hw, "rb") as f:
            self.assertEqual(f.read(), b"<hw>\na\tb\n</hw>\n")
        self.assertIn("\nhwScanConfigVersion=7\n", self.properties())
        # The new local catalog is announced to the server by a plug-in 5 s later.
        wait_for(lambda: len(self.requests("2")) >= 2, "the plug-in after the catalog change")

        # A major change: from 5.6 the server gives 6.0 and 6.1, then nothing newer; the
        # catalogs of the old major go.
        self.param()
        self.assertEqual(self.catalog_requests()[8:], [("5.6", "36"), ("6.0", "60"), ("6.1", "61")])
        self.assertEqual(self.stored(), (6, 1, 61))
        self.assertEqual(self.held_catalogs(), ["catalog_6.0.zip", "catalog_6.1.zip"])

        # A server that answers with an older version ends the steps at once.
        self.param()
        self.assertEqual(self.catalog_requests()[11:], [("6.1", "61")])
        self.assertEqual(self.stored(), (6, 1, 61))
        self.assertFalse(os.path.exists(os.path.join(self.scanner, "download.part")))
        self.assertFalse(os.path.exists(os.path.join(self.scanner, "Solaris", "download.part")))


if __name__ == "__main__":
    unittest.main()

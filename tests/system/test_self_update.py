"""-selfupdate of a running daemon against the test server, which serves a stand-in installer
and signs it at request time with the build's test key: an offered update starts the installer
with the server's arguments, a refused one starts nothing, and the update-failed status bit
travels in the next request."""
import glob
import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import kestrun_root
from daemon_root import LIMIT, DaemonCase, wait_for

SERVER = os.path.join(kestrun_root.SOURCE_DIR, "tests", "peers", "inventory_server.py")
STARTING = "PLUMO112I The agent update will start in a few seconds."
CURRENT = "PLUMO111I The installed agent is in the most current version."
FAILED = "PLUMO011E - The command cannot be executed."


def signing_settings():
    """The build's test signing key and digest, (None, None) for a build with a release key."""
    keys = glob.glob(os.path.join(kestrun_root.BUILD_DIR, "signing", "test_signing_key_*.pem"))
    digest = "SHA256"
    with open(os.path.join(kestrun_root.BUILD_DIR, "CMakeCache.txt")) as f:
        for line in f:
            if line.startswith("KESTRUN_SIGNING_DIGEST:"):
                digest = line.split("=", 1)[1].strip()
    return (keys[0] if keys else None), digest


def offer(args, files, name, content):
    """A service-12 reply offering an agent."""
    body = "%s\r\n<files>\r\n%s</files>\r\n%s\r\n%s\r\n<response:0,0,0:>\r\n" % (
        args, "".join(f + "\r\n" for f in files), name, content)
    return {"status": "200 OK", "body": body}


NO_NEW_AGENT = {"status": "200 OK", "body": "<response:0,-5,0:>\r\n"}


class SelfUpdate(DaemonCase):
    def setUp(self):
        super().setUp()
        self.key, self.digest = signing_settings()
        if self.key is None:
            self.skipTest("built with a release signing key")
        self.files = tempfile.mkdtemp(prefix="ksu.")
        self.addCleanup(shutil.rmtree, self.files, True)
        self.marker = os.path.join(self.root.path, "installer.args")
        # The stand-in installer records its arguments, one a line, and its directory.
        installer = ('#!/bin/sh\n{ pwd; for a in "$@"; do echo "[$a]"; done; } > %s.part\n'
                     'mv %s.part %s\n' % (self.marker, self.marker, self.marker))
        for top in ("good", "bad"):
            os.makedirs(os.path.join(self.files, top))
            with open(os.path.join(self.files, top, "installagent"), "w") as f:
                f.write(installer)
        # A signature of other content.
        other = os.path.join(self.files, "other")
        with open(other, "w") as f:
            f.write("other content\n")
        subprocess.run(["openssl", "dgst", "-" + self.digest.lower(), "-sign", self.key, "-out",
                        os.path.join(self.files, "bad", "installagent.sign2"), other],
                       check=True, capture_output=True)
        self.temp = self.root.values["agent_temp_dir"]

    def serve(self, replies):
        """Starts the test server with `replies` to service 12 in turn and points the agent at
        it."""
        record = tempfile.mkdtemp(prefix="ksr.")
        self.addCleanup(shutil.rmtree, record, True)
        self.record = record
        script = os.path.join(record, "script.json")
        with open(script, "w") as f:
            json.dump({"services": {"12": replies}, "download_dir": self.files,
                       "signing_key": self.key, "signing_digest": self.digest}, f)
        proc = subprocess.Popen([sys.executable, SERVER, "--script", script, "--record-dir",
                                 record], stdout=subprocess.PIPE)
        self.addCleanup(proc.wait, LIMIT)
        self.addCleanup(proc.terminate)
        self.addCleanup(proc.stdout.close)
        port = proc.stdout.readline().split()[0].decode()
        self.root.write_ini({"port": port})

    def requests(self, service):
        with open(os.path.join(self.record, "requests.jsonl")) as f:
            entries = [json.loads(line) for line in f]
        return [e for e in entries if e["service"] == service]

    def self_update_requests(self):
        return [dict(r["request"]["properties"]) | {"agentStatus": r["request"]["agentStatus"]}
                for r in self.requests("12")]

    def gets(self):
        return [r["target"] for r in self.requests(None) if r["method"] == "GET"]

    def leftovers(self):
        return sorted(n for n in os.listdir(self.temp) if n.startswith("installagent"))

    def test_updates_run_only_a_verified_installer_with_the_servers_arguments(self):
        self.serve([
            offer("-silent", ["bad/installagent"], "readme.txt", "hello"),
            offer("-silent 'two words' \"q\"", ["good/installagent"], "readme.txt", "hello"),
            NO_NEW_AGENT,
        ])
        self.start()
        # A signature of other content: nothing is run and neither file stays.
        status, out = self.run_kestrun("-selfupdate")
        self.assertEqual((status, FAILED in out), (25, True), out)
        self.assertEqual(self.leftovers(), [])
        # An offered update with force: the installer, re-checked, runs detached in the
        # temporary directory with each argument as the server wrote it.
        status, out = self.run_kestrun("-selfupdate", "force")
        self.assertEqual((status, STARTING in out), (65, True), out)
        wait_for(lambda: os.path.exists(self.marker), "the installer's record")
        with open(self.marker) as f:
            self.assertEqual(f.read().split("\n"),
                             [self.temp, "[-silent]", "[two words]", "[q]", ""])
        installer = os.path.join(self.temp, "installagent")
        self.assertEqual(stat.S_IMODE(os.stat(installer).st_mode), 0o700)
        with open(os.path.join(self.temp, "readme.txt"), "rb") as f:
            self.assertEqual(f.read(), b"hello")
        self.assertEqual(self.leftovers(), ["installagent"])
        # No new agent: 64.
        status, out = self.run_kestrun("-selfupdate")
        self.assertEqual((status, CURRENT in out), (64, True), out)
        # The failed update's bit rides on the next request and is cleared by the started one;
        # only the forced run asks with forceUpdate.
        sent = self.self_update_requests()
        self.assertEqual([(r["agentStatus"], r.get("forceUpdate")) for r in sent], [
            ("agentStatus=0", None), ("agentStatus=4", "1"), ("agentStatus=0", None)])
        self.assertEqual([r["osName"] for r in sent], ["Solaris"] * 3)
        self.assertIn("bad/installagent.sign2", self.gets())
        self.stop_daemon()

    def test_a_reply_file_that_could_reach_the_installer_starts_nothing(self):
        # A name with a "/", the installer's own name (with nothing to download), and a name
        # that a download also takes.
        self.serve([
            offer("-silent", ["good/installagent"], "a/b", "x"),
            offer("-silent", [], "installagent", "#!/bin/sh\ntouch %s\n" % self.marker),
            offer("-silent", ["good/installagent"], "installagent", "x"),
        ])
        self.start()
        for _ in range(3):
            status, out = self.run_kestrun("-selfupdate")
            self.assertEqual(status, 25, out)
        time.sleep(0.5)
        self.assertFalse(os.path.exists(self.marker))
        self.assertEqual(self.leftovers(), [])
        self.assertFalse(os.path.exists(os.path.join(self.temp, "a")))
        self.assertEqual(self.gets(), [])
        self.stop_daemon()

    def stop_daemon(self):
        pid = self.daemon_pids()[0]
        status, out = self.run_kestrun("-e")
        self.assertEqual(status, 5, out)
        self.wait_end(pid)


if __name__ == "__main__":
    unittest.main()

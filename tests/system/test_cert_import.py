"""Client-certificate import as the command line and the daemon run it: -impcert hands the
password to the inner import on standard input only, each refused database leaves the agent's
keystore byte for byte as it was, a good one switches the running daemon to mutual
authentication; a key database dropped into keydb/private is imported by the polling, which
removes it afterwards, and the next exchange shows the client certificate."""
import hashlib
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

import kestrun_root
from daemon_root import LIMIT, DaemonCase, wait_for

SERVER = os.path.join(kestrun_root.SOURCE_DIR, "tests", "peers", "inventory_server.py")
AGENT_ID = "4611686018427387905"
WRONG = "Wr0ngSecretPw"


class CertificateImport(DaemonCase):
    @classmethod
    def setUpClass(cls):
        cls.pki = kestrun_root.make_pki()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.pki, ignore_errors=True)

    def setUp(self):
        super().setUp()
        # -impcert runs the inner import with the program of agent_base_dir.
        shutil.copy(kestrun_root.KESTRUN, os.path.join(self.root.path, "agent", "kestrun"))
        self.keydb = os.path.join(self.data, "keydb")
        os.makedirs(self.keydb)
        shutil.copy(os.path.join(self.pki, "ca.pem"), os.path.join(self.keydb, "cert.arm"))

    def configure(self, level, **more):
        values = {"security_level": str(level), "organization": "Test Org", "agentid": AGENT_ID}
        values.update(more)
        self.root.write_ini(values)

    def ini(self):
        with open(os.path.join(self.root.etc, "kestrun.ini")) as f:
            return dict(tuple(p.strip() for p in line.split("=", 1)) for line in f if "=" in line)

    def keystore(self):
        with open(os.path.join(self.keydb, "key.kdb"), "rb") as f:
            return hashlib.sha256(f.read()).hexdigest()

    def logs(self):
        text = ""
        for top, _, names in os.walk(self.root.values["halvard_common_dir"]):
            for name in names:
                with open(os.path.join(top, name), "rb") as f:
                    text += f.read().decode("latin-1")
        return text

    def staged(self, name):
        """A copy of a test key database in the root (the import deletes its input)."""
        path = os.path.join(self.root.path, name)
        shutil.copy(os.path.join(self.pki, name), path)
        return path

    def stop_daemon(self):
        pid = self.daemon_pids()[0]
        status, out = self.run_kestrun("-e")
        self.assertEqual(status, 5, out)
        self.wait_end(pid)

    def test_impcert_results_and_the_keystore_after_a_refused_import(self):
        self.configure(1)
        self.start()
        before = self.keystore()
        # (database, password, kestrun.ini changes, exit status)
        refused = [
            (None, "quabnix", {}, 34),                    # no such file
            ("client_other.kdb", WRONG, {}, 32),          # wrong password
            ("client_oldint.kdb", "quabnix", {}, 55),     # a CA of the chain has expired
            ("client_nokeys.kdb", "quabnix", {}, 35),     # no private certificate
            ("client_expired.kdb", "quabnix", {}, 33),    # outside its validity now
            ("client.kdb", "quabnix", {"organization": "Test Orgs"}, 31),
            ("client.kdb", "quabnix", {"agentid": "4611686018427387904"}, 30),
        ]
        for name, password, changes, code in refused:
            with self.subTest(name, code=code):
                self.configure(1, **changes)
                path = self.staged(name) if name else os.path.join(self.root.path, "none.kdb")
                status, out = self.run_kestrun("-impcert", path, password)
                self.assertEqual(status, code, out)
                self.assertEqual(self.keystore(), before)
                self.assertEqual(self.ini()["security_level"], "1")
        self.configure(1)
        path = self.staged("client.kdb")
        status, out = self.run_kestrun("-impcert", path, "quabnix")
        self.assertEqual(status, 0, out)
        self.assertFalse(os.path.exists(path))
        self.assertNotEqual(self.keystore(), before)
        self.assertEqual(self.ini()["security_level"], "2")
        # The same certificate again is not more recent.
        status, out = self.run_kestrun("-impcert", self.staged("client.kdb"), "quabnix")
        self.assertEqual(status, 37, out)
        self.stop_daemon()
        self.assertNotIn(WRONG, self.logs())

    def test_sslreload_with_plain_communication_changes_nothing(self):
        self.configure(0)
        self.start()
        with open(os.path.join(self.root.etc, "kestrun.ini"), "rb") as f:
            before = f.read()
        status, out = self.run_kestrun("-sslreload")
        self.assertEqual(status, 59, out)
        self.assertIn("PLUMO061W This option is not valid when plain communication is used.",
                      out)
        with open(os.path.join(self.root.etc, "kestrun.ini"), "rb") as f:
            self.assertEqual(f.read(), before)
        self.stop_daemon()

    def test_a_dropped_database_is_imported_and_used_for_the_next_exchange(self):
        record = tempfile.mkdtemp(prefix="ksr.")
        self.addCleanup(shutil.rmtree, record, True)
        script = os.path.join(record, "script.json")
        with open(script, "w") as f:
            json.dump({"services": {"12": {"status": "200 OK",
                                           "body": "<response:0,-5,0:>\r\n"}}}, f)
        proc = subprocess.Popen([sys.executable, SERVER, "--script", script, "--record-dir",
                                 record, "--cert", os.path.join(self.pki, "server.chain.pem"),
                                 "--key", os.path.join(self.pki, "server.key"), "--ca",
                                 os.path.join(self.pki, "ca.pem")], stdout=subprocess.PIPE)
        self.addCleanup(proc.wait, LIMIT)
        self.addCleanup(proc.terminate)
        self.addCleanup(proc.stdout.close)
        plain, secure, client = proc.stdout.readline().split()
        self.configure(2, server="127.0.0.1", port=plain.decode(), secure_port=secure.decode(),
                       client_auth_secure_port=client.decode())
        private = os.path.join(self.keydb, "private")
        os.makedirs(private)
        dropped = os.path.join(private, "agent.kdb")
        shutil.copy(os.path.join(self.pki, "client.kdb"), dropped)
        os.chmod(dropped, 0o600)
        # Others may write this one: it is never read.
        loose = os.path.join(private, "loose.kdb")
        shutil.copy(os.path.join(self.pki, "client.kdb"), loose)
        os.chmod(loose, 0o666)
        # Without a client certificate the daemon starts at level 1 and polls.
        self.start()
        wait_for(lambda: not os.path.exists(dropped), "the import of the dropped database")
        wait_for(lambda: self.ini()["security_level"] == "2", "level 2 in kestrun.ini")
        # kestrun.ini says 2 before the daemon's exchanges are switched over: the switch itself
        # is what the next exchange needs.
        wait_for(lambda: "The reload of configuration was ok!" in self.logs(),
                 "the switch to mutual authentication")
        self.assertTrue(os.path.exists(loose))
        status, out = self.run_kestrun("-selfupdate")
        self.assertEqual(status, 64, out)
        with open(os.path.join(record, "requests.jsonl")) as f:
            last = [json.loads(line) for line in f][-1]
        self.assertEqual(last["service"], "12")
        self.assertEqual((last["tls"]["client_subject"] or {}).get("commonName"), AGENT_ID)
        self.stop_daemon()


if __name__ == "__main__":
    unittest.main()

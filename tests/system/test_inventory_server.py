"""The scripted inventory server of tests/peers, driven over raw sockets: scripted replies per
service in turn, the record of every request, served downloads, reset connections, and its
TLS ports with server and client authentication."""
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest

SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "peers",
                      "inventory_server.py")
BOUNDARY = "-" * 27 + "7d732c1530bd4"
COMMON = "1700000000000\r\nacme\r\nagent-1\r\nguid\r\n0\r\n"


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True)


def make_certificates(top):
    """A test CA, a server certificate for 127.0.0.1 and two client certificates."""
    def path(name):
        return os.path.join(top, name)
    openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
            "/O=Test CA/CN=Test CA", "-keyout", path("ca.key"), "-out", path("ca.pem"))
    ext = path("ext.cnf")
    with open(ext, "w") as f:
        f.write("subjectAltName=IP:127.0.0.1\n")
    for name, subject in (("server", "/O=acme/CN=127.0.0.1"), ("client", "/O=acme/CN=agent-1"),
                          ("stranger", "/O=other/CN=agent-1"), ("twin", "/O=acme/CN=agent-2")):
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", subject, "-keyout",
                path(name + ".key"), "-out", path(name + ".csr"))
        openssl("x509", "-req", "-in", path(name + ".csr"), "-CA", path("ca.pem"), "-CAkey",
                path("ca.key"), "-CAcreateserial", "-days", "2", "-extfile", ext, "-out",
                path(name + ".pem"))


class Server:
    def __init__(self, script, tls_dir=None):
        self.dir = tempfile.mkdtemp(prefix="kinv.")
        with open(os.path.join(self.dir, "script.json"), "w") as f:
            json.dump(script, f)
        args = [sys.executable, SERVER, "--script", os.path.join(self.dir, "script.json"),
                "--record-dir", self.dir]
        if tls_dir:
            args += ["--cert", os.path.join(tls_dir, "server.pem"), "--key",
                     os.path.join(tls_dir, "server.key"), "--ca", os.path.join(tls_dir, "ca.pem")]
        self.proc = subprocess.Popen(args, stdout=subprocess.PIPE)
        self.ports = [int(p) for p in self.proc.stdout.readline().split()]

    def close(self):
        self.proc.terminate()
        self.proc.wait(10)
        self.proc.stdout.close()
        shutil.rmtree(self.dir)

    def records(self):
        with open(os.path.join(self.dir, "requests.jsonl")) as f:
            return [json.loads(line) for line in f]


def exchange(port, request, wrap=None):
    """Sends a request and reads the answer until the server closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        sock = wrap(raw) if wrap else raw
        try:
            sock.sendall(request)
            answer = b""
            while True:
                data = sock.recv(65536)
                if not data:
                    return answer
                answer += data
        finally:
            sock.close()


def post(service, body, extra=b""):
    return (b"POST /path HTTP/1.0\r\nHost: 127.0.0.1\r\nService: " + service + b"\r\n" + extra
            + b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)


class InventoryServer(unittest.TestCase):
    def test_replies_per_service_are_answered_in_turn_and_built_from_lines(self):
        script = {"services": {
            "1": [{"raw": "HTTP/1.0 200\r\n\r\n"}, {"control": [0, 6, 1700000000123, "time"]}],
            "8": {"lines": ["a=b|c", "", None], "control": [0, 0, 0, ""]},
            "26/3": {"headers": [["FileVersion", "12"], ["FileHash", "9"]], "body": "x\r\n"},
            "26": {"status": "302 Found", "headers": [["Location", "http://127.0.0.1:{PORT}/d/n.zip"]]},
        }}
        server = Server(script)
        try:
            port = server.ports[0]
            body = COMMON.encode() + b"<request:ok>\r\n"
            cases = [
                (b"1", body, b"HTTP/1.0 200\r\n\r\n"),
                (b"1", body, b"HTTP/1.0 200 OK\r\n\r\n<response:0,6,1700000000123:time>\r\n"),
                (b"1", body, b"HTTP/1.0 200 OK\r\n\r\n<response:0,6,1700000000123:time>\r\n"),
                (b"8", body, b"HTTP/1.0 200 OK\r\n\r\na=b&vbar;c\r\n&es;\r\n&nil;\r\n"
                             b"<response:0,0,0:>\r\n"),
                (b"26", COMMON.encode() + b"osName=Solaris\r\nfileType=3\r\n<request:ok>\r\n",
                 b"HTTP/1.0 200 OK\r\nFileVersion: 12\r\nFileHash: 9\r\n\r\nx\r\n"),
                (b"26", COMMON.encode() + b"osName=Solaris\r\nfileType=4\r\n<request:ok>\r\n",
                 b"HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:%d/d/n.zip\r\n\r\n" % port),
            ]
            for service, request_body, answer in cases:
                with self.subTest(service=service, answer=answer):
                    self.assertEqual(exchange(port, post(service, request_body)), answer)
            record = server.records()[4]
            self.assertEqual(record["service"], "26")
            self.assertEqual(record["request"]["agentId"], "agent-1")
            self.assertEqual(record["request"]["properties"], [["osName", "Solaris"], ["fileType", "3"]])
            self.assertTrue(record["request"]["ok"])
        finally:
            server.close()

    def test_record_keeps_the_head_and_splits_multipart_on_raw_boundary_lines(self):
        server = Server({})
        try:
            text = COMMON + "&lt;x&gt;\r\n<request:ok>\r\n"
            body = (BOUNDARY + "\r\nContent-Type: text/plain\r\n\r\n" + text + "\r\n" + BOUNDARY
                    + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.gz\"\r\n"
                    "Content-Type: application/octet-stream\r\n\r\n\x00\r\n\xff" + "\r\n" + BOUNDARY
                    + "--\r\n").encode("latin-1")
            ctype = ("Content-Type: multipart/mixed; boundary=" + BOUNDARY + "\r\n").encode()
            request = post(b"25", body, ctype)
            self.assertEqual(exchange(server.ports[0], request),
                             b"HTTP/1.0 200 OK\r\n\r\n<response:0,0,0:>\r\n")
            record = server.records()[0]
            self.assertIsNone(record["tls"])
            self.assertEqual(record["head"].encode("latin-1"), request[:request.index(b"\r\n\r\n") + 4])
            self.assertEqual([h[0] for h in record["headers"]],
                             ["Host", "Service", "Content-Type", "Content-Length"])
            parts = record["parts"]
            self.assertEqual(len(parts), 2)
            self.assertEqual(parts[0]["text"], text)
            self.assertEqual(parts[0]["request"]["lines"], ["<x>"])
            self.assertEqual(parts[1]["headers"][0],
                             ["Content-Disposition", "form-data; name=\"f\"; filename=\"a.gz\""])
            self.assertEqual(parts[1]["text"], "\x00\r\n\xff")
            with open(os.path.join(server.dir, "0.body"), "rb") as f:
                self.assertEqual(f.read(), body)
        finally:
            server.close()

    def test_downloads_and_reset(self):
        downloads = tempfile.mkdtemp(prefix="kdl.")
        os.mkdir(os.path.join(downloads, "d"))
        with open(os.path.join(downloads, "d", "n.zip"), "wb") as f:
            f.write(b"PK\x03\x04\r\n")
        server = Server({"download_dir": downloads, "paths": {"/gone": {"reset": True}}})
        try:
            port = server.ports[0]
            get = b"GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n"
            cases = [
                (b"/d/n.zip", b"HTTP/1.0 200 OK\r\n\r\nPK\x03\x04\r\n"),
                (b"d/n.zip", b"HTTP/1.0 200 OK\r\n\r\nPK\x03\x04\r\n"),   # a bare name
                (b"http://127.0.0.1:%d/d/n.zip" % port, b"HTTP/1.0 200 OK\r\n\r\nPK\x03\x04\r\n"),
                (b"/../d/n.zip", b"HTTP/1.0 200 OK\r\n\r\n<response:0,0,0:>\r\n"),
                (b"/d/other", b"HTTP/1.0 200 OK\r\n\r\n<response:0,0,0:>\r\n"),
            ]
            for path, answer in cases:
                with self.subTest(path=path):
                    self.assertEqual(exchange(port, get % path), answer)
            with self.assertRaises(ConnectionResetError):
                exchange(port, get % b"/gone")
        finally:
            server.close()
            shutil.rmtree(downloads)

    def test_tls_ports_end_with_close_notify_and_check_the_client_certificate(self):
        certs = tempfile.mkdtemp(prefix="kcert.")
        try:
            make_certificates(certs)
        except (OSError, subprocess.CalledProcessError):
            shutil.rmtree(certs)
            self.skipTest("the openssl command line is not usable")
        server = Server({"client_auth": {"organization": "acme", "agent_id": "agent-1"},
                         "services": {"2": {"body": "cut", "ragged_eof": True},
                                      "26": {"status": "302 Found", "headers": [
                                          ["Location", "https://127.0.0.1:{SECURE_PORT}/d"]]}}},
                        certs)
        try:
            _, secure, client_auth = server.ports

            def wrapper(client):
                context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
                context.load_verify_locations(os.path.join(certs, "ca.pem"))
                if client:
                    context.load_cert_chain(os.path.join(certs, client + ".pem"),
                                            os.path.join(certs, client + ".key"))
                # A missing close_notify raises instead of reading as the end of data.
                return lambda raw: context.wrap_socket(raw, server_hostname="127.0.0.1",
                                                       suppress_ragged_eofs=False)

            request = post(b"1", COMMON.encode() + b"<request:ok>\r\n")
            cases = [
                (secure, None, b"<response:0,0,0:>\r\n"),
                (client_auth, "client", b"<response:0,0,0:>\r\n"),
                (client_auth, "stranger", b"<response:0,-602,0:organization differs>\r\n"),
                (client_auth, "twin", b"<response:0,-603,0:agent id differs>\r\n"),
            ]
            for port, client, body in cases:
                with self.subTest(client=client):
                    self.assertEqual(exchange(port, request, wrapper(client)),
                                     b"HTTP/1.0 200 OK\r\n\r\n" + body)
            with self.assertRaises((ssl.SSLError, ConnectionError)):
                exchange(client_auth, request, wrapper(None))
            with self.assertRaises(ssl.SSLEOFError):
                exchange(secure, post(b"2", b"<request:ok>\r\n"), wrapper(None))
            self.assertEqual(exchange(client_auth, post(b"26", b"<request:ok>\r\n"), wrapper("client")),
                             b"HTTP/1.0 302 Found\r\nLocation: https://127.0.0.1:%d/d\r\n\r\n" % secure)
            records = server.records()
            self.assertEqual(len(records), 6)
            self.assertEqual([r["tls"]["client_subject"] for r in records[:4]],
                             [None, {"organizationName": "acme", "commonName": "agent-1"},
                              {"organizationName": "other", "commonName": "agent-1"},
                              {"organizationName": "acme", "commonName": "agent-2"}])
        finally:
            server.close()
            shutil.rmtree(certs)


if __name__ == "__main__":
    unittest.main()

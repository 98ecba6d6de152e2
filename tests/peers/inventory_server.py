#!/usr/bin/env python3
"""Scripted inventory server for tests: HTTP/1.0 over raw sockets, written from the protocol.

Every request is read byte for byte (request line, headers in their order and case, a body of
exactly Content-Length bytes) and recorded before it is answered: one JSON line per request in
the record file, and the raw head and body as <n>.head and <n>.body in the record directory.
A plain body is recorded as its decoded lines and as the request it holds (the common lines,
the name=value property lines, whether it ends with "<request:ok>"); a multipart body as its
parts, split on the raw boundary lines, the first part's text also as such a request.
A request that came over TLS is recorded with the TLS version and the client certificate's
subject ("tls"; null in clear).
A CONNECT request is answered as a proxy would and then tunnelled to its target.

Script (JSON): {"services": {"<Service header>": reply}, "paths": {"<request path>": reply},
"connect": reply, "default": reply, "download_dir": dir, "client_auth": {"organization": O,
"agent_id": A}}. A reply may also be a list of replies, answered in turn (the last one again
for every later request). Service 26 is looked up as "26/<fileType>" before "26". A GET whose
path is not scripted is answered from download_dir when it names a file there (200 with the raw
content), else with the default reply. With "signing_key" (a PEM private key) and
"signing_digest" (SHA256 or SHA1), a GET of "<name>.sign2" that is no file there, for a <name>
that is, is answered with the signature of <name> made then by that key.

A reply is {"raw": text} (sent as it is) or {"status": "200 OK", "headers": [[name, value]...],
"body": text, "lines": [text...], "control": [A, B, C, msg], "file": path}: the body is "body",
then each of "lines" escape-encoded and CRLF-ended, then the control line "<response:A,B,C:msg>"
with its CRLF, or the content of "file" instead of all three. Texts are Latin-1; "{PORT}",
"{SECURE_PORT}" and "{CLIENT_AUTH_PORT}" stand for this server's ports. {"close": true}
closes without an answer, {"reset": true} resets the connection, {"silent": true} keeps it
open without an answer until the client closes. Any reply may hold "delay": seconds waited
before it is sent, and "cut": n to send only the first n bytes of it and then reset the
connection.

TLS: with --cert and --key the server also listens on a secure port (server authentication)
and, with --ca, on a client-authentication port that requires a client certificate issued by
that CA. There a certificate whose organisation or common name (the agent id) differs from
"client_auth" is answered "<response:0,-602,0:...>" or "<response:0,-603,0:...>". A TLS
connection is ended with close_notify before it is closed, unless the reply holds
"ragged_eof": true (the client then sees a TLS read error at the end of the body).

Usage: inventory_server.py --script S --record-dir D [--host 127.0.0.1] [--cert C --key K
[--ca A]]; once the server listens it prints one line on standard output: the plain port, then
the secure and the client-authentication ports when they are open.
"""
import argparse
import hashlib
import json
import os
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import threading
import time

BOUNDARY = b"-" * 27 + b"7d732c1530bd4"
ENTITIES = {"lf": "\n", "cr": "\r", "amp": "&", "lt": "<", "gt": ">", "vbar": "|"}
MAX_KEPT_BODY = 16 << 20  # larger bodies are only counted and hashed
COMMON_LINES = ("timestamp", "customer", "agentId", "serverGUID", "agentStatus")
END_OF_REQUEST = "<request:ok>"


def decode_line(text):
    """Removes the protocol's entity escapes from one line."""
    if text == "&nil;":
        return None
    if text == "&es;":
        return ""
    out, i = [], 0
    while i < len(text):
        if text[i] == "&":
            end = text.find(";", i)
            name = text[i + 1:end] if end > 0 else None
            if name in ENTITIES:
                out.append(ENTITIES[name])
                i = end + 1
                continue
        out.append(text[i])
        i += 1
    return "".join(out)


def encode_line(text):
    """Puts the protocol's entity escapes into one line."""
    if text is None:
        return "&nil;"
    if text == "":
        return "&es;"
    for raw, name in (("&", "amp"), ("\n", "lf"), ("\r", "cr"), ("<", "lt"), (">", "gt"),
                      ("|", "vbar")):
        text = text.replace(raw, "&%s;" % name)
    return text


def parse_request(lines):
    """The common lines, the property lines and the end-of-request line of a request body."""
    if lines is None:
        return None
    request = dict(zip(COMMON_LINES, lines))
    rest = lines[len(COMMON_LINES):]
    request["ok"] = bool(rest) and rest[-1] == END_OF_REQUEST
    if request["ok"]:
        rest = rest[:-1]
    request["lines"] = rest
    request["properties"] = [l.split("=", 1) for l in rest if l is not None and "=" in l]
    return request


def body_lines(content):
    """The decoded CRLF lines of a text, or None when it does not end with CRLF."""
    text = content.decode("latin-1")
    if not text.endswith("\r\n"):
        return None
    return [decode_line(l) for l in text.split("\r\n")[:-1]]


def split_multipart(body):
    """Splits a body framed by raw boundary lines (not "--" + boundary)."""
    first = BOUNDARY + b"\r\n"
    last = b"\r\n" + BOUNDARY + b"--\r\n"
    if not body.startswith(first) or not body.endswith(last):
        return None
    parts = []
    for chunk in body[len(first):-len(last)].split(b"\r\n" + BOUNDARY + b"\r\n"):
        head, sep, content = chunk.partition(b"\r\n\r\n")
        headers = [line.split(b": ", 1) for line in head.split(b"\r\n") if sep]
        parts.append({
            "headers": [[h[0].decode("latin-1"), h[1].decode("latin-1") if len(h) > 1 else ""]
                        for h in headers],
            "size": len(content),
            "sha256": hashlib.sha256(content).hexdigest(),
            "text": content.decode("latin-1") if len(content) <= 4096 else None,
        })
    if parts and parts[0]["text"] is not None:
        parts[0]["request"] = parse_request(body_lines(parts[0]["text"].encode("latin-1")))
    return parts


class Server:
    def __init__(self, script, record_dir, host, cert=None, key=None, ca=None):
        self.script = script
        self.record_dir = record_dir
        self.lock = threading.Lock()
        self.count = 0
        self.turns = {}
        self.listeners = [(self.listen(host), None)]
        self.port = self.listeners[0][0].getsockname()[1]
        if cert and key:
            server_auth = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            server_auth.load_cert_chain(cert, key)
            self.listeners.append((self.listen(host), server_auth))
            if ca:
                client_auth = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
                client_auth.load_cert_chain(cert, key)
                client_auth.load_verify_locations(ca)
                client_auth.verify_mode = ssl.CERT_REQUIRED
                self.listeners.append((self.listen(host), client_auth))
        self.ports = [l.getsockname()[1] for l, _ in self.listeners]

    @staticmethod
    def listen(host):
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        sock = socket.socket(family, socket.SOCK_STREAM)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        sock.bind((host, 0))
        sock.listen(64)
        return sock

    def serve(self):
        for sock, context in self.listeners[1:]:
            threading.Thread(target=self.accept_loop, args=(sock, context), daemon=True).start()
        self.accept_loop(*self.listeners[0])

    def accept_loop(self, sock, context):
        while True:
            conn, _ = sock.accept()
            threading.Thread(target=self.handle, args=(conn, context), daemon=True).start()

    def text(self, value):
        for name, port in zip(("{PORT}", "{SECURE_PORT}", "{CLIENT_AUTH_PORT}"), self.ports):
            value = value.replace(name, str(port))
        return value.encode("latin-1")

    def read_head(self, conn, pending):
        while b"\r\n\r\n" not in pending:
            data = conn.recv(65536)
            if not data:
                return None, pending
            pending += data
        end = pending.index(b"\r\n\r\n") + 4
        return pending[:end], pending[end:]

    @staticmethod
    def tls_of(conn):
        """How a request came: None in clear, else the TLS version and the client's subject."""
        if not isinstance(conn, ssl.SSLSocket):
            return None
        cert = conn.getpeercert() or {}
        subject = dict(item for rdn in cert.get("subject", ()) for item in rdn)
        return {"version": conn.version(), "client_subject": subject or None}

    def record(self, head, body, size=None, sha256=None, tls=None):
        lines = head[:-4].decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        headers = [list(line.split(": ", 1)) if ": " in line else [line, None]
                   for line in lines[1:]]
        entry = {
            "method": parts[0], "target": parts[1] if len(parts) > 1 else "",
            "version": parts[2] if len(parts) > 2 else "", "headers": headers,
            "head": head.decode("latin-1"), "tls": tls,
            "body_size": len(body) if size is None else size,
            "body_sha256": hashlib.sha256(body).hexdigest() if sha256 is None else sha256,
        }
        found = dict((h[0].lower(), h[1]) for h in headers)
        entry["service"] = found.get("service")
        ctype = found.get("content-type") or ""
        if ctype.startswith("multipart/mixed"):
            entry["parts"] = split_multipart(body)
            if entry["parts"]:
                entry["request"] = entry["parts"][0].get("request")
        elif body and len(body) <= MAX_KEPT_BODY:
            entry["lines"] = body_lines(body)
            entry["request"] = parse_request(entry["lines"])
        with self.lock:
            n = self.count
            self.count += 1
            with open(os.path.join(self.record_dir, "%d.head" % n), "wb") as f:
                f.write(head)
            with open(os.path.join(self.record_dir, "%d.body" % n), "wb") as f:
                f.write(body[:MAX_KEPT_BODY])
            with open(os.path.join(self.record_dir, "requests.jsonl"), "a") as f:
                f.write(json.dumps(entry) + "\n")
        return entry, found

    def turn(self, key, reply):
        """The reply for this request: a list of replies is answered in turn."""
        if not isinstance(reply, list):
            return reply
        with self.lock:
            n = self.turns.get(key, 0)
            self.turns[key] = n + 1
        return reply[min(n, len(reply) - 1)]

    def download(self, path):
        """A reply with the file that a GET path names in the download directory, or None."""
        top = self.script.get("download_dir")
        if not top:
            return None
        name = os.path.normpath(path.lstrip("/"))
        full = os.path.join(top, name)
        if name.startswith("..") or os.path.isabs(name):
            return None
        key = self.script.get("signing_key")
        signed = full[:-len(".sign2")]
        if key and full.endswith(".sign2") and not os.path.isfile(full) and os.path.isfile(signed):
            digest = "-" + self.script.get("signing_digest", "SHA256").lower()
            fd, out = tempfile.mkstemp(suffix=".sign2", dir=self.record_dir)
            os.close(fd)
            subprocess.run(["openssl", "dgst", digest, "-sign", key, "-out", out, signed],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            return {"status": "200 OK", "file": out}
        if not os.path.isfile(full):
            return None
        return {"status": "200 OK", "file": full}

    def reply_for(self, entry, found):
        if entry["method"] == "CONNECT":
            return self.turn("connect", self.script.get(
                "connect", {"raw": "HTTP/1.0 200 Connection established\r\n\r\n"}))
        path = entry["target"]
        if path.startswith("http://"):
            path = "/" + path.split("/", 3)[3] if path.count("/") >= 3 else "/"
        if path in self.script.get("paths", {}):
            return self.turn("path " + path, self.script["paths"][path])
        services = self.script.get("services", {})
        keys = [found.get("service")]
        properties = dict((p[0], p[1]) for p in (entry.get("request") or {}).get("properties", []))
        if keys[0] == "26" and "fileType" in properties:
            keys.insert(0, "26/" + properties["fileType"])
        for key in keys:
            if key is not None and key in services:
                return self.turn("service " + key, services[key])
        if entry["method"] == "GET":
            served = self.download(path)
            if served:
                return served
        return self.turn("default", self.script.get(
            "default", {"status": "200 OK", "body": "<response:0,0,0:>\r\n"}))

    def body_of(self, reply):
        body = self.text(reply.get("body", ""))
        for line in reply.get("lines", []):
            body += self.text(encode_line(line)) + b"\r\n"
        if "control" in reply:
            body += self.text("<response:%s,%s,%s:%s>\r\n" % tuple(reply["control"]))
        return body

    def client_auth_reply(self, conn):
        """The verdict for a client certificate that names another organisation or agent."""
        expected = self.script.get("client_auth")
        tls = self.tls_of(conn)
        subject = tls and tls["client_subject"]
        if not expected or not subject:
            return None
        if "organization" in expected and subject.get("organizationName") != expected["organization"]:
            return {"status": "200 OK", "control": [0, -602, 0, "organization differs"]}
        if "agent_id" in expected and subject.get("commonName") != expected["agent_id"]:
            return {"status": "200 OK", "control": [0, -603, 0, "agent id differs"]}
        return None

    def send_reply(self, conn, reply):
        if reply.get("delay"):
            time.sleep(float(reply["delay"]))
        if "cut" in reply:
            self.send_cut(conn, reply)
            return
        if reply.get("close"):
            return
        if reply.get("reset"):
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return
        if reply.get("silent"):
            while conn.recv(65536):
                pass
            return
        if "raw" in reply:
            conn.sendall(self.text(reply["raw"]))
            return
        head = b"HTTP/1.0 " + self.text(reply.get("status", "200 OK")) + b"\r\n"
        for name, value in reply.get("headers", []):
            head += self.text(name) + b": " + self.text(value) + b"\r\n"
        conn.sendall(head + b"\r\n")
        if "file" in reply:
            with open(reply["file"], "rb") as f:
                conn.sendfile(f)
        else:
            conn.sendall(self.body_of(reply))

    def send_cut(self, conn, reply):
        """Sends the first "cut" bytes of the answer, then resets the connection."""
        whole = dict(reply)
        del whole["cut"]
        whole.pop("delay", None)
        if "raw" in whole:
            data = self.text(whole["raw"])
        else:
            data = b"HTTP/1.0 " + self.text(whole.get("status", "200 OK")) + b"\r\n"
            for name, value in whole.get("headers", []):
                data += self.text(name) + b": " + self.text(value) + b"\r\n"
            data += b"\r\n"
            if "file" in whole:
                with open(whole["file"], "rb") as f:
                    data += f.read()
            else:
                data += self.body_of(whole)
        conn.sendall(data[:int(reply["cut"])])
        conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))

    @staticmethod
    def accepted(reply):
        """Whether a CONNECT answer opens the tunnel (a status from 200 to 299)."""
        if "raw" in reply:
            status = reply["raw"].split(" ", 2)
            return len(status) > 1 and status[1].startswith("2")
        return reply.get("status", "200").startswith("2") and not reply.get("close")

    def tunnel(self, conn, pending, target):
        host, _, port = target.rpartition(":")
        upstream = socket.create_connection((host.strip("[]"), int(port)))
        if pending:
            upstream.sendall(pending)

        def pump(src, dst):
            try:
                while True:
                    data = src.recv(65536)
                    if not data:
                        break
                    dst.sendall(data)
            except OSError:
                pass
            try:
                dst.shutdown(socket.SHUT_WR)
            except OSError:
                pass

        t = threading.Thread(target=pump, args=(upstream, conn), daemon=True)
        t.start()
        pump(conn, upstream)
        t.join()
        upstream.close()

    def handle(self, conn, context):
        try:
            if context is not None:
                # TLS records go out whole: no waiting for the client's delayed acknowledgement.
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                conn = context.wrap_socket(conn, server_side=True)
            head, pending = self.read_head(conn, b"")
            if head is None:
                return
            length = 0
            for line in head.split(b"\r\n")[1:]:
                name, _, value = line.partition(b":")
                if name.strip().lower() == b"content-length":
                    length = int(value.strip())
            body, rest = pending[:length], pending[length:]
            if length <= MAX_KEPT_BODY:
                kept = bytearray(body)
                while len(kept) < length:
                    data = conn.recv(min(65536, length - len(kept)))
                    if not data:
                        break
                    kept += data
                entry, found = self.record(head, bytes(kept), tls=self.tls_of(conn))
            else:
                # Large uploads are hashed as they arrive; the record keeps their size and hash.
                h = hashlib.sha256(body)
                have = len(body)
                buf = bytearray(1 << 20)
                view = memoryview(buf)
                while have < length:
                    n = conn.recv_into(view, min(len(buf), length - have))
                    if n == 0:
                        break
                    h.update(view[:n])
                    have += n
                entry, found = self.record(head, b"", have, h.hexdigest(), self.tls_of(conn))
            reply = self.client_auth_reply(conn) or self.reply_for(entry, found)
            self.send_reply(conn, reply)
            if entry["method"] == "CONNECT" and self.accepted(reply):
                self.tunnel(conn, rest, entry["target"])
            if isinstance(conn, ssl.SSLSocket) and not reply.get("reset") \
                    and not reply.get("ragged_eof"):
                conn = conn.unwrap()  # close_notify: the client reads a clean end of data
        except (OSError, ValueError):
            pass
        finally:
            conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--record-dir", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--ca")
    args = parser.parse_args()
    with open(args.script) as f:
        script = json.load(f)
    server = Server(script, args.record_dir, args.host, args.cert, args.key, args.ca)
    sys.stdout.write(" ".join(str(p) for p in server.ports) + "\n")
    sys.stdout.flush()
    server.serve()


if __name__ == "__main__":
    main()

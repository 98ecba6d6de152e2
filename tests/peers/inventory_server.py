#!/usr/bin/env python3
"""Scripted inventory server for tests: HTTP/1.0 over raw sockets, written from the protocol.

Every request is read byte for byte (request line, headers in their order and case, a body of
exactly Content-Length bytes) and recorded before it is answered: one JSON line per request in
the record file, and the raw head and body as <n>.head and <n>.body in the record directory.
A CONNECT request is answered as a proxy would and then tunnelled to its target.

Script (JSON): {"services": {"<Service header>": reply}, "paths": {"<request path>": reply},
"connect": reply, "default": reply}. A reply is {"raw": text} (sent as it is) or
{"status": "200 OK", "headers": [[name, value]...], "body": text, "file": path}; texts are
Latin-1, "{PORT}" stands for this server's port. {"close": true} closes without an answer,
{"silent": true} keeps the connection open without an answer until the client closes.

Usage: inventory_server.py --script S --record-dir D [--host 127.0.0.1]; the port is printed
on standard output once the server listens.
"""
import argparse
import hashlib
import json
import os
import socket
import sys
import threading

BOUNDARY = b"-" * 27 + b"7d732c1530bd4"
ENTITIES = {"lf": "\n", "cr": "\r", "amp": "&", "lt": "<", "gt": ">", "vbar": "|"}
MAX_KEPT_BODY = 1 << 20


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
    return parts


class Server:
    def __init__(self, script, record_dir, host):
        self.script = script
        self.record_dir = record_dir
        self.lock = threading.Lock()
        self.count = 0
        family = socket.AF_INET6 if ":" in host else socket.AF_INET
        self.sock = socket.socket(family, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, 0))
        self.sock.listen(64)
        self.port = self.sock.getsockname()[1]

    def serve(self):
        while True:
            conn, _ = self.sock.accept()
            threading.Thread(target=self.handle, args=(conn,), daemon=True).start()

    def text(self, value):
        return value.replace("{PORT}", str(self.port)).encode("latin-1")

    def read_head(self, conn, pending):
        while b"\r\n\r\n" not in pending:
            data = conn.recv(65536)
            if not data:
                return None, pending
            pending += data
        end = pending.index(b"\r\n\r\n") + 4
        return pending[:end], pending[end:]

    def record(self, head, body, size=None, sha256=None):
        lines = head[:-4].decode("latin-1").split("\r\n")
        parts = lines[0].split(" ")
        headers = [list(line.split(": ", 1)) if ": " in line else [line, None]
                   for line in lines[1:]]
        entry = {
            "method": parts[0], "target": parts[1] if len(parts) > 1 else "",
            "version": parts[2] if len(parts) > 2 else "", "headers": headers,
            "head": head.decode("latin-1"),
            "body_size": len(body) if size is None else size,
            "body_sha256": hashlib.sha256(body).hexdigest() if sha256 is None else sha256,
        }
        found = dict((h[0].lower(), h[1]) for h in headers)
        entry["service"] = found.get("service")
        ctype = found.get("content-type") or ""
        if ctype.startswith("multipart/mixed"):
            entry["parts"] = split_multipart(body)
        elif body and len(body) <= MAX_KEPT_BODY:
            text = body.decode("latin-1")
            entry["lines"] = [decode_line(l) for l in text.split("\r\n")[:-1]] \
                if text.endswith("\r\n") else None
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

    def reply_for(self, entry, found):
        if entry["method"] == "CONNECT":
            return self.script.get("connect", {"raw": "HTTP/1.0 200 Connection established\r\n\r\n"})
        path = entry["target"]
        if path.startswith("http://"):
            path = "/" + path.split("/", 3)[3] if path.count("/") >= 3 else "/"
        service = found.get("service")
        if path in self.script.get("paths", {}):
            return self.script["paths"][path]
        if service is not None and service in self.script.get("services", {}):
            return self.script["services"][service]
        return self.script.get("default", {"status": "200 OK", "body": "<response:0,0,0:>\r\n"})

    def send_reply(self, conn, reply):
        if reply.get("close"):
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
            conn.sendall(self.text(reply.get("body", "")))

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

    def handle(self, conn):
        try:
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
                while len(body) < length:
                    data = conn.recv(min(65536, length - len(body)))
                    if not data:
                        break
                    body += data
                entry, found = self.record(head, body)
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
                entry, found = self.record(head, b"", have, h.hexdigest())
            reply = self.reply_for(entry, found)
            self.send_reply(conn, reply)
            if entry["method"] == "CONNECT" and self.accepted(reply):
                self.tunnel(conn, rest, entry["target"])
        except OSError:
            pass
        finally:
            conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--script", required=True)
    parser.add_argument("--record-dir", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    args = parser.parse_args()
    with open(args.script) as f:
        script = json.load(f)
    server = Server(script, args.record_dir, args.host)
    sys.stdout.write("%d\n" % server.port)
    sys.stdout.flush()
    server.serve()


if __name__ == "__main__":
    main()

"""The scripted inventory server's fault replies: a reply held back for a delay, and a reply
cut after a number of bytes with the connection reset."""
import os
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from test_inventory_server import Server  # noqa: E402

REQUEST = (b"POST /scp HTTP/1.0\r\nService: 2\r\nContent-Length: 14\r\n\r\n"
           b"<request:ok>\r\n")


def exchange(port):
    """Sends one request; the bytes received until the end, and whether it ended by a reset."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(REQUEST)
        data = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    return data, False
                data += chunk
        except ConnectionResetError:
            return data, True


class FaultReplies(unittest.TestCase):
    def test_delay_and_cut(self):
        server = Server({"services": {"2": [
            {"status": "200 OK", "control": [0, 0, 0, ""], "delay": 1},
            {"status": "200 OK", "control": [0, 0, 0, "message"], "cut": 23},
            {"raw": "HTTP/1.0 200 OK\r\n\r\n<response:0,0,0:>", "cut": 5, "delay": 0.2}]}})
        try:
            start = time.monotonic()
            data, reset = exchange(server.ports[0])
            self.assertGreaterEqual(time.monotonic() - start, 1.0)
            self.assertEqual(data, b"HTTP/1.0 200 OK\r\n\r\n<response:0,0,0:>\r\n")
            self.assertFalse(reset)
            data, reset = exchange(server.ports[0])
            self.assertEqual(data, b"HTTP/1.0 200 OK\r\n\r\n<res")
            self.assertTrue(reset)
            data, reset = exchange(server.ports[0])
            self.assertEqual(data, b"HTTP/")
            self.assertTrue(reset)
        finally:
            server.close()


if __name__ == "__main__":
    unittest.main()

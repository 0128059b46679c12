"""Two small HTTP/1.1 servers on loopback for the HTTP client tests.

Prints their two ports on one line, then serves until standard input closes.
  /echo                      the request as JSON (method, path, headers, body, client port)
  /redirect?code=N&to=URL    answers N with Location URL (none when URL is empty)
  /loop                      redirects to itself forever
  /big?n=N[&unannounced=1]   N bytes of body (without Content-Length, ended by closing)
  /hang                      reads the request and never answers
  /trickle                   a 30-byte answer sent one byte every 100 ms
  /drop/...                  answers only the first request on a connection;
                             a later one on a kept-alive connection is read and
                             then dropped unanswered, as a restarting server does
  /count?path=P              how many requests for path P (query included) arrived
  /gather?group=G&n=N        answers 200 once N requests of group G wait at
                             the same time, 504 after 10 s otherwise
Every request is counted by its path, whatever it asks for.
"""

import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

arrived = {}
arrived_lock = threading.Lock()
barriers = {}


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Headers and body go out in separate writes; without this each answer
    # would wait for the client's delayed acknowledgement.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def reply(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def handle_any(self):
        url = urlparse(self.path)
        query = parse_qs(url.query, keep_blank_values=True)
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        with arrived_lock:
            arrived[self.path] = arrived.get(self.path, 0) + 1
        served = getattr(self, "served", 0)
        self.served = served + 1
        try:
            if url.path == "/redirect":
                target = query["to"][0]
                self.reply(int(query["code"][0]), headers=[("Location", target)] if target else [])
            elif url.path == "/loop":
                self.reply(302, headers=[("Location", "/loop")])
            elif url.path == "/big":
                size = int(query["n"][0])
                self.send_response(200)
                if "unannounced" in query:
                    self.send_header("Connection", "close")
                    self.close_connection = True
                else:
                    self.send_header("Content-Length", str(size))
                self.end_headers()
                chunk = b"x" * (1 << 20)
                while size > 0:
                    self.wfile.write(chunk[:size])
                    size -= len(chunk)
            elif url.path == "/hang":
                time.sleep(3600)
            elif url.path == "/trickle":
                answer = b"HTTP/1.1 200 OK\r\nContent-Length: 30\r\n\r\n" + b"t" * 30
                for byte in answer:
                    self.wfile.write(bytes([byte]))
                    self.wfile.flush()
                    time.sleep(0.1)
            elif url.path.startswith("/drop/"):
                if served > 0:
                    self.close_connection = True
                else:
                    self.reply(200, b"{}", [("Content-Type", "application/json")])
            elif url.path == "/gather":
                with arrived_lock:
                    barrier = barriers.setdefault(query["group"][0], threading.Barrier(int(query["n"][0])))
                try:
                    barrier.wait(timeout=10)
                    self.reply(200, b"gathered")
                except threading.BrokenBarrierError:
                    self.reply(504, b"alone")
            elif url.path == "/count":
                with arrived_lock:
                    count = arrived.get(query["path"][0], 0)
                self.reply(200, json.dumps({"count": count}).encode(), [("Content-Type", "application/json")])
            else:
                echo = {
                    "method": self.command,
                    "path": self.path,
                    "headers": [[k, v] for k, v in self.headers.items()],
                    "body": body.decode("utf-8", "replace") if len(body) <= 65536 else "<large>",
                    "body_length": len(body),
                    "client_port": self.client_address[1],
                }
                self.reply(200, json.dumps(echo).encode(), [("Content-Type", "application/json")])
        except (BrokenPipeError, ConnectionResetError):
            pass

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = handle_any


servers = [ThreadingHTTPServer(("127.0.0.1", 0), Handler) for _ in range(2)]
for server in servers:
    server.daemon_threads = True
    threading.Thread(target=server.serve_forever, daemon=True).start()
print(" ".join(str(server.server_address[1]) for server in servers), flush=True)
sys.stdin.read()

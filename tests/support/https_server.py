#!/usr/bin/python3
"""A small HTTPS server on 127.0.0.1 for the updater's tests.

It answers GET requests from a table of routes that it reads again for every request (so a test can change
it while the server runs), logs each request's path, headers and arrival time (the monotonic clock, in
seconds) as one JSON line, prints its port and the port of a plain HTTP listener serving the same routes on
stdout once it listens, and ends when its standard input closes.
"""
import argparse
import json
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

CHUNK = 1 << 20
# How long a gated response waits for its gate at most.
GATE_LIMIT = 300


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--routes", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    log_lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *unused):
            pass

        def do_GET(self):
            with log_lock, open(args.log, "a") as log:
                log.write(json.dumps({"path": self.path,
                                      "headers": {k.lower(): v for k, v in self.headers.items()},
                                      "time": time.monotonic()}) + "\n")
            with open(args.routes) as f:
                routes = json.load(f)
            route = routes.get(self.path, {"status": 404, "body": ""})
            if "body_file" in route:
                size = os.path.getsize(route["body_file"])
                source = open(route["body_file"], "rb")
            else:
                data = route.get("body", "").encode()
                size = len(data)
                source = None
            mode = route.get("mode", "normal")
            self.close_connection = True
            self.send_response(route.get("status", 200))
            for name, value in route.get("headers", []):
                self.send_header(name, value)
            if mode in ("normal", "slow", "broken", "trickle") or mode.startswith("gate:"):
                self.send_header("Content-Length", str(size))
            elif mode.startswith("length:"):
                self.send_header("Content-Length", mode[len("length:"):])
            self.send_header("Connection", "close")
            self.end_headers()

            def blocks():
                if source is None:
                    yield data
                    return
                with source:
                    while True:
                        block = source.read(CHUNK)
                        if not block:
                            return
                        yield block

            try:
                if mode == "broken":
                    sent = 0
                    for block in blocks():
                        block = block[: max(0, size // 2 - sent)]
                        self.wfile.write(block)
                        sent += len(block)
                        if sent >= size // 2:
                            break
                    self.wfile.flush()
                    # Ends the connection without the rest of the announced body.
                    self.connection.shutdown(socket.SHUT_RDWR)
                    return
                if mode.startswith("gate:"):
                    # Half the body, then the rest once the gate file exists.
                    body = b"".join(blocks())
                    self.wfile.write(body[: len(body) // 2])
                    self.wfile.flush()
                    gate = mode[len("gate:"):]
                    deadline = time.monotonic() + GATE_LIMIT
                    while not os.path.exists(gate) and time.monotonic() < deadline:
                        time.sleep(0.02)
                    self.wfile.write(body[len(body) // 2:])
                    return
                if mode == "trickle":
                    # Two bytes a second, for as long as the client keeps reading.
                    body = b"".join(blocks())
                    for i in range(0, len(body), 2):
                        self.wfile.write(body[i:i + 2])
                        self.wfile.flush()
                        time.sleep(1)
                    return
                if mode == "slow":
                    body = b"".join(blocks())
                    step = max(1, len(body) // 8)
                    for i in range(0, len(body), step):
                        self.wfile.write(body[i:i + step])
                        self.wfile.flush()
                        time.sleep(0.1)
                    return
                for block in blocks():
                    self.wfile.write(block)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)

    def watch_stdin():
        while sys.stdin.buffer.read(1):
            pass
        os._exit(0)

    plain = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    plain.daemon_threads = True
    threading.Thread(target=plain.serve_forever, daemon=True).start()
    threading.Thread(target=watch_stdin, daemon=True).start()
    print(server.server_address[1], plain.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

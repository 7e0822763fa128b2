#!/usr/bin/python3
"""HTTP/HTTPS peer of the XML HTTP request tests: a copier's web server on a loopback port.

Routes: /status/<n>[?setting=<v>] (status n, the setting status header v, default 0), /echo (the request as
JSON: method, path, header lines in order, body in hex), /basic (asks for user:secret), /latin1 (a body in
ISO-8859-1), /gate (answers once the file named by --gate-file exists). The chosen port is written to
--port-file once the server listens."""
import argparse
import base64
import http.server
import json
import os
import ssl
import threading
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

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
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        path, _, query = self.path.partition("?")
        if path.startswith("/status/"):
            status = int(path.split("/")[2])
            setting = query.partition("setting=")[2] or "0"
            self.reply(status, b"status %d" % status, [("Extend-varno-setting-status", setting)])
        elif path == "/echo":
            text = json.dumps({"method": self.command, "path": self.path,
                               "headers": ["%s: %s" % item for item in self.headers.items()],
                               "body": body.hex()})
            self.reply(200, text.encode(), [("Content-Type", "application/json")])
        elif path == "/basic":
            expected = "Basic " + base64.b64encode(b"user:secret").decode()
            if self.headers.get("Authorization") == expected:
                self.reply(200, b"welcome")
            else:
                self.reply(401, b"", [("WWW-Authenticate", 'Basic realm="copier"')])
        elif path == "/latin1":
            self.reply(200, "caf\u00e9".encode("latin-1"), [("Content-Type", "text/plain; charset=ISO-8859-1")])
        elif path == "/gate":
            while not os.path.exists(self.server.gate_file) and not self.server.stop.is_set():
                time.sleep(0.01)
            self.reply(200, b"opened")
        else:
            self.reply(404, b"not found")

    do_GET = do_POST = do_PUT = do_DELETE = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--gate-file", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.stop = threading.Event()
    server.gate_file = args.gate_file
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as f:
        f.write(str(server.server_address[1]))
    os.rename(temporary, args.port_file)
    try:
        server.serve_forever()
    finally:
        server.stop.set()


if __name__ == "__main__":
    main()

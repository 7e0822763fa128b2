#!/usr/bin/python3
"""HTTP/HTTPS peer of the HTTP client and XML HTTP request tests and benchmarks: a copier's web server on a
loopback port.

Routes: /status/<n>[?setting=<v>] (status n, the setting status header v, default 0), /redirect (302 to
/status/200), /redirect-to?<url>, /hang (never answers; touches --seen-file first), /echo (the request line,
headers and body as they came), /echo.json (the request as JSON: method, path, header lines in order, body in
hex), /basic and /digest (ask for user:secret), /latin1 (a body in ISO-8859-1), /gate (answers once the file
named by --gate-file exists). The chosen port is written to --port-file once the server listens."""
import argparse
import base64
import hashlib
import http.server
import json
import os
import ssl
import threading
import time
import warnings


NONCE = "b4f1c2d3e4f5a6b7"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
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
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length) if length else b""
        path, _, query = self.path.partition("?")
        if path.startswith("/status/"):
            status = int(path.split("/")[2])
            setting = query.partition("setting=")[2] or "0"
            self.reply(status, b"status %d" % status, [("Extend-varno-setting-status", setting)])
        elif path == "/redirect":
            self.reply(302, b"", [("Location", "/status/200")])
        elif self.path.startswith("/redirect-to?"):
            self.reply(302, b"", [("Location", query)])
        elif path == "/hang":
            if self.server.seen_file:
                open(self.server.seen_file, "w").close()
            self.server.stop.wait()
        elif path == "/echo":
            text = self.requestline.encode() + b"\r\n" + bytes(self.headers) + body
            self.reply(200, text)
        elif path == "/echo.json":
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
        elif path == "/digest":
            if self.digest_ok():
                self.reply(200, b"welcome")
            else:
                challenge = 'Digest realm="copier", qop="auth", nonce="%s"' % NONCE
                self.reply(401, b"", [("WWW-Authenticate", challenge)])
        elif path == "/latin1":
            self.reply(200, "caf\u00e9".encode("latin-1"), [("Content-Type", "text/plain; charset=ISO-8859-1")])
        elif path == "/bare-lf":
            # Lines that end in LF alone, as some servers send them.
            self.wfile.write(b"HTTP/1.1 200 Fine here\nX-Setting: 7\nContent-Length: 2\n\nok")
            self.close_connection = True
        elif path == "/gate" and self.server.gate_file:
            while not os.path.exists(self.server.gate_file) and not self.server.stop.is_set():
                time.sleep(0.01)
            self.reply(200, b"opened")
        else:
            self.reply(404, b"not found")

    def digest_ok(self):
        header = self.headers.get("Authorization", "")
        if not header.startswith("Digest "):
            return False
        fields = {}
        for part in header[7:].split(","):
            name, _, value = part.strip().partition("=")
            fields[name] = value.strip('"')
        md5 = lambda text: hashlib.md5(text.encode()).hexdigest()
        ha1 = md5("user:copier:secret")
        ha2 = md5("%s:%s" % (self.command, fields.get("uri", "")))
        expected = md5(":".join([ha1, fields.get("nonce", ""), fields.get("nc", ""), fields.get("cnonce", ""),
                                 fields.get("qop", ""), ha2]))
        return fields.get("username") == "user" and fields.get("response") == expected

    do_GET = do_POST = do_PUT = do_HEAD = do_DELETE = handle_any


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--seen-file")
    parser.add_argument("--gate-file")
    parser.add_argument("--tls-max", choices=["1.1"], help="offer nothing newer than this TLS version")
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.stop = threading.Event()
    server.seen_file = args.seen_file
    server.gate_file = args.gate_file
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        if args.tls_max == "1.1":
            context.set_ciphers("DEFAULT:@SECLEVEL=0")
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", DeprecationWarning)
                context.minimum_version = ssl.TLSVersion.TLSv1
                context.maximum_version = ssl.TLSVersion.TLSv1_1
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

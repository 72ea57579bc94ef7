#!/usr/bin/python3
"""Serves a directory over HTTPS for the stand-in production origin, and records what pages
report: a POST to /__report appends its body as one line to the report file. A file NAME.headers
beside a served file NAME holds extra response headers for it, one "Name: value" a line.
With CERT and KEY given as "-" it serves plain HTTP instead.
With --hold it answers nothing: each connection completes its TLS handshake and its request is
read, then held open unanswered (a stalled server); the report gets a line "held METHOD PATH T"
with T the monotonic clock (CLOCK_MONOTONIC) in seconds when the request had been read.
Usage: tls-server.py [--hold] DIR CERT KEY REPORT_FILE [PORT]"""
import http.server
import os
import ssl
import sys
import threading
import time
from functools import partial

args = sys.argv[1:]
hold = args[:1] == ["--hold"]
if hold:
    args = args[1:]
root, cert, key, report = args[0:4]
port = int(args[4]) if len(args) > 4 else 443


def record(line):
    with open(report, "a", encoding="utf-8") as out:
        out.write(line + "\n")


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".js": "text/javascript", ".html": "text/html",
                      # a page stands at a path without extension, such as /login
                      "": "text/html"}

    def handle_one_request(self):
        if not hold:
            super().handle_one_request()
            return
        self.raw_requestline = self.rfile.readline(65537)
        if self.parse_request():
            record(f"held {self.command} {self.path} {time.monotonic():.3f}")
            # Never answered; the thread ends with the server.
            threading.Event().wait()

    def do_POST(self):
        if self.path != "/__report":
            self.send_error(404)
            return
        length = int(self.headers.get("Content-Length", "0"))
        record(self.rfile.read(length).decode("utf-8", "replace").replace("\n", " "))
        self.send_response(204)
        self.end_headers()

    def end_headers(self):
        if self.command in ("GET", "HEAD"):
            path = self.translate_path(self.path)
            if os.path.isdir(path):
                path = os.path.join(path, "index.html")
            if os.path.isfile(path + ".headers"):
                with open(path + ".headers", encoding="utf-8") as extra:
                    for line in extra:
                        name, colon, value = line.partition(":")
                        if colon:
                            self.send_header(name.strip(), value.strip())
        super().end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", port), partial(Handler, directory=root))
if cert != "-":
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
print("ready", flush=True)
server.serve_forever()

#!/usr/bin/python3
"""Serves a directory over HTTPS for the stand-in production origin, and records what pages
report: a POST to /__report appends its body as one line to the report file. A file NAME.headers
beside a served file NAME holds extra response headers for it, one "Name: value" a line.
With CERT and KEY given as "-" it serves plain HTTP instead.
Usage: tls-server.py DIR CERT KEY REPORT_FILE [PORT]"""
import http.server
import os
import ssl
import sys
from functools import partial

root, cert, key, report = sys.argv[1:5]
port = int(sys.argv[5]) if len(sys.argv) > 5 else 443


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".js": "text/javascript", ".html": "text/html",
                      # a page stands at a path without extension, such as /login
                      "": "text/html"}

    def do_POST(self):
        if self.path != "/__report":
            self.send_error(404)
            return
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length).decode("utf-8", "replace").replace("\n", " ")
        with open(report, "a", encoding="utf-8") as out:
            out.write(body + "\n")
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

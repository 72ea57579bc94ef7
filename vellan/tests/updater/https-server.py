#!/usr/bin/python3
"""An HTTPS stand-in of the update host for the updater's tests, on 127.0.0.1 ("localhost").
Usage: https-server.py DIR
Makes a throw-away CA and server certificate in DIR (ca.pem is what the client trusts), serves
the files of DIR/www, then prints the port on one line.
  /status/N          answers status N
  /redirect?to=URL   answers 302 to URL
  /strict/NAME       serves www/NAME only to a request with Accept: application/octet-stream
  /drip/NAME?every=S serves www/NAME one byte every S seconds
  /endless?every=S   sends one byte every S seconds, with no length and no end
  /bytes/N           answers N zero bytes, as long as the client reads them
  /announce/N        announces a body of N bytes and sends five"""
import http.server
import os
import ssl
import subprocess
import sys
import time
import urllib.parse
from functools import partial

root = sys.argv[1]
certs = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "tests", "e2e",
                     "make-certs.sh")
subprocess.run(["bash", certs, root, "localhost"], check=True)
www = os.path.join(root, "www")


class Handler(http.server.SimpleHTTPRequestHandler):
    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/status/"):
            self.send_error(int(url.path[len("/status/"):]))
        elif url.path == "/redirect":
            self.send_response(302)
            self.send_header("Location", urllib.parse.parse_qs(url.query)["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif url.path.startswith("/drip/"):
            every = float(urllib.parse.parse_qs(url.query).get("every", ["0.1"])[0])
            with open(os.path.join(www, url.path[len("/drip/"):]), "rb") as f:
                data = f.read()
            self.send_body_header(len(data))
            for byte in data:
                self.wfile.write(bytes([byte]))
                time.sleep(every)
        elif url.path == "/endless":
            every = float(urllib.parse.parse_qs(url.query).get("every", ["0.1"])[0])
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.end_headers()
            while True:  # until the client hangs up
                self.wfile.write(b" ")
                time.sleep(every)
        elif url.path.startswith("/bytes/"):
            left = int(url.path[len("/bytes/"):])
            self.send_body_header(left)
            zeros = bytes(1 << 16)
            while left > 0:
                self.wfile.write(zeros[:min(left, len(zeros))])
                left -= len(zeros)
        elif url.path.startswith("/announce/"):
            self.send_body_header(int(url.path[len("/announce/"):]))
            self.wfile.write(b"12345")
        elif url.path.startswith("/strict/"):
            if self.headers.get("Accept") != "application/octet-stream":
                self.send_error(406)
                return
            self.path = url.path[len("/strict"):]
            super().do_GET()
        else:
            super().do_GET()

    def send_body_header(self, length):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(length))
        self.end_headers()

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        pass  # clients that refuse the certificate hang up mid-handshake; that is expected


server = Server(("127.0.0.1", 0), partial(Handler, directory=www))
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(os.path.join(root, "server.pem"), os.path.join(root, "server.key"))
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()

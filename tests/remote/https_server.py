#!/usr/bin/env python3
"""A small HTTPS server for the remote-folder tests, on the loopback address only.

Usage: https_server.py CERT KEY DOCROOT PORTFILE
Serves DOCROOT's files with an ETag (a hash of the content) and Last-Modified, answers 304
to a matching If-None-Match, and /slow after a pause longer than the tests' timeout. It
writes its port to PORTFILE once it listens and stops by itself after a minute.
"""
import hashlib
import http.server
import os
import ssl
import sys
import threading
import time
from email.utils import formatdate

cert, key, docroot, portfile = sys.argv[1:5]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        if self.path == "/slow":
            time.sleep(5)
        name = os.path.join(docroot, self.path.lstrip("/").replace("/", "_"))
        if not os.path.isfile(name):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(name, "rb") as f:
            body = f.read()
        etag = '"' + hashlib.sha256(body).hexdigest()[:16] + '"'
        if self.headers.get("If-None-Match") == etag:
            self.send_response(304)
            self.send_header("ETag", etag)
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("ETag", etag)
        self.send_header("Last-Modified", formatdate(os.path.getmtime(name), usegmt=True))
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
ctx.load_cert_chain(cert, key)
server.socket = ctx.wrap_socket(server.socket, server_side=True)
threading.Timer(60, server.shutdown).start()
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(portfile + ".tmp", portfile)
try:
    server.serve_forever()
except ssl.SSLError:
    pass

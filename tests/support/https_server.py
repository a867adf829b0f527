#!/usr/bin/env python3
"""A small HTTPS server for the tests, on the loopback address only.

Usage: https_server.py CERT KEY DOCROOT PORTFILE
Serves DOCROOT's files with an ETag (a hash of the content) and Last-Modified, answers 304
to a matching If-None-Match. A few paths misbehave on purpose:
  /slow            answers after a pause longer than the tests' timeouts
  /never           accepts the request and never answers
  /huge            streams without end and without a length
  /to-http         redirects to the same server over plain HTTP
  /hop/N/REST      redirects N times, then to /REST
Every request's path is appended to PORTFILE + ".log". The port goes to PORTFILE once the
server listens; it stops by itself after two minutes.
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
log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def redirect(self, where):
        self.send_response(302)
        self.send_header("Location", where)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def do_GET(self):
        with log_lock, open(portfile + ".log", "a") as log:
            log.write(self.path + "\n")
        if self.path == "/slow":
            time.sleep(5)
        if self.path == "/never":
            time.sleep(110)
            return
        if self.path == "/huge":
            self.send_response(200)
            self.end_headers()
            chunk = b"x" * 65536
            try:
                for _ in range(4096):
                    self.wfile.write(chunk)
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass
            return
        if self.path.startswith("/to-http"):
            port = self.server.server_address[1]
            self.redirect("http://127.0.0.1:%d/version.php" % port)
            return
        if self.path.startswith("/hop/"):
            parts = self.path.split("/", 3)
            hops = int(parts[2])
            rest = parts[3] if len(parts) > 3 else ""
            self.redirect("/hop/%d/%s" % (hops - 1, rest) if hops > 1 else "/" + rest)
            return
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
threading.Timer(120, server.shutdown).start()
with open(portfile + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(portfile + ".tmp", portfile)
try:
    server.serve_forever()
except ssl.SSLError:
    pass

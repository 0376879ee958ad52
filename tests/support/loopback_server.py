#!/usr/bin/python3
"""A loopback HTTP server for the tests of everything the program requests.

  loopback_server.py serve LOG [--tls DIR]
                                 listen on 127.0.0.1:<ephemeral>, print the
                                 port, append one JSON line per request to LOG:
                                 {"raw": <base64 of the exact request bytes>};
                                 with --tls, speak HTTPS with a throw-away
                                 certificate for 127.0.0.1 that openssl makes
                                 in DIR (DIR/cert.pem, its own CA)
  loopback_server.py check LOG   print one line per logged request: "ok", or
                                 what is wrong with its JSON body (key order at
                                 every level, whitespace outside strings, a
                                 timestamp that is not 16 digits)

While serving, lines on stdin change its behaviour:
  answer 200|500|close|none   how later requests are answered ("none": never)
  route <base64 of JSON>      how requests for one path are answered, ahead of
                              "answer": {"path": "/a", "mode": "reply"|"close"|
                              "none", "status": 302, "body": <base64>,
                              "headers": [["Location", "..."], ...]}; the path
                              matches the request target whole, or without its
                              query. Optional: "gzip": true sends the body
                              gzip-compressed with "Content-Encoding: gzip",
                              whatever the request accepts; "gzip_zeros": N
                              sends instead the gzip of N zero bytes (a small
                              body that inflates to N); "drip": S sends the
                              body chunked, one byte every S seconds, on a
                              thread of its own so that other requests are
                              served meanwhile
  hold                        accept, but read nothing until "release"
  release                     read the held connections and go on reading
"""

import base64
import http.server
import json
import os
import re
import select
import socket
import ssl
import subprocess
import sys
import threading
import time
import zlib

state = {"answer": "200"}
routes = {}
released = threading.Event()
released.set()
stopping = threading.Event()
log_lock = threading.Lock()


class Tee:
    """Reads through to the socket file and keeps every byte read."""

    def __init__(self, inner):
        self.inner = inner
        self.data = bytearray()

    def readline(self, *args):
        line = self.inner.readline(*args)
        self.data += line
        return line

    def read(self, *args):
        chunk = self.inner.read(*args)
        self.data += chunk
        return chunk

    def __getattr__(self, name):
        return getattr(self.inner, name)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        released.wait()
        super().setup()
        self.rfile = Tee(self.rfile)

    def log_message(self, *args):
        pass

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        remaining = length
        while remaining > 0:
            chunk = self.rfile.read(min(remaining, 1 << 16))
            if not chunk:
                break
            remaining -= len(chunk)
        self.record()
        self.answer()

    do_GET = do_POST

    def record(self):
        line = json.dumps({"raw": base64.b64encode(bytes(self.rfile.data)).decode()})
        with log_lock:
            with open(self.server.log, "a") as out:
                out.write(line + "\n")
        self.rfile.data = bytearray()

    def route(self):
        route = routes.get(self.path) or routes.get(self.path.partition("?")[0])
        if route is not None:
            return route
        mode = state["answer"]
        if mode in ("200", "500"):
            return {"mode": "reply", "status": int(mode)}
        return {"mode": mode}

    def answer(self):
        route = self.route()
        mode = route.get("mode", "reply")
        try:
            if mode == "reply" and route.get("drip"):
                self.send_response(route.get("status", 200))
                for name, value in route.get("headers", []):
                    self.send_header(name, value)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                self.wfile.flush()
                self.server.kept.append(self.request)
                body = base64.b64decode(route.get("body", ""))
                threading.Thread(target=drip, args=(self.request, body, float(route["drip"])),
                                 daemon=True).start()
            elif mode == "reply":
                body = base64.b64decode(route.get("body", ""))
                encoded = route.get("gzip") or route.get("gzip_zeros")
                if route.get("gzip_zeros"):
                    # Made once per route: it takes a while.
                    if "gzipped" not in route:
                        route["gzipped"] = gzip_of_zeros(int(route["gzip_zeros"]))
                    body = route["gzipped"]
                elif route.get("gzip"):
                    body = gzip_of(body)
                self.send_response(route.get("status", 200))
                for name, value in route.get("headers", []):
                    self.send_header(name, value)
                if encoded:
                    self.send_header("Content-Encoding", "gzip")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)
                self.wfile.flush()
            elif mode == "none":
                # Left open and unanswered until the server ends.
                self.server.kept.append(self.request)
            self.close_connection = True
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def handle(self):
        try:
            super().handle()
        except (BrokenPipeError, ConnectionResetError):
            pass


def gzip_of(data):
    packer = zlib.compressobj(9, zlib.DEFLATED, 31)
    return packer.compress(data) + packer.flush()


def gzip_of_zeros(count):
    packer = zlib.compressobj(9, zlib.DEFLATED, 31)
    block = bytes(1 << 20)
    parts = []
    while count > 0:
        parts.append(packer.compress(block[:min(count, len(block))]))
        count -= len(block)
    parts.append(packer.flush())
    return b"".join(parts)


def drip(connection, body, interval):
    """One byte per chunk per interval; ends with the body, or as soon as
    the client has gone."""
    try:
        for byte in body:
            connection.sendall(b"1\r\n" + bytes([byte]) + b"\r\n")
            time.sleep(interval)
        connection.sendall(b"0\r\n\r\n")
    except OSError:
        pass
    finally:
        try:
            connection.close()
        except OSError:
            pass


def make_certificate(folder):
    """A self-signed certificate for 127.0.0.1 that is its own CA."""
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    return context


class Server(http.server.HTTPServer):
    """One request at a time, in the order the connections came: the log's
    order is the order of sending, and a held request holds everything.

    A connection that has sent nothing yet is passed over until it does: an
    HTTP client may open a connection and leave it idle (one opened for a
    request it then aborted, or sent elsewhere), and waiting on it would hold
    every later connection unanswered."""

    request_queue_size = 128

    def __init__(self, *args):
        self.kept = []
        self.tls = None  # an ssl.SSLContext when serving HTTPS
        super().__init__(*args)

    def serve_in_order(self):
        self.socket.setblocking(False)
        waiting = []  # (connection, address), accepted and not yet served
        while not stopping.is_set():
            sockets = [self.socket] + [connection for connection, _ in waiting]
            readable = select.select(sockets, [], [], 0.2)[0]
            if self.socket in readable:
                # Every connection in the backlog joins the line before any
                # is served, so the line keeps the order they came in.
                try:
                    connection, address = self.socket.accept()
                except (BlockingIOError, InterruptedError, ConnectionAbortedError):
                    continue
                connection.setblocking(True)
                waiting.append((connection, address))
                continue
            # A request begun, or a connection closed without one.
            ready = next((entry for entry in waiting if entry[0] in readable), None)
            if ready is None:
                continue
            waiting.remove(ready)
            connection, address = ready
            if self.tls is not None:
                try:
                    # The client spoke first: its hello is there to answer.
                    connection.settimeout(20)
                    connection = self.tls.wrap_socket(connection, server_side=True)
                    connection.settimeout(None)
                except OSError:
                    # A client that gave up, or refused the certificate.
                    connection.close()
                    continue
            try:
                self.process_request(connection, address)
            except Exception:
                self.handle_error(connection, address)
                self.shutdown_request(connection)

    def shutdown_request(self, request):
        if request not in self.kept:
            super().shutdown_request(request)

    def server_bind(self):
        # A small receive buffer, so that a held connection soon stops the writer.
        self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        super().server_bind()


def commands():
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        if words[0] == "answer" and len(words) == 2:
            state["answer"] = words[1]
        elif words[0] == "route" and len(words) == 2:
            route = json.loads(base64.b64decode(words[1]))
            routes[route["path"]] = route
        elif words[0] == "hold":
            released.clear()
        elif words[0] == "release":
            released.set()
        print("done " + line.strip(), flush=True)
    stopping.set()


def serve(log, tls_folder=None):
    server = Server(("127.0.0.1", 0), Handler)
    server.log = log
    if tls_folder is not None:
        server.tls = make_certificate(tls_folder)
    open(log, "a").close()
    threading.Thread(target=commands, daemon=True).start()
    print(server.server_address[1], flush=True)
    thread = threading.Thread(target=server.serve_in_order, daemon=True)
    thread.start()
    stopping.wait()
    thread.join()


def pairs_in_byte_order(pairs):
    keys = [k for k, _ in pairs]
    if keys != sorted(keys, key=lambda k: k.encode()):
        raise ValueError("keys out of byte order: %s" % keys)
    return dict(pairs)


def whitespace_outside_strings(text):
    inside = escaped = False
    for c in text:
        if inside:
            if escaped:
                escaped = False
            elif c == "\\":
                escaped = True
            elif c == '"':
                inside = False
        elif c == '"':
            inside = True
        elif c in " \t\r\n":
            return True
    return False


def verdict(raw):
    head, _, body = raw.partition(b"\r\n\r\n")
    text = body.decode("utf-8")
    try:
        json.loads(text, object_pairs_hook=pairs_in_byte_order)
    except ValueError as e:
        return str(e)
    if whitespace_outside_strings(text):
        return "not compact"
    stamps = re.findall(r'"timestamp":([^,}\]]*)', text)
    if not stamps or any(not re.fullmatch(r"\d{16}", s) for s in stamps):
        return "timestamp not 16 digits: %s" % stamps
    return "ok"


def check(log):
    with open(log) as f:
        for line in f:
            print(verdict(base64.b64decode(json.loads(line)["raw"])))


if __name__ == "__main__":
    if sys.argv[1:2] == ["serve"] and len(sys.argv) == 5 and sys.argv[3] == "--tls":
        serve(sys.argv[2], sys.argv[4])
    elif len(sys.argv) != 3 or sys.argv[1] not in ("serve", "check"):
        sys.exit(__doc__)
    else:
        (serve if sys.argv[1] == "serve" else check)(sys.argv[2])

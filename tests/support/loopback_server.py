#!/usr/bin/python3
"""A loopback HTTP server for the tests of everything the program requests.

  loopback_server.py serve LOG   listen on 127.0.0.1:<ephemeral>, print the
                                 port, append one JSON line per request to LOG:
                                 {"raw": <base64 of the exact request bytes>}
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
                              query
  hold                        accept, but read nothing until "release"
  release                     read the held connections and go on reading
"""

import base64
import http.server
import json
import re
import select
import socket
import sys
import threading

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
            if mode == "reply":
                body = base64.b64decode(route.get("body", ""))
                self.send_response(route.get("status", 200))
                for name, value in route.get("headers", []):
                    self.send_header(name, value)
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


def serve(log):
    server = Server(("127.0.0.1", 0), Handler)
    server.log = log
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
    if len(sys.argv) != 3 or sys.argv[1] not in ("serve", "check"):
        sys.exit(__doc__)
    (serve if sys.argv[1] == "serve" else check)(sys.argv[2])

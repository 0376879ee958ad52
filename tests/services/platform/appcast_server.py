"""A loopback stand-in for the update feed: canned answers per path.

Prints "port <n>" once listening, then one "GET <path>" line per request.
"""
import gzip
import http.server
import sys
import time


def feed(*items):
    body = ['<?xml version="1.0" encoding="utf-8"?>',
            '<rss version="2.0" xmlns:sparkle="urn:test:appcast">',
            '<channel><title>Vez Urezora</title>']
    for version, link, as_element in items:
        body.append('<item><title>Version %s</title>' % version)
        body.append('<link>%s</link>' % link)
        if as_element:
            body.append('<sparkle:version>%s</sparkle:version>' % version)
            body.append('<enclosure url="%s/pkg" type="application/octet-stream"/>' % link)
        else:
            body.append('<enclosure url="%s/pkg" sparkle:version="%s" type="application/octet-stream"/>'
                        % (link, version))
        body.append('</item>')
    body.append('</channel></rss>')
    return '\n'.join(body).encode()


PAGE = 'https://downloads.example.test/'
ROUTES = {
    '/newer': (200, feed(('1.0.0', PAGE + '1.0.0', False), ('1.2.0', PAGE + '1.2.0', False))),
    '/equal': (200, feed(('1.0.1', PAGE + '1.0.1', False))),
    '/older': (200, feed(('0.9', PAGE + '0.9', False), ('1.0.0', PAGE + '1.0.0', True))),
    '/unordered': (200, feed(('1.1.0', PAGE + '1.1.0', False), ('2.0.3', PAGE + '2.0.3', True),
                             ('1.9.9', PAGE + '1.9.9', False), ('not-a-version', PAGE + 'x', False))),
    '/badxml': (200, b'<rss version="2.0"><channel><item><link>https://x.test/</link>'
                     b'<enclosure sparkle:version="5.0"/></item><oops></channel></rss>'),
    '/notrss': (200, b'<html><body>Sorry</body></html>'),
    '/empty': (200, b''),
    '/missing': (404, b'not found'),
    '/broken': (500, b'server error'),
    '/javascript': (200, feed(('9.0', 'javascript:alert(1)', False))),
    '/connect_update': (200, feed(('1.4.0', PAGE + '1.4.0', False))),
}


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):
        print('GET ' + self.path, flush=True)
        try:
            self.answer()
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up, as the checker does on purpose

    def answer(self):
        path = self.path
        if path == '/redirect-http':
            return self.redirect('/newer')
        if path == '/redirect-file':
            return self.redirect('file:///etc/passwd')
        if path == '/stall':
            self.send_response(200)
            self.send_header('Content-Length', '4096')
            self.end_headers()
            self.wfile.write(b'<rss version="2.0"><channel>')
            self.wfile.flush()
            time.sleep(30)
            return
        if path == '/gzip':
            # Compressed though the client asked for the body as it is.
            body = gzip.compress(ROUTES['/newer'][1])
            self.send_response(200)
            self.send_header('Content-Encoding', 'gzip')
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)
            return
        if path == '/drip':
            # A byte every 100 ms: the transfer never stalls, and never ends
            # soon (about 40 s).
            self.protocol_version = 'HTTP/1.1'
            self.send_response(200)
            self.send_header('Transfer-Encoding', 'chunked')
            self.end_headers()
            for byte in ROUTES['/newer'][1] + b' ' * 400:
                self.wfile.write(b'1\r\n' + bytes([byte]) + b'\r\n')
                self.wfile.flush()
                time.sleep(0.1)
            self.wfile.write(b'0\r\n\r\n')
            return
        if path == '/oversize':
            # No length announced: the reader has to count for itself.
            self.send_response(200)
            self.end_headers()
            self.wfile.write(b'<rss version="2.0"><channel>')
            chunk = b'<!-- padding -->' * 4096
            for _ in range(40):
                self.wfile.write(chunk)
            self.wfile.write(feed(('7.0', PAGE + '7.0', False)))
            return
        status, body = ROUTES.get(path, (404, b''))
        self.send_response(status)
        self.send_header('Content-Type', 'application/rss+xml')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def redirect(self, location):
        self.send_response(302)
        self.send_header('Location', location)
        self.send_header('Content-Length', '0')
        self.end_headers()


def main():
    server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    server.daemon_threads = True
    print('port %d' % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    sys.exit(main())

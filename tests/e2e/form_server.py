"""A web server of another origin for the new-window tests: serves files of a folder for GET
and answers POST with the page named by the path, like GET. Every request is logged on
standard error as http.server does ('"GET /path HTTP/1.1" 200'), a POST with a second line
'POST-BODY /path <body>' and every request with 'REFERER /path <referer>'.
argv: port folder [PATH=URL ...], each PATH answered with a redirect (302) to URL."""
import http.server
import sys


class Handler(http.server.SimpleHTTPRequestHandler):
    def log_extra(self):
        sys.stderr.write("REFERER %s %s\n" % (self.path, self.headers.get("Referer", "-")))

    def do_GET(self):
        self.log_extra()
        target = REDIRECTS.get(self.path)
        if target:
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        super().do_GET()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace")
        sys.stderr.write("POST-BODY %s %s\n" % (self.path, body))
        self.log_extra()
        self.path = self.path.split("?", 1)[0]
        super().do_GET()
        sys.stderr.flush()


REDIRECTS = dict(arg.split("=", 1) for arg in sys.argv[3:])
http.server.ThreadingHTTPServer.allow_reuse_address = True
server = http.server.ThreadingHTTPServer(("127.0.0.1", int(sys.argv[1])),
                                          lambda *a, **k: Handler(*a, directory=sys.argv[2], **k))
server.serve_forever()

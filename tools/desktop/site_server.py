"""The picture site's server on loopback.

Guarantees: it answers only from its routes, the test pages' reports
(/log/..., 204) and files below its folders, never a file outside them nor a
folder listing, and asks browsers to cache nothing; every request is noted
with the time it came (Site.requests, the log file), and a waiting test is
woken by each one. A failed request is written to the errors file.
"""

import collections
import http.server
import os
import socket
import threading
import time
import urllib.parse

from .processes import WaitTimeout

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.realpath(__file__))))
SITE_ROOT = os.path.join(TOP, "site")



Request = collections.namedtuple("Request", "time method path query length")

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".htm": "text/html; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".txt": "text/plain; charset=utf-8",
    ".png": "image/png",
    ".jpg": "image/jpeg",
    ".jpeg": "image/jpeg",
    ".gif": "image/gif",
    ".svg": "image/svg+xml",
    ".ico": "image/x-icon",
}
HTML = CONTENT_TYPES[".html"]


class SiteHandler(http.server.SimpleHTTPRequestHandler):
    """Answers by the site's routes, reports of the test pages (/log/...),
    files below the site's folders; nothing outside them, no folder listings."""

    server_version = "serve-site"
    sys_version = ""

    def do_GET(self):
        site = self.server.site
        url = urllib.parse.urlsplit(self.path)
        site.note(self, url)
        try:
            answer = site.routes.get(url.path)
            if callable(answer):
                answer(site, self)
            elif answer is not None:
                self.reply(200, answer)
            elif url.path.startswith("/log/"):
                self.reply(204, b"")
            else:
                super().do_GET()
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client gave up on this request

    def do_POST(self):
        self.server.site.note(self, urllib.parse.urlsplit(self.path))
        self.send_error(405)

    def end_headers(self):
        self.send_header("Cache-Control", "no-store")
        super().end_headers()

    def headers_for(self, status, length, kind=HTML):
        self.send_response(status)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(length))
        self.end_headers()

    def reply(self, status, body, kind=HTML):
        self.headers_for(status, len(body), kind)
        self.wfile.write(body)

    def send_head(self):
        path = self.local_path()
        if path is None:
            self.send_error(403, "Path outside the site")
            return None
        if os.path.isdir(path) and not os.path.isfile(os.path.join(path, "index.html")):
            self.send_error(404)  # no folder listings
            return None
        return super().send_head()

    def local_path(self):
        """The file a request names, or None when it would lead outside the
        folder it is served from."""
        url_path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        parts = url_path.split("/")
        if any(p == ".." or "\\" in p or "\0" in p for p in parts):
            return None
        for prefix, root in self.server.site.folders:
            if url_path.startswith(prefix):
                rest = url_path[len(prefix):].split("/")
                path = os.path.realpath(os.path.join(root, *[p for p in rest if p not in ("", ".")]))
                return path if path == root or path.startswith(root + os.sep) else None
        return ""  # served from nowhere: not found

    def translate_path(self, path):
        return self.local_path() or ""

    def guess_type(self, path):
        return CONTENT_TYPES.get(os.path.splitext(path)[1].lower(), "application/octet-stream")

    def log_request(self, code="-", size="-"):
        if isinstance(code, int) and code >= 400:
            self.log_message('"%s" %s', self.requestline, code)

    def log_error(self, format, *args):
        if not format.startswith("code "):  # send_error's line; log_request has the fuller one
            self.log_message(format, *args)

    def log_message(self, format, *args):
        if self.server.site.errors:
            self.server.site.errors.write("serve-site: %s\n" % (format % args))


class Site:
    """The picture site's server on a loopback host ("address:port", port 0
    for any free one). A route answers its path: bytes are a page, a callable
    (site, handler) answers by itself. Pages report to /log/<what>?fields,
    answered 204. Other paths are files below folders: {URL prefix: folder},
    by default the site's own. Every request is logged, with the time it came."""

    def __init__(self, host, folders=None, routes=None, log=None, errors=None):
        address, port = host.rsplit(":", 1)
        self.address = (address.strip("[]"), int(port))
        self.folders = [(prefix, os.path.realpath(folder))
                        for prefix, folder in (folders if folders is not None else {"/": SITE_ROOT}).items()]
        self.routes = dict(routes or {})
        self.log = log  # a text file for a line a request, or None
        self.errors = errors  # a text file for the lines about failed requests, or None
        self.requests = []
        self.changed = threading.Condition()
        self.server = None

    def start(self):
        site = self

        class Server(http.server.ThreadingHTTPServer):
            address_family = socket.AF_INET6 if ":" in self.address[0] else socket.AF_INET
            allow_reuse_address = True
            daemon_threads = True
            block_on_close = False

        self.server = Server(self.address, SiteHandler)
        self.server.site = site
        self.address = self.server.server_address[:2]
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        return self

    def stop(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()
            self.server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    @property
    def port(self):
        return self.address[1]

    def note(self, handler, url):
        request = Request(time.monotonic(), handler.command, url.path, dict(urllib.parse.parse_qsl(url.query)),
                          int(handler.headers.get("Content-Length") or 0))
        with self.changed:
            self.requests.append(request)
            if self.log:
                self.log.write(f"{request.method} {handler.path}\n")
                self.log.flush()
            self.changed.notify_all()

    def logged(self, what, **match):
        """The /log/<what> reports whose fields match."""
        with self.changed:
            return [r for r in self.requests
                    if r.path == "/log/" + what and all(r.query.get(k) == str(v) for k, v in match.items())]

    def first(self, what, **match):
        found = self.logged(what, **match)
        return found[0] if found else None

    def count(self, path):
        with self.changed:
            return sum(1 for r in self.requests if r.path == path)

    def clear(self):
        with self.changed:
            self.requests.clear()

    def wait_request(self, path, since=0.0, timeout=120.0):
        """The first request for path that came after since (a monotonic time)."""
        def found():
            return next((r for r in self.requests if r.path == path and r.time > since), None)
        with self.changed:
            if not self.changed.wait_for(found, timeout):
                raise WaitTimeout(f"no request for {path} within {timeout:.0f} s")
            return found()

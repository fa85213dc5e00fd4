"""A small HTTP site on a loopback port of its own that answers every GET, whatever its path and
query: a service reached through an address that curl reads its own way (a password holding a raw
"/" or "?" goes out as part of the path or query). It keeps each request's target and headers, and
can send a body in byte ranges and break one off."""
import http.server
import os
import re
import threading


class LoopbackSite:
    def __init__(self, body=b"", content_type="application/octet-stream"):
        self.body = body
        self.content_type = content_type
        self._lock = threading.Lock()
        self._requests = []
        self._drop_after = None
        site = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def do_GET(self):  # noqa: N802 (the handler's own name)
                site._answer(self)

            def log_message(self, *args):
                pass

        self._server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self._server.daemon_threads = True
        self.port = self._server.server_address[1]
        self._thread = threading.Thread(target=self._server.serve_forever, daemon=True)
        self._thread.start()

    def close(self):
        self._server.shutdown()
        self._server.server_close()

    def requests(self):
        """Each request so far: {"target": ..., "headers": {lower-case name: value}}."""
        with self._lock:
            return list(self._requests)

    def drop_next(self, after_bytes):
        """The next answer breaks off after this many bytes of its body."""
        with self._lock:
            self._drop_after = after_bytes

    def _answer(self, handler):
        headers = {name.lower(): value for name, value in handler.headers.items()}
        with self._lock:
            self._requests.append({"target": handler.path, "headers": headers})
            drop_after, self._drop_after = self._drop_after, None
        body, status = self.body, 200
        extra = [("Accept-Ranges", "bytes")]
        wanted = re.fullmatch(r"bytes=(\d+)-", headers.get("range", ""))
        if wanted and int(wanted.group(1)) < len(body):
            start = int(wanted.group(1))
            status, body = 206, body[start:]
            extra.append(("Content-Range", f"bytes {start}-{len(self.body) - 1}/{len(self.body)}"))
        handler.send_response(status)
        handler.send_header("Content-Type", self.content_type)
        handler.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            handler.send_header(name, value)
        handler.end_headers()
        if drop_after is None:
            handler.wfile.write(body)
            return
        handler.wfile.write(body[:drop_after])
        handler.wfile.flush()
        handler.close_connection = True


def log_file_text(home):
    """Every log file the launcher under this HOME wrote."""
    folder = os.path.join(home, ".local", "share", "Brimvale", "Launcher", "logs")
    text = ""
    for name in sorted(os.listdir(folder)) if os.path.isdir(folder) else []:
        with open(os.path.join(folder, name), encoding="utf-8", errors="replace") as f:
            text += f.read()
    return text

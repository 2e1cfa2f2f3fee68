#!/usr/bin/env python3
"""A demonstration Console on 127.0.0.1 for trying Morvik Pravel without the
help desk's real service. It speaks the Console API under /api/pravel/v1 and
lets a person act as the technician, or plays the technician by itself.

    tools/demo_console.py --port 8765 --artifact rustdesk.dmg [--auto 3]

  GET  /                      a tiny page: the requests, with "take" and "close" buttons
  POST /demo/take?id=<id>     the technician takes the request (start block follows)
  POST /demo/close?id=<id>    the technician closes the session
  GET  /artifact              the RustDesk stand-in served as the download

With --auto N the technician takes every request N seconds after it arrives
and closes the session N * 3 seconds after RustDesk reported its ID.

THIS IS A DEMONSTRATION CONSOLE: nothing here is the help desk's service, and
the artifact it serves is a stand-in for RustDesk, not RustDesk.
"""
import argparse
import html
import json
import secrets
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlparse

PREFIX = "/api/pravel/v1"
LOCK = threading.Lock()
SESSIONS = {}  # id -> dict
ARGS = None


def log(msg):
    print(f"[console demo] {msg}", flush=True)


def now_rfc3339(offset=0):
    return time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(time.time() + offset))


def status_of(s):
    body = {"status": s["status"], "technician": s["technician"], "office_open": True, "expires_at": None}
    if s["status"] == "active":
        body["expires_at"] = s["expires_at"]
        body["start"] = {"relay": ARGS.relay, "key": ARGS.key, "password": s["password"]}
    return body


def auto_technician(sid):
    time.sleep(ARGS.auto)
    take(sid)
    if ARGS.take_only:
        return
    for _ in range(600):
        time.sleep(0.5)
        with LOCK:
            s = SESSIONS.get(sid)
            if not s or s["status"] != "active":
                return
            if s["rustdesk_id"]:
                break
    time.sleep(ARGS.auto * 3)
    close(sid)


def take(sid):
    with LOCK:
        s = SESSIONS.get(sid)
        if s and s["status"] == "pending":
            s["status"] = "active"
            s["technician"] = "Giulia Bianchi"
            s["expires_at"] = now_rfc3339(3600)
            log(f"request {s['code']}: taken by {s['technician']}")


def close(sid):
    with LOCK:
        s = SESSIONS.get(sid)
        if s and s["status"] in ("pending", "active"):
            s["status"] = "closed"
            log(f"request {s['code']}: closed by the technician")


class Handler(BaseHTTPRequestHandler):
    server_version = "pravel-demo-console"

    def log_message(self, *a):  # quiet: the console logs its own events
        pass

    def send_json(self, code, obj=None):
        data = b"" if obj is None else json.dumps(obj).encode()
        self.send_response(code)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        raw = self.rfile.read(n) if n else b""
        try:
            return json.loads(raw or b"{}")
        except ValueError:
            return None

    def session(self, sid):
        with LOCK:
            s = SESSIONS.get(sid)
        if not s or self.headers.get("X-Pravel-Token") != s["token"]:
            self.send_json(401, {"error": "unauthorized"})
            return None
        return s

    def do_GET(self):
        u = urlparse(self.path)
        if u.path == "/artifact":
            data = open(ARGS.artifact, "rb").read()
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            if ARGS.artifact_rate <= 0:
                self.wfile.write(data)
                return
            step = max(1, ARGS.artifact_rate // 10)
            try:
                for i in range(0, len(data), step):
                    self.wfile.write(data[i:i + step])
                    self.wfile.flush()
                    time.sleep(0.1)
            except OSError:
                pass  # the program gave up the download
            return
        if u.path.startswith(PREFIX + "/sessions/"):
            s = self.session(u.path[len(PREFIX + "/sessions/"):])
            if s:
                with LOCK:
                    body = status_of(s)
                self.send_json(200, body)
            return
        if u.path == "/":
            rows = []
            with LOCK:
                for sid, s in SESSIONS.items():
                    rows.append(
                        f"<tr><td>{html.escape(s['code'])}</td><td>{html.escape(s['name'])}</td>"
                        f"<td>{html.escape(s['status'])}</td><td>{html.escape(s['rustdesk_id'] or '-')}</td>"
                        f"<td><form method=post action='/demo/take?id={sid}'><button>Prendi in carico</button></form></td>"
                        f"<td><form method=post action='/demo/close?id={sid}'><button>Chiudi</button></form></td></tr>")
            page = ("<!doctype html><meta charset=utf-8><meta http-equiv=refresh content=2>"
                    "<title>Console dimostrativa</title><h1>Console dimostrativa (non è il servizio reale)</h1>"
                    "<table border=1 cellpadding=4><tr><th>codice</th><th>nome</th><th>stato</th><th>ID RustDesk</th></tr>"
                    + "".join(rows) + "</table>").encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)
            return
        self.send_json(404, {"error": "not_found"})

    def do_POST(self):
        u = urlparse(self.path)
        q = parse_qs(u.query)
        if u.path in ("/demo/take", "/demo/close"):
            sid = (q.get("id") or [""])[0]
            (take if u.path == "/demo/take" else close)(sid)
            self.send_response(303)
            self.send_header("Location", "/")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if u.path == PREFIX + "/sessions":
            req = self.body()
            if not isinstance(req, dict):
                self.send_json(422, {"fields": ["name"]})
                return
            sid = secrets.token_hex(8)
            code = "%03d-%03d" % (secrets.randbelow(1000), secrets.randbelow(1000))
            s = {"status": "pending", "technician": "", "code": code, "token": secrets.token_hex(16),
                 "password": secrets.token_urlsafe(12), "rustdesk_id": "", "name": str(req.get("name", "")),
                 "expires_at": None}
            with LOCK:
                SESSIONS[sid] = s
            host = req.get("host") or {}
            log(f"request {code} from {s['name']!r} ({host.get('os', '?')}, {host.get('app_version', '?')})")
            self.send_json(201, {"session_id": sid, "token": s["token"], "code": code, "poll_every": ARGS.poll})
            if ARGS.auto is not None:
                threading.Thread(target=auto_technician, args=(sid,), daemon=True).start()
            return
        if u.path.startswith(PREFIX + "/sessions/") and u.path.endswith("/report"):
            s = self.session(u.path[len(PREFIX + "/sessions/"):-len("/report")])
            if not s:
                return
            rep = self.body() or {}
            with LOCK:
                if rep.get("rustdesk_id"):
                    s["rustdesk_id"] = str(rep["rustdesk_id"])
                if rep.get("status") in ("stopped", "cancelled", "failed"):
                    s["status"] = "closed"
            detail = f" ({rep['detail']})" if rep.get("detail") else ""
            rid = f" RustDesk ID {rep['rustdesk_id']}" if rep.get("rustdesk_id") else ""
            log(f"request {s['code']}: report {rep.get('status')}{rid}{detail}")
            self.send_json(204)
            return
        self.send_json(404, {"error": "not_found"})


def main():
    global ARGS
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--port", type=int, default=8765)
    p.add_argument("--artifact", required=True)
    p.add_argument("--auto", type=float, default=None, help="play the technician after this many seconds")
    p.add_argument("--poll", type=float, default=2.0, help="poll interval suggested to the program")
    p.add_argument("--take-only", action="store_true", help="with --auto: take the request, never close it")
    p.add_argument("--artifact-rate", type=int, default=0, help="serve the artifact at this many bytes/s (0: at once)")
    p.add_argument("--relay", default="127.0.0.1:21116", help="relay handed out with the start (a real one for a live test)")
    p.add_argument("--key", default="DemoRelayKey0123456789=", help="the relay's public key handed out with the start")
    ARGS = p.parse_args()
    srv = ThreadingHTTPServer(("127.0.0.1", ARGS.port), Handler)
    log(f"DEMONSTRATION Console on http://127.0.0.1:{srv.server_address[1]}/ (not the help desk's service;"
        " it serves a stand-in RustDesk)")
    try:
        srv.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Benchmarks of Morvik Pravel, each figure beside its reference, medians of
several runs. Run through bench/run.sh, which builds first. Prints a Markdown
table; --out writes it into a file too.

The program runs as its twin (the real start-up with its configuration from
PRAVEL_TWIN_* variables) against tools/demo_console.py on 127.0.0.1, with the
stand-in RustDesk and the stand-in macOS tools of the tests.
"""
import argparse
import hashlib
import os
import queue
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tarfile
import tempfile
import threading
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("BENCH_BUILD", os.path.join(TOP, "build-bench"))
EXE = os.path.join(BUILD, "morvik-pravel")
TWIN = os.path.join(BUILD, "pravel-twin")
ROWS = []


def row(what, value, reference, ratio, bound):
    ROWS.append((what, value, reference, ratio, bound))
    print(f"  {what}: {value} (reference {reference}; {ratio})", flush=True)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p


def spawn_bench(n, argv, env=None):
    """Median start-to-exit time (ms) and peak RSS (kB) of n runs, measured by
    the small C helper so that Python's own start and memory are not counted."""
    out = subprocess.run([os.path.join(BUILD, "spawn_bench"), str(n)] + argv, env=env, capture_output=True,
                         text=True, check=True).stdout.split()
    return float(out[0]), float(out[1]), int(out[2])


def startup(n):
    print("start to exit", flush=True)
    home = tempfile.mkdtemp()
    env = dict(os.environ, HOME=home)
    ref, ref_rss, _ = spawn_bench(n, [shutil.which("curl"), "--version"])
    bounds = {"-version": "process start and dynamic loading (libc only)",
              "-reap": "process start; the state directory's lock and breadcrumb",
              "-probe": "loading GTK and WebKitGTK (the window module)"}
    for arg in ("-version", "-reap", "-probe"):
        t, rss, code = spawn_bench(n, [EXE, arg], env)
        row(f"`morvik-pravel {arg}` start to exit (peak RSS; exit status {code})", f"{t:.2f} ms ({rss/1024:.1f} MB)",
            f"`curl --version` {ref:.2f} ms ({ref_rss/1024:.1f} MB)",
            f"{ref/t:.1f}x faster" if t < ref else f"{t/ref:.1f}x slower", bounds[arg])
    shutil.rmtree(home, ignore_errors=True)


def download(n):
    print("verified download of 128 MiB", flush=True)
    d = tempfile.mkdtemp()
    path = os.path.join(d, "artifact")
    with open(path, "wb") as f:
        for _ in range(128):
            f.write(os.urandom(1 << 20))
    sha = hashlib.sha256(open(path, "rb").read()).hexdigest()
    port = free_port()
    srv = subprocess.Popen([sys.executable, "-m", "http.server", str(port), "--bind", "127.0.0.1", "-d", d],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_port(port)
        url = f"http://127.0.0.1:{port}/artifact"
        ours, rss = [], []
        for _ in range(n):
            out = subprocess.run([os.path.join(BUILD, "download_bench"), url, sha, os.path.join(d, "dl")],
                                 capture_output=True, text=True, check=True).stdout.split()
            ours.append(float(out[0]))
            rss.append(int(out[2]))
            os.remove(os.path.join(d, "dl"))
        refs = []
        for _ in range(n):
            t0 = time.perf_counter()
            subprocess.run(f"curl -s {url} | sha256sum", shell=True, check=True, stdout=subprocess.DEVNULL)
            refs.append(time.perf_counter() - t0)
        mb = 128.0
        t, r = statistics.median(ours), statistics.median(refs)
        row("download + SHA-256 of 128 MiB, throughput", f"{mb/t:.0f} MiB/s", f"`curl | sha256sum` {mb/r:.0f} MiB/s",
            f"{r/t:.2f}x", "the local server, hashing and the disk write")
        row("download peak resident memory", f"{statistics.median(rss)/1024:.1f} MB", "target under 16 MiB", "-",
            "curl's buffers; the body streams to disk")
    finally:
        srv.terminate()
        srv.wait()
        shutil.rmtree(d, ignore_errors=True)


def wait_port(port):
    for _ in range(100):
        try:
            socket.create_connection(("127.0.0.1", port), 0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    raise RuntimeError("server did not start")


class Scenario:
    """One twin in text mode against the demonstration Console."""

    def __init__(self, console_args=(), standin=None, scale=None, image=None):
        self.home = tempfile.mkdtemp()
        self.port = free_port()
        self.console = subprocess.Popen(
            [sys.executable, os.path.join(TOP, "tools", "demo_console.py"), "--port", str(self.port),
             "--artifact", image[0]] + list(console_args), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_port(self.port)
        env = dict(os.environ, HOME=self.home, PRAVEL_TWIN_CONSOLE=f"http://127.0.0.1:{self.port}",
                   PRAVEL_TWIN_PLATFORM="darwin/amd64",
                   PRAVEL_TWIN_ARTIFACT=f"http://127.0.0.1:{self.port}/artifact {image[1]}",
                   PRAVEL_TWIN_TOOLS=os.path.join(TOP, "tests", "standins", "tools"))
        if scale:
            env["PRAVEL_TWIN_TIME_SCALE"] = str(scale)
        for k, v in (standin or {}).items():
            env["STANDIN_RUSTDESK_" + k] = v
        self.proc = subprocess.Popen([TWIN, "-cli"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env)
        self.out = b""
        self.q = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        self.proc.stdin.write("Mario Rossi\nOfficina Rossi\n+39 02 1234567\nprova\n".encode())
        self.proc.stdin.flush()

    def _read(self):
        while True:
            b = self.proc.stdout.read1(4096)
            if not b:
                self.q.put(None)
                return
            self.q.put((time.perf_counter(), b))

    def wait_for(self, text, timeout=60):
        deadline = time.time() + timeout
        needle = text.encode()
        while needle not in self.out:
            item = self.q.get(timeout=max(0.01, deadline - time.time()))
            if item is None:
                raise RuntimeError(f"program ended before {text!r}: {self.out.decode(errors='replace')}")
            self.out += item[1]
        return time.perf_counter()

    def quit_latency(self, end_text):
        self.out = b""
        t0 = time.perf_counter()
        self.proc.stdin.write(b"q\n")
        self.proc.stdin.flush()
        return self.wait_for(end_text) - t0

    def close(self):
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            self.proc.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.proc.kill()
        self.console.terminate()
        self.console.wait()
        shutil.rmtree(self.home, ignore_errors=True)


CANCELLED = "Richiesta annullata"
STOPPED = "Assistenza terminata"


def make_image(d):
    img = os.path.join(d, "RustDesk.app", "Contents", "MacOS")
    os.makedirs(img)
    shutil.copy(os.path.join(BUILD, "standins", "rustdesk"), os.path.join(img, "RustDesk"))
    path = os.path.join(d, "image.dmg")
    with tarfile.open(path, "w") as t:
        t.add(os.path.join(d, "RustDesk.app"), arcname="RustDesk.app")
    return path, hashlib.sha256(open(path, "rb").read()).hexdigest()


def latencies(n, image):
    print("Cancel and Stop to the final view", flush=True)
    cases = [
        ("Cancel during the relay wait", dict(console_args=["--auto", "0.5", "--take-only"],
                                              standin={"CONFIRM_MS": "never"}), "tecnico Morvik", CANCELLED),
        ("Cancel during the download", dict(console_args=["--artifact-rate", "20000"]), "In attesa del tecnico",
         CANCELLED),
        ("Cancel during an ID query", dict(console_args=["--auto", "0.5", "--take-only"],
                                           standin={"ID_DELAY_MS": "60000"}), "tecnico Morvik", CANCELLED),
        ("Stop of a live session, RustDesk exits on SIGTERM", dict(console_args=["--auto", "0.5", "--take-only"]),
         "SESSIONE ATTIVA", STOPPED),
        ("Stop of a live session, RustDesk needs SIGKILL", dict(console_args=["--auto", "0.5", "--take-only"],
                                                               standin={"IGNORE_TERM": "1"}),
         "SESSIONE ATTIVA", STOPPED),
    ]
    for name, kw, ready, end in cases:
        ts = []
        for _ in range(n):
            s = Scenario(image=image, **kw)
            try:
                s.wait_for(ready)
                time.sleep(0.5)  # let the phase settle (download under way, query running)
                ts.append(s.quit_latency(end))
            finally:
                s.close()
        t = statistics.median(ts)
        target = "250 ms" if name.startswith("Cancel") else "300 ms (cooperative)"
        row(name, f"{t*1000:.0f} ms", f"bound 1 s; target {target}", f"{t:.2f} of the bound",
            "the process listings of the teardown (`ps`), the final report to the Console")


def idle(image, seconds):
    print(f"waiting for a technician for {seconds} s", flush=True)
    s = Scenario(image=image, console_args=["--poll", "2"])
    try:
        s.wait_for("In attesa del tecnico")
        pid = s.proc.pid
        t0 = cpu(pid)
        time.sleep(seconds)
        used = cpu(pid) - t0
        rss = status_kb(pid, "VmHWM")
        reaper = [p for p in os.listdir("/proc") if p.isdigit() and is_reaper(p, s.home)]
        rrss = status_kb(int(reaper[0]), "VmRSS") if reaper else 0
        row(f"CPU while waiting, 2 s polls, {seconds} s", f"{100*used/seconds:.3f} % of one core",
            "target under 0.2 %", "-", "one poll per 2 s")
        row("resident memory of the text mode while waiting", f"{rss/1024:.1f} MB", "target under 16 MB", "-",
            "libcurl and its TLS stack once the network module is loaded")
        row("resident memory of the waiting reaper", f"{rrss/1024:.1f} MB", "target under 4 MB", "-",
            "libc and the program's own code; the C++ runtime is linked in")
    finally:
        s.close()


def is_reaper(pid, home):
    try:
        cmd = open(f"/proc/{pid}/cmdline", "rb").read().split(b"\0")
        env = open(f"/proc/{pid}/environ", "rb").read()
    except OSError:
        return False
    return b"--reap" in cmd and f"HOME={home}".encode() in env


def cpu(pid):
    f = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(f[11]) + int(f[12])) / os.sysconf("SC_CLK_TCK")


def status_kb(pid, key):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0


def window_run(argv, env):
    """First paint (ms), program VmRSS, VmHWM and tree PSS (kB) of one window."""
    out = subprocess.run([os.path.join(BUILD, "window_bench")] + argv, env=env, capture_output=True, text=True,
                         timeout=60)
    if out.returncode != 0:
        raise RuntimeError(f"window_bench {os.path.basename(argv[0])}: " + out.stderr.strip())
    return [float(x) for x in out.stdout.split()]


def window(n, image):
    helper = os.path.join(BUILD, "window_bench")
    bare = os.path.join(BUILD, "bare_webkit")
    if not os.path.exists(helper) or not os.path.exists(bare) or not os.environ.get("DISPLAY"):
        print("window mode: skipped (no window module or no display)", flush=True)
        return
    print("window mode: start to first paint, beside a bare WebKitGTK window", flush=True)
    product, reference = [], []
    # Taken in turns, so that both meet the machine in the same state.
    for _ in range(n):
        home = tempfile.mkdtemp()
        port = free_port()
        env = dict(os.environ, HOME=home, PRAVEL_TWIN_CONSOLE=f"http://127.0.0.1:{port}",
                   PRAVEL_TWIN_PLATFORM="darwin/amd64",
                   PRAVEL_TWIN_ARTIFACT=f"http://127.0.0.1:{port}/artifact {image[1]}",
                   PRAVEL_TWIN_TOOLS=os.path.join(TOP, "tests", "standins", "tools"))
        product.append(window_run([TWIN], env))
        shutil.rmtree(home, ignore_errors=True)
        reference.append(window_run([bare, os.path.join(TOP, "web", "page.html")], dict(os.environ)))
    med = lambda runs, i: statistics.median(r[i] for r in runs)
    paint, ref_paint = med(product, 0), med(reference, 0)
    rss, hwm, tree = (med(product, i) / 1024 for i in (1, 2, 3))
    ref_rss, ref_hwm, ref_tree = (med(reference, i) / 1024 for i in (1, 2, 3))
    row("window mode start to first paint of the form", f"{paint:.0f} ms",
        f"bare WebKitGTK window, same page and size {ref_paint:.0f} ms", f"{paint/ref_paint:.2f}x",
        "GTK and WebKitGTK start-up, WebKit's web process, the page's first layout")
    row("resident memory of the window mode, form shown", f"{rss:.1f} MB (peak {hwm:.1f} MB)",
        f"bare WebKitGTK window {ref_rss:.1f} MB (peak {ref_hwm:.1f} MB)", f"{rss/ref_rss:.2f}x",
        "GTK, WebKitGTK and the graphics stack in the program's own process")
    row("memory of the window mode with WebKit's processes (sum of PSS)", f"{tree:.1f} MB",
        f"bare WebKitGTK window {ref_tree:.1f} MB", f"{tree/ref_tree:.2f}x",
        "WebKit's web and network processes (JavaScriptCore, the page's rendering)")


def sizes():
    print("sizes", flush=True)
    d = tempfile.mkdtemp()
    for name in ("morvik-pravel", "morvik-pravel-net.so", "morvik-pravel-ui.so"):
        src = os.path.join(BUILD, name)
        if not os.path.exists(src):
            continue
        dst = os.path.join(d, name)
        shutil.copy(src, dst)
        subprocess.run(["strip", "--strip-all", dst], check=True)
        row(f"stripped size of {name}", f"{os.path.getsize(dst)/1024:.0f} KiB", "-", "-", "code size")
    shutil.rmtree(d, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--idle", type=int, default=60)
    ap.add_argument("--out")
    parts = ("startup", "download", "latencies", "idle", "window", "sizes")
    ap.add_argument("--only", choices=parts, action="append", help="run only these parts (repeatable)")
    a = ap.parse_args()
    only = set(a.only or parts)
    d = tempfile.mkdtemp()
    image = make_image(d)
    if "startup" in only:
        startup(max(a.runs, 30))
    if "download" in only:
        download(a.runs)
    if "latencies" in only:
        latencies(max(1, a.runs // 2), image)
    if "idle" in only:
        idle(image, a.idle)
    if "window" in only:
        window(max(1, a.runs // 2), image)
    if "sizes" in only:
        sizes()
    shutil.rmtree(d, ignore_errors=True)
    lines = ["| figure | value | reference | ratio | bounded by |", "|---|---|---|---|---|"]
    lines += [f"| {w} | {v} | {r} | {q} | {b} |" for (w, v, r, q, b) in ROWS]
    table = "\n".join(lines)
    print("\n" + table)
    if a.out:
        open(a.out, "w").write(table + "\n")


if __name__ == "__main__":
    main()

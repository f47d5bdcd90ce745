#!/usr/bin/env python3
"""`vantrel proxy` under a low descriptor limit, with more idle clients than descriptors allow.

Starts the proxy (a child process, on 127.0.0.1 only) under RLIMIT_NOFILE = --limit (soft and hard,
so that it cannot raise it), opens --idle connections that send nothing and keeps them, then for
--window seconds connects a new client every --every seconds, asks for the status page and times
its answer. Reports the proxy's CPU time over the window (from /proc/PID/stat), each new client's
answer and time, and how many of the idle connections the proxy answered and closed.

    python3 bench/descriptor_pressure.py build/native [--limit 256] [--idle 600] [--window 10]
"""
import argparse
import os
import resource
import select
import socket
import subprocess
import sys
import tempfile
import time


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    ticks = os.sysconf("SC_CLK_TCK")
    return (int(fields[11]) + int(fields[12])) / ticks  # utime, stime


def ask(port, timeout):
    """Connects, sends a status page request, returns (status line or why not, seconds)."""
    start = time.monotonic()
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    except OSError as e:
        return f"connect failed: {e}", time.monotonic() - start
    try:
        s.settimeout(max(0.01, timeout - (time.monotonic() - start)))
        s.sendall(b"GET / HTTP/1.1\r\nHost: vantrel.proxy\r\n\r\n")
        data = s.recv(256)
        line = data.split(b"\r\n", 1)[0].decode("latin-1") if data else "closed without an answer"
    except OSError as e:
        line = f"no answer: {e}"
    finally:
        s.close()
    return line, time.monotonic() - start


def main():
    p = argparse.ArgumentParser()
    p.add_argument("build", help="build directory, e.g. build/native")
    p.add_argument("--limit", type=int, default=256)
    p.add_argument("--idle", type=int, default=600)
    p.add_argument("--window", type=float, default=10.0)
    p.add_argument("--every", type=float, default=1.0)
    p.add_argument("--timeout", type=float, default=5.0, help="for each new client's answer")
    p.add_argument("--program", help="the vantrel program (default: BUILD/bin/vantrel)")
    p.add_argument("--lower-after-start", action="store_true",
                   help="start with this process's limit and lower the proxy's to --limit once it listens, so "
                        "that its connection bound no longer fits and accepting runs out of descriptors")
    a = p.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    want = a.idle + 64
    if soft < want:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(want, hard), hard))

    program = a.program or os.path.join(a.build, "bin", "vantrel")
    module = os.path.join(a.build, "bin", "libvantrel_adblock.so")
    work = tempfile.mkdtemp(prefix="vantrel-descriptors-")
    log = os.path.join(work, "proxy.log")
    env = dict(os.environ, QUORVANE_REGISTRY=os.path.join(work, "registry.reg"), XDG_RUNTIME_DIR=work)

    def limit():
        resource.setrlimit(resource.RLIMIT_NOFILE, (a.limit, a.limit))

    proxy = subprocess.Popen([program, "proxy", "--listen", "127.0.0.1:0", "--log", log, "--module", module],
                             env=env, preexec_fn=None if a.lower_after_start else limit,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        port = 0
        for _ in range(200):
            text = open(log).read() if os.path.exists(log) else ""
            at = text.find("listening on 127.0.0.1:")
            if at >= 0:
                port = int(text[at + 23:].split()[0])
                break
            time.sleep(0.025)
        if not port:
            sys.exit("the proxy did not start:\n" + (open(log).read() if os.path.exists(log) else ""))
        if a.lower_after_start:
            resource.prlimit(proxy.pid, resource.RLIMIT_NOFILE, (a.limit, a.limit))

        idle = []
        for _ in range(a.idle):
            s = socket.socket()
            s.setblocking(False)
            s.connect_ex(("127.0.0.1", port))
            idle.append(s)
        time.sleep(0.5)

        answers = []
        cpu0, t0 = cpu_seconds(proxy.pid), time.monotonic()
        while time.monotonic() - t0 < a.window:
            answers.append(ask(port, a.timeout))
            rest = a.every - answers[-1][1]
            if rest > 0:
                time.sleep(min(rest, max(0.0, a.window - (time.monotonic() - t0))))
        elapsed = time.monotonic() - t0
        cpu = cpu_seconds(proxy.pid) - cpu0

        # Idle connections the proxy answered (503) and closed, and those it still holds.
        answered = closed = held = 0
        for s in idle:
            r, _, _ = select.select([s], [], [], 0)
            if not r:
                held += 1
                continue
            try:
                data = s.recv(64)
                if data.startswith(b"HTTP/1.1 503"):
                    answered += 1
                else:
                    closed += 1
            except OSError:
                closed += 1
        for s in idle:
            s.close()

        notes = [l for l in open(log).read().splitlines()
                 if "connections at once" in l or "descriptor" in l or "cannot accept" in l]
        how = " (lowered after start)" if a.lower_after_start else ""
        print(f"descriptor limit {a.limit}{how}, {a.idle} idle connections, window {elapsed:.1f} s")
        for n in notes:
            print("  log:", n)
        print(f"proxy CPU in the window: {cpu:.2f} s")
        worst = max(t for _, t in answers) if answers else 0
        print(f"new clients: {len(answers)}, slowest answer {worst * 1000:.0f} ms")
        for line, t in answers:
            print(f"  {t * 1000:7.1f} ms  {line}")
        print(f"idle connections: {answered} answered 503, {closed} closed otherwise, {held} still held")
    finally:
        proxy.terminate()
        try:
            proxy.wait(timeout=15)
        except subprocess.TimeoutExpired:
            proxy.kill()
            proxy.wait()


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Runs the commands that call Twilio behind a network's round trip and
prints each one's wall time in RTTs, beside curl making the same calls and
beside the floor (stdlib only).

bench/latency_proxy.py stands between the run and bench/fake_server and adds
the round trip; for the HTTP/2 rows Debian's nghttpx stands between the
proxy and the fake (HTTP/2 over TLS to the run, HTTP/1.1 over TLS to the
fake, on loopback). The REST base is 127.0.0.1 and the Messaging base
localhost, two hosts as Twilio's are. curl replays the very requests the
plug-in made (the fake logs them), in order, in one invocation that reuses
its connections. The floor is one RTT per call made one after the other,
plus two per connection that must be opened (TCP, then TLS 1.3): one per
host, and a new one for every POST after the first call, since a POST never
goes out on a reused connection (so that libcurl cannot send it twice).

    latency.py BUILD_DIR INPUTS_DIR [RTT_MS] [RESULTS_FILE]

Prints one line per scenario and a verdict; exits 1 when a counted target is
missed. A target marked pending is shown but not counted: it belongs to work
not built yet.
"""
import json
import os
import socket
import statistics
import subprocess
import sys
import threading
import time

BUILD = os.path.abspath(sys.argv[1])
INPUTS = os.path.abspath(sys.argv[2])
RTT = float(sys.argv[3]) / 1000 if len(sys.argv) > 3 else 0.050
RESULTS = sys.argv[4] if len(sys.argv) > 4 else os.path.join(BUILD, "latency.md")
HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER = os.path.join(BUILD, "bench", "bench_driver")
FAKE = os.path.join(BUILD, "bench", "fake_server")
PROXY = [sys.executable, os.path.join(HERE, "latency_proxy.py")]
ACCOUNT = open(os.path.join(INPUTS, "account")).read().strip()

NGHTTPX = "nghttpx"

# (name, request file, rounds, {protocol: target in RTTs or None}, target pending)
SCENARIOS = [
    ("status", "status.json", 15, {"1.1": None, "2": None}, False),
    ("sms, send mode, fromNumber set", "sms-from.json", 15, {"1.1": None, "2": None}, False),
    ("sms, sender listed first", "sms-list.json", 15, {"1.1": 4.5, "2": 4.5}, False),
    ("poll, 20 outstanding", "poll-20.json", 5, {"1.1": None, "2": None}, False),
    ("poll, 100 outstanding", "poll-100.json", 3, {"1.1": 18, "2": 8}, False),
    ("poll, 500 outstanding", "outstanding-poll.json", 3, {"2": 24}, False),
    ("check", "check.json", 15, {"1.1": 6, "2": 6}, False),
]


class Fake:
    def __init__(self, count):
        self.p = subprocess.Popen([FAKE, ACCOUNT, str(count)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True)
        self.port, self.ca = self.p.stdout.readline().split()

    def ask(self, line):
        self.p.stdin.write(line + "\n")
        self.p.stdin.flush()

    def stats(self):
        self.ask("stats")
        connections, requests = self.p.stdout.readline().split()
        return int(connections), int(requests)

    def identity(self):
        self.ask("identity")
        return self.p.stdout.readline().split()

    def log(self, since):
        self.ask(f"log {since}")
        out = []
        for line in iter(self.p.stdout.readline, "\n"):
            out.append(json.loads(line))
        return out

    def close(self):
        self.p.stdin.close()
        self.p.wait()


class Proxy:
    def __init__(self, upstream):
        self.p = subprocess.Popen([*PROXY, str(RTT * 1000), str(upstream)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        self.port = int(self.p.stdout.readline())

    def connections(self):
        self.p.stdin.write("count\n")
        self.p.stdin.flush()
        return int(self.p.stdout.readline())

    def close(self):
        self.p.stdin.close()
        self.p.wait()


class Front:
    """nghttpx: HTTP/2 over TLS before the fake, one process, its own settings only."""

    def __init__(self, fake):
        key, cert = fake.identity()
        probe = socket.socket()
        probe.bind(("127.0.0.1", 0))
        self.port = probe.getsockname()[1]
        probe.close()
        self.p = subprocess.Popen(
            [NGHTTPX, "--conf=/dev/null", "--single-process", f"--frontend=127.0.0.1,{self.port}",
             f"--backend=127.0.0.1,{fake.port};;tls", "--insecure", "--workers=1",
             "--backend-connections-per-host=128", "--no-ocsp", "--log-level=FATAL", "--errorlog-file=/dev/null",
             "--accesslog-file=/dev/null", key, cert], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        for _ in range(500):
            try:
                socket.create_connection(("127.0.0.1", self.port)).close()
                return
            except OSError:
                time.sleep(0.01)
        raise RuntimeError("nghttpx did not start")

    def close(self):
        self.p.terminate()
        self.p.wait()


def calibrate():
    """Connect and ten one-byte round trips through the proxy: 11 RTT ideally."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)

    def echo():
        conn, _ = listener.accept()
        while data := conn.recv(64):
            conn.sendall(data)
        conn.close()

    threading.Thread(target=echo, daemon=True).start()
    proxy = Proxy(listener.getsockname()[1])
    try:
        start = time.perf_counter()
        s = socket.create_connection(("127.0.0.1", proxy.port))
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        for _ in range(10):
            s.sendall(b"x")
            s.recv(1)
        elapsed = time.perf_counter() - start
        s.close()
    finally:
        proxy.close()
        listener.close()
    return elapsed / RTT


def timed(argv, stdin):
    with open(stdin, "rb") as f:
        start = time.perf_counter()
        subprocess.run(argv, stdin=f, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return time.perf_counter() - start


def messaging(call):
    return call["path"].startswith("/v1/")


def curl_argv(bases, ca, calls):
    """One curl invocation that makes the same calls in order, as a person would."""
    argv = ["curl", "-s"]
    for k, c in enumerate(calls):
        if k:
            argv.append("--next")
        argv += ["-u", "SKbench:benchSecret", "-H", "Accept: application/json", "--cacert", ca, "-o", "/dev/null"]
        if c["method"] == "POST":
            argv += ["--data-raw", c["body"]]
        argv.append(bases[messaging(c)] + c["path"] + ("?" + c["query"] if c["query"] else ""))
    return argv


def load():
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


def main():
    check = calibrate()
    print(f"latency: RTT {RTT * 1000:.0f} ms; proxy check: connect and 10 round trips took "
          f"{check:.2f} RTT (11 ideally); load average {load()}", flush=True)
    if check > 11.6:
        # The proxy waits for the CPU on a busy machine: every crossing is late.
        print("latency: the proxy is late, the machine is busy; these figures run high", flush=True)
    fake = Fake(500)
    front = Front(fake)
    proxies = {"1.1": Proxy(int(fake.port)), "2": Proxy(front.port)}
    rows = []
    try:
        for name, request, rounds, targets, pending in SCENARIOS:
            for protocol, target in targets.items():
                proxy = proxies[protocol]
                bases = [f"https://127.0.0.1:{proxy.port}", f"https://localhost:{proxy.port}"]
                driver = [DRIVER, bases[0], fake.ca, bases[1]]
                stdin = os.path.join(INPUTS, request)
                _, r0 = fake.stats()
                p0 = proxy.connections()
                timed(driver, stdin)  # also a warm-up of the page cache
                p1 = proxy.connections()
                calls = fake.log(r0)
                curl = curl_argv(bases, fake.ca, calls)
                timed(curl, "/dev/null")
                p2 = proxy.connections()
                hosts = len({messaging(c) for c in calls})
                must_open = hosts + sum(1 for k, c in enumerate(calls) if k and c["method"] == "POST")
                floor = len(calls) + 2 * must_open
                ours, theirs = [], []
                for r in range(rounds):
                    pair = [(ours, driver, stdin), (theirs, curl, "/dev/null")]
                    for out, argv, inp in pair if r % 2 == 0 else reversed(pair):
                        out.append(timed(argv, inp) / RTT)
                label = f"{name}, HTTP/{protocol}"
                row = {"scenario": label, "calls": len(calls), "connections": p1 - p0, "curl_connections": p2 - p1,
                       "rtt": statistics.median(ours), "curl_rtt": statistics.median(theirs), "floor": floor,
                       "target": target, "pending": pending, "runs": rounds}
                row["ok"] = target is None or row["rtt"] <= target
                rows.append(row)
                verdict = ""
                if target is not None:
                    verdict = f" (target ≤ {target}: " + ("met" if row["ok"] else "missed, pending" if pending else
                                                          "MISSED") + ")"
                print(f"{label}: {row['rtt']:.1f} RTT{verdict}; curl {row['curl_rtt']:.1f} RTT; floor {floor} "
                      f"({len(calls)} call(s), {must_open} connection(s)); plug-in opened {row['connections']}, "
                      f"curl {row['curl_connections']}", flush=True)
    finally:
        for proxy in proxies.values():
            proxy.close()
        front.close()
        fake.close()

    with open(RESULTS, "w") as f:
        f.write(f"RTT {RTT * 1000:.0f} ms; each figure is the median of the runs, wall time from start to exit; "
                f"load average at the end {load()}.\n\n"
                "| scenario | calls | plug-in | curl, same calls | floor | connections (plug-in / curl) |"
                " target |\n|---|---|---|---|---|---|---|\n")
        for r in rows:
            target = "" if r["target"] is None else \
                f"≤ {r['target']}{' (pending)' if r['pending'] else ''}{'' if r['ok'] else ', missed'}"
            f.write(f"| {r['scenario']} | {r['calls']} | {r['rtt']:.1f} RTT | {r['curl_rtt']:.1f} RTT | "
                    f"{r['floor']} RTT | {r['connections']} / {r['curl_connections']} | {target} |\n")
    print(f"latency table: {RESULTS}")
    missed = [r["scenario"] for r in rows if not r["ok"] and not r["pending"]]
    pending = [r["scenario"] for r in rows if not r["ok"] and r["pending"]]
    print(f"latency verdict: {len(rows) - len(missed) - len(pending)} of {len(rows)} scenarios met or have no target"
          + (f"; missed: {', '.join(missed)}" if missed else "")
          + (f"; pending work, not counted: {', '.join(pending)}" if pending else ""))
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Where a first call's start-up goes, step by step, and the whole runs that
the start-up targets compare (stdlib only).

bench/startup_steps times loading libcurl with lazy binding (as the plug-in
does) and with every symbol bound at once, then resolving, the global
initialisation, the first handles and one GET to the local fake; each
variant runs many times, alternating, and the medians are printed. Then the
whole runs, alternating and timed with wait4 (no shell): one status through
bench_driver against curl with the same one-certificate trust store, and a
run that calls nobody against the echo floor.

    steps.py BUILD_DIR INPUTS_DIR [RUNS]
"""
import os
import statistics
import subprocess
import sys
import time

BUILD = os.path.abspath(sys.argv[1])
INPUTS = os.path.abspath(sys.argv[2])
RUNS = int(sys.argv[3]) if len(sys.argv) > 3 else 200
STEPS = os.path.join(BUILD, "bench", "startup_steps")
ACCOUNT = open(os.path.join(INPUTS, "account")).read().strip()


def wall(argv, stdin):
    """Seconds from fork to exit, measured by wait4 in this process."""
    with open(stdin, "rb") as f:
        start = time.perf_counter()
        p = subprocess.Popen(argv, stdin=f, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.wait4(p.pid, 0)
        return time.perf_counter() - start


def main():
    fake = subprocess.Popen([os.path.join(BUILD, "bench", "fake_server"), ACCOUNT, "1"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    port, ca = fake.stdout.readline().split()
    base = f"https://127.0.0.1:{port}"
    url = f"{base}/2010-04-01/Accounts/{ACCOUNT}/Messages/SM{0:032x}.json"
    print(f"steps: {RUNS} runs of each, alternating; load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    try:
        steps = {"lazy": {}, "now": {}}
        for k in range(RUNS):
            for mode in ("lazy", "now") if k % 2 == 0 else ("now", "lazy"):
                out = subprocess.run([STEPS, mode, url, ca], capture_output=True, text=True).stdout
                for line in out.splitlines():
                    name, micros = line.split()
                    steps[mode].setdefault(name, []).append(int(micros))
        for mode, times in steps.items():
            print(f"steps, {mode} binding: " + ", ".join(f"{n} {statistics.median(t) / 1000:.2f} ms"
                                                         for n, t in times.items()))
        driver = [os.path.join(BUILD, "bench", "bench_driver"), base, ca]
        curl = ["curl", "-s", "-u", "SKbench:benchSecret", "-H", "Accept: application/json", "--cacert", ca, "-o",
                "/dev/null", url]
        plugin = [os.path.join(BUILD, "twilio-plugin")]
        echo = [os.path.join(BUILD, "bench", "floor_echo")]
        pairs = [("one status", driver, os.path.join(INPUTS, "status.json"), "curl", curl, "/dev/null"),
                 ("a run that calls nobody", plugin, os.path.join(INPUTS, "unknown.json"), "echo", echo,
                  os.path.join(INPUTS, "unknown.json"))]
        for name, ours, ours_in, floor_name, floor, floor_in in pairs:
            a, b = [], []
            for k in range(RUNS):
                order = [(a, ours, ours_in), (b, floor, floor_in)]
                for out, argv, stdin in order if k % 2 == 0 else reversed(order):
                    out.append(wall(argv, stdin))
            ma, mb = statistics.median(a), statistics.median(b)
            print(f"{name}: {ma * 1000:.2f} ms against {floor_name} {mb * 1000:.2f} ms: {ma / mb:.3f}x")
    finally:
        fake.stdin.close()
        fake.wait()
    print(f"steps: load average at the end {' '.join(f'{x:.2f}' for x in os.getloadavg())}")


if __name__ == "__main__":
    main()

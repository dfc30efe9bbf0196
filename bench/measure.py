#!/usr/bin/env python3
"""Runs every benchmark scenario and prints its figures (stdlib only).

Each scenario runs a command and its floor alternately: hyperfine times them
in rounds whose order flips each round, so that a busy moment of the machine
falls on both; peak memory (max RSS) comes from wait4 over alternating runs.
Figures: the median wall time of each, their ratio, and the peak RSS. A
floor may be the sum of two commands (the poll that finds nothing new: the
RapidJSON floor plus curl's one fetch).

    measure.py BUILD_DIR INPUTS_DIR [RESULTS_FILE]

BENCH_ONLY=a,d in the environment runs only the scenarios of those letters.
Ends with a verdict line; exits 1 when a target is missed.
"""
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile

BUILD = os.path.abspath(sys.argv[1])
INPUTS = os.path.abspath(sys.argv[2])
RESULTS = sys.argv[3] if len(sys.argv) > 3 else os.path.join(BUILD, "results.md")
PLUGIN = os.path.join(BUILD, "twilio-plugin")
DRIVER = os.path.join(BUILD, "bench", "bench_driver")
ECHO = os.path.join(BUILD, "bench", "floor_echo")
RAPID = os.path.join(BUILD, "bench", "floor_rapidjson")
FAKE = os.path.join(BUILD, "bench", "fake_server")
PEAK = os.path.join(BUILD, "bench", "peak")
MIB = 1024 * 1024
SIZES = json.load(open(os.path.join(INPUTS, "sizes.json")))
ACCOUNT = open(os.path.join(INPUTS, "account")).read().strip()
ONLY = set(filter(None, os.environ.get("BENCH_ONLY", "").split(",")))
rows = []


def wanted(letter):
    return not ONLY or letter in ONLY


def shell(argv, stdin):
    return " ".join(shlex.quote(a) for a in argv) + " < " + shlex.quote(stdin) + " > /dev/null"


def hyperfine_times(commands, rounds, runs):
    """Median seconds of each shell command, in rounds of alternating order.

    Exit statuses are not checked: a run with an unknown command ends with 1.
    """
    times = {c: [] for c in commands}
    for r in range(rounds):
        order = commands if r % 2 == 0 else list(reversed(commands))
        with tempfile.NamedTemporaryFile(suffix=".json") as out:
            subprocess.run(["hyperfine", "--style", "none", "--shell", "bash", "--ignore-failure", "--warmup", "1", "--runs", str(runs),
                            "--export-json", out.name, *order], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            for result in json.load(open(out.name))["results"]:
                times[result["command"]].extend(result["times"])
    return {c: statistics.median(t) for c, t in times.items()}


def peak_rss(argv, stdin, runs):
    """The largest max RSS, in bytes, of a few runs of a command, and the bytes it wrote."""
    argv = [argv[0] if os.path.isabs(argv[0]) else shutil.which(argv[0]), *argv[1:]]
    peaks, written = [], 0
    for _ in range(runs):
        kib, out = subprocess.run([PEAK, stdin, *argv], check=True, capture_output=True, text=True).stdout.split()
        peaks.append(int(kib) * 1024)
        written = max(written, int(out))
    return max(peaks), written


def scenario(name, argv, stdin, floor_name, floor_argv, floor_stdin, rounds, runs, target=None, input_size=None,
             rss_cap=None, floor_plus=None, bounded=False):
    """floor_plus: (argv, stdin) of a second command whose median adds to the floor's. bounded: the memory
    target is 2 x (request bytes + output bytes) + 16 MiB, the bound of every large request's shape."""
    a, b = shell(argv, stdin), shell(floor_argv, floor_stdin)
    commands = [a, b]
    if floor_plus:
        commands.append(shell(*floor_plus))
    medians = hyperfine_times(commands, rounds, runs)
    if floor_plus:
        medians[b] += medians[commands[2]]
    rss, floor_rss, written = 0, 0, 0
    for _ in range(2):  # alternating
        peak, out = peak_rss(argv, stdin, 2)
        rss, written = max(rss, peak), max(written, out)
        floor_rss = max(floor_rss, peak_rss(floor_argv, floor_stdin, 2)[0])
    size = input_size if input_size is not None else os.path.getsize(stdin)
    if bounded:
        mem_target = 2 * (size + written) + 16 * MIB
    else:
        mem_target = rss_cap if rss_cap is not None else 2 * size + 16 * 1000 * 1000
    row = {
        "scenario": name, "floor": floor_name, "ms": medians[a] * 1000, "floor_ms": medians[b] * 1000,
        "ratio": medians[a] / medians[b], "target": target, "rss": rss, "floor_rss": floor_rss,
        "rss_target": mem_target, "input": size, "output": written, "runs": rounds * runs,
    }
    row["time_ok"] = target is None or row["ratio"] <= target
    row["rss_ok"] = rss <= mem_target
    rows.append(row)
    print(f"{name}: {row['ms']:.2f} ms (floor {floor_name} {row['floor_ms']:.2f} ms), ratio {row['ratio']:.2f}"
          + (f" (target {target}: {'met' if row['time_ok'] else 'MISSED'})" if target else "")
          + f"; {written / 1e6:.2f} MB written; peak RSS {rss / MIB:.1f} MiB (floor {floor_rss / MIB:.1f} MiB; target below "
          + f"{mem_target / MIB:.1f} MiB: {'met' if row['rss_ok'] else 'MISSED'})", flush=True)
    return row


class fakeServer:
    """bench/fake_server, started for the scenarios that call Twilio."""

    def __init__(self, count):
        self.p = subprocess.Popen([FAKE, ACCOUNT, str(count)], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True)
        port, self.ca = self.p.stdout.readline().split()
        self.base = f"https://127.0.0.1:{port}"

    def stats(self):
        self.p.stdin.write("stats\n")
        self.p.stdin.flush()
        connections, requests = self.p.stdout.readline().split()
        return int(connections), int(requests)

    def close(self):
        self.p.stdin.close()
        self.p.wait()


def count_calls(fake, argv, stdin):
    before = fake.stats()
    with open(stdin, "rb") as f:
        subprocess.run(argv, stdin=f, stdout=subprocess.DEVNULL)
    after = fake.stats()
    return after[0] - before[0], after[1] - before[1]


def hashed_dir(ca):
    """/etc/ssl/certs's hashed links with the fake's CA among them, for curl --capath."""
    d = os.path.join(INPUTS, "capath")
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    for name in os.listdir("/etc/ssl/certs"):
        if name.endswith(".pem"):
            os.symlink(os.path.realpath(os.path.join("/etc/ssl/certs", name)), os.path.join(d, name))
    shutil.copy(ca, os.path.join(d, "fake-twilio-ca.pem"))
    subprocess.run(["openssl", "rehash", d], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return d


def main():
    inp = lambda name: os.path.join(INPUTS, name)
    print(f"machine: {os.cpu_count()} cores, {cpu_model()}; load average {load()}", flush=True)

    # a. Runs that call nobody.
    if wanted("a"):
        for name in ["unknown.json", "allowlist-empty.json"]:
            scenario(f"a. {name[:-5]}", [PLUGIN], inp(name), "echo", [ECHO], inp(name), 10, 20, 1.10)

    fake = fakeServer(500)
    try:
        driver = [DRIVER, fake.base, fake.ca]
        # curl trusts the fake's CA file alone: one certificate read, as the
        # plug-in reads the one file of Twilio's root from the hashed
        # directory. (curl --capath alone does not do that: Debian's curl
        # parses its whole bundle as well.)
        auth = ["-u", "SKbench:benchSecret", "-H", "Accept: application/json", "--cacert", fake.ca, "-s"]
        status_url = f"{fake.base}/2010-04-01/Accounts/{ACCOUNT}/Messages/SM{0:032x}.json"
        curl1 = ["curl", *auth, status_url]
        # b. Large state: "allowlist" in the shipped binary, "poll" that finds
        # nothing new through the driver, against RapidJSON's parse and write
        # plus curl's one fetch.
        if wanted("b"):
            scenario("b. large allowlist", [PLUGIN], inp("large-allowlist.json"), "rapidjson", [RAPID],
                     inp("large-allowlist.json"), 6, 10, 1.5)
            scenario("b. large poll", driver, inp("large-poll.json"), "rapidjson + curl x1", [RAPID],
                     inp("large-poll.json"), 6, 10, 1.25, floor_plus=(curl1, "/dev/null"))
            handshakes, calls = count_calls(fake, driver, inp("large-poll.json"))
            print(f"b. large poll: {calls} call(s), {handshakes} TLS handshake(s)")

        # c. 500 outstanding messages against curl fetching the same 500
        # addresses in one invocation.
        if wanted("c"):
            urls = os.path.join(INPUTS, "outstanding-urls.cfg")
            with open(urls, "w") as f:
                for n in range(500):
                    f.write(f'url = "{fake.base}/2010-04-01/Accounts/{ACCOUNT}/Messages/SM{n:032x}.json"\n')
            curl500 = ["curl", *auth, "-K", urls]
            row = scenario("c. poll of 500 outstanding", driver, inp("outstanding-poll.json"), "curl x500", curl500,
                           "/dev/null", 4, 5, 1.25, input_size=os.path.getsize(inp("outstanding-poll.json")))
            handshakes, calls = count_calls(fake, driver, inp("outstanding-poll.json"))
            curl_handshakes, curl_calls = count_calls(fake, curl500, "/dev/null")
            row["handshakes"] = handshakes
            # The reads go 8 at a time: over HTTP/1.1, as this fake speaks,
            # on one connection each, every one opened once.
            row["time_ok"] = row["time_ok"] and handshakes <= 8
            print(f"c. poll of 500 outstanding: {calls} call(s), {handshakes} TLS handshake(s) "
                  f"(target at most 8: {'met' if handshakes <= 8 else 'MISSED'}); curl: {curl_calls} call(s), "
                  f"{curl_handshakes} handshake(s)")

        # d. One call against curl fetching the same address once; beside it,
        # curl --capath with a hashed directory, which also parses its bundle.
        if wanted("d"):
            scenario("d. status SM…", driver, inp("status.json"), "curl x1", curl1, "/dev/null", 6, 10, 1.0,
                     rss_cap=15 * MIB)
            capath = ["curl", "-u", "SKbench:benchSecret", "-H", "Accept: application/json", "--capath",
                      hashed_dir(fake.ca), "-s", status_url]
            scenario("d. status SM… (beside curl --capath)", driver, inp("status.json"), "curl x1 --capath", capath,
                     "/dev/null", 4, 10, rss_cap=15 * MIB)
    finally:
        fake.close()

    # e. Large requests of every shape (a long config member, many recipients, many log entries, many work
    # items, a long body): memory within 2 x (request + output) + 16 MiB, and time next to RapidJSON.
    if wanted("e"):
        shapes = ["config", "recipients", "messages", "items", "body"]
        for name in [f"{shape}-10mb.json" for shape in shapes]:
            scenario(f"e. {name[:-5]}", [PLUGIN], inp(name), "rapidjson", [RAPID], inp(name), 2, 5, bounded=True)
        for name in [f"{shape}-100mb.json" for shape in shapes]:
            scenario(f"e. {name[:-5]}", [PLUGIN], inp(name), "rapidjson", [RAPID], inp(name), 2, 2, bounded=True)
        scenario("e. optout, 80,000 descending keys", [PLUGIN], inp("descending-80000.json"), "rapidjson", [RAPID],
                 inp("descending-80000.json"), 4, 5)

    write_results()
    missed = [r["scenario"] + (" (time)" if not r["time_ok"] else "") + (" (memory)" if not r["rss_ok"] else "")
              for r in rows if not (r["time_ok"] and r["rss_ok"])]
    print(f"load average after: {load()}")
    print(f"measure verdict: {len(rows) - len(missed)} of {len(rows)} scenarios met their targets"
          + (f"; missed: {', '.join(missed)}" if missed else ""))
    return 1 if missed else 0


def load():
    return " ".join(f"{x:.2f}" for x in os.getloadavg())


def cpu_model():
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            return line.split(":", 1)[1].strip()
    return "unknown CPU"


def write_results():
    with open(RESULTS, "w") as f:
        f.write(f"{os.cpu_count()} cores, {cpu_model()}; load average at the end {load()}\n\n")
        f.write("| scenario | input | output | median | floor | floor median | ratio (target) | peak RSS | floor RSS |"
                " RSS target |\n|---|---|---|---|---|---|---|---|---|---|\n")
        for r in rows:
            target = f" (≤ {r['target']}{'' if r['time_ok'] else ', missed'})" if r["target"] else ""
            f.write(f"| {r['scenario']} | {r['input'] / 1e6:.2f} MB | {r['output'] / 1e6:.2f} MB | {r['ms']:.2f} ms | {r['floor']} | "
                    f"{r['floor_ms']:.2f} ms | {r['ratio']:.2f}{target} | {r['rss'] / MIB:.1f} MiB | "
                    f"{r['floor_rss'] / MIB:.1f} MiB | < {r['rss_target'] / MIB:.1f} MiB"
                    f"{'' if r['rss_ok'] else ', missed'} |\n")
    print(f"results table: {RESULTS}")


if __name__ == "__main__":
    sys.exit(main())

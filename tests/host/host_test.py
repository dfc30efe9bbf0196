#!/usr/bin/env python3
"""What "Running it in a host" in the README says, against real runs.

- Two runs of one team from one site read lose the first one's poll state,
  and the next poll announces and answers the same texts again; one run at a
  time does not.
- The lines of a run that exits 1 are carried out like any others; a killed
  run leaves whole lines, its recipient records but not its poll state; a
  poll killed after the poll state that precedes a reply's create leaves its
  texts and events new, but the reply's sender answered.
- A host that stops reading gets exit status 1 and no text sent.
- total and cut are not used: a cut state read is taken as the whole one.
- The table of calls: no command makes more Twilio calls or HEAD requests
  than it says, the sandbox's busiest settings make exactly as many, and the
  longest runs are 93 s a call and 30 s a HEAD request.
- Every first word of the refusal table begins a real answer.
- examples/host.py against the sandbox: chained runs, events, the site file,
  and one run per team at a time.
"""
import copy
import fcntl
import importlib.util
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402
from harness import section, table  # noqa: E402

NOW = harness.NOW
SECRET = "sandbox-secret-not-a-real-key"
SERVICE = "MGa5a4d000000000000000000000000001"


class Runner:
    def __init__(self, source, build):
        self.source = source
        self.plugin = os.path.join(build, "twilio-plugin")
        self.sandbox = os.path.join(build, "twilio-sandbox")
        module = importlib.util.spec_from_file_location("host", os.path.join(source, "examples", "host.py"))
        self.host = importlib.util.module_from_spec(module)
        module.loader.exec_module(self.host)

    def example(self, name):
        return harness.example(self.source, name)

    def run(self, request, sandbox=True, options=(), env=None):
        """Exit status, lines and standard error of one run."""
        argv = [self.sandbox, "--now", NOW, *options] if sandbox else [self.plugin]
        return harness.run(argv, request, env=env)

    def on_site(self, request, site):
        """The request with the site's collections as its sites."""
        request = copy.deepcopy(request)
        request["sites"] = self.host.site_reads(site)
        return request

    def carry_out(self, site, lines):
        site = copy.deepcopy(site)
        for line in lines:
            if line["t"] in ("site.put", "site.delete"):
                self.host.carry_out(site, line, NOW)
        return site

    def site_of(self, request):
        """A site holding the documents of the request's own sites."""
        return {read["collection"]: {d["id"]: {k: v for k, v in d.items() if k != "id"} for d in read["documents"]}
                for read in request["sites"]}


def events(lines, kind):
    return [line["payload"] for line in lines if line["t"] == "publish" and line["type"] == kind]


def overlapping_runs(r, expect):
    """The README's five steps, and the same runs one at a time."""
    poll, sms = r.example("poll"), r.example("sms-send")
    start = r.site_of(poll)
    _, a, _ = r.run(r.on_site(poll, start))
    _, b, _ = r.run(r.on_site(sms, start))
    expect("run A answers a text", any(p["autoReply"] for p in events(a, "sent")) and events(a, "received"))
    overlapped = r.carry_out(r.carry_out(start, a), b)
    state = overlapped["state"]["poll"]["doc"]
    expect(f"run B's poll state did not replace run A's: {state}",
           state["inboundSeen"] == {} and "autoRepliedAt" not in state and state["sentToday"] == 1)
    _, c, _ = r.run(r.on_site(poll, overlapped))
    again = [m["sid"] for p in events(c, "received") for m in p["messages"]]
    expect(f"the next poll does not announce run A's texts again: {again}",
           again and again == [m["sid"] for p in events(a, "received") for m in p["messages"]])
    expect("the next poll does not answer them again", any(p["autoReply"] for p in events(c, "sent")))

    serial = r.carry_out(start, a)
    _, b, _ = r.run(r.on_site(sms, serial))
    serial = r.carry_out(serial, b)
    _, c, _ = r.run(r.on_site(poll, serial))
    expect(f"one run at a time: the next poll repeats {events(c, 'received')} {events(c, 'sent')}",
           not events(c, "received") and not events(c, "sent"))


def failed_and_killed_runs(r, scratch, expect):
    # Exit 1: the first item's send, its log entry and its count stand.
    request = r.example("sms-send")
    request["work"].append({"instruction": "hello"})
    status, lines, _ = r.run(request)
    kinds = [(line["t"], line.get("collection") or line.get("type")) for line in lines]
    expect(f"the failing run's lines: {status} {kinds}", status == 1 and kinds == [
        ("progress", None), ("site.put", "state"), ("site.put", "messages"), ("publish", "sent"), ("result", None)])
    site = r.carry_out(r.site_of(request), lines)
    allowlist = r.example("allowlist")
    allowlist["config"] = request["config"]
    _, after, _ = r.run(r.on_site(allowlist, site))
    expect(f"the next run does not count the send: {after[-1]}", "sends today (UTC 2026-12-19): 1 of" in after[-1]["output"])

    # Killed while it waits for a media host that never answers: an opt-out
    # was written at once, the poll state never. The host is on mediaUrlHosts
    # in send mode, since a dry run connects to no address of this machine.
    media = socket.socket()
    media.bind(("127.0.0.1", 0))
    media.listen(1)
    request = r.example("optout")
    request["config"].update(mode="send", mediaUrlHosts=["127.0.0.1"])
    request["work"] = [{"instruction": "optout +16465550123"}, {"instruction": "mms\nTo: +14155550100\nMedia: "
                        f"https://127.0.0.1:{media.getsockname()[1]}/part.png\n\nThe part."}]
    plugin = subprocess.Popen([r.plugin], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    plugin.stdin.write(json.dumps(request).encode())
    plugin.stdin.close()
    media.settimeout(20)
    waiting, _ = media.accept()
    plugin.kill()
    written = plugin.stdout.read()
    plugin.wait()
    waiting.close()
    media.close()
    lines = [json.loads(line) for line in written.decode().splitlines()]
    kinds = [(line["t"], line.get("collection")) for line in lines]
    expect(f"the killed run's lines: {written[-200:]!r}",
           written.endswith(b"\n") and kinds == [("progress", None), ("site.put", "recipients")])
    site = r.carry_out(r.site_of(request), lines)
    sms = r.example("sms")
    sms["work"] = [{"instruction": "sms\nTo: +16465550123\n\nHello"}]
    sms["config"]["sendAllowlist"].append("+16465550123")
    _, after, _ = r.run(r.on_site(sms, site), sandbox=False)
    expect(f"the opt-out of the killed run does not hold: {after[-1]}",
           after[-1].get("error", "").startswith("Refused: +16465550123 opted out (by request on 2026-"))
    expect("the killed run's poll state was written", "poll" not in site["state"])

    # A poll killed right after the poll state that its auto-reply wrote
    # before the create: the next poll announces every text again, but does
    # not answer the one whose reply may have left.
    poll = r.example("poll")
    _, lines, _ = r.run(poll)
    cut = next(k for k, line in enumerate(lines) if line.get("collection") == "state") + 1
    expect(f"the poll wrote its poll state before the reply's create: {lines[cut:cut + 2]}",
           lines[cut]["t"] == "site.put" and lines[cut]["collection"] == "messages"
           and lines[cut + 1].get("type") == "sent")
    _, again, _ = r.run(r.on_site(poll, r.carry_out(r.site_of(poll), lines[:cut])))
    announced = lambda run: sorted(m["sid"] for p in events(run, "received") for m in p["messages"])
    expect(f"after the kill the answered text is answered again: {events(again, 'sent')}", not events(again, "sent"))
    expect(f"after the kill the texts are not announced again: {announced(again)}",
           announced(again) and announced(again) == announced(lines))
    expect(f"after the kill the other events are not published again: {[l for l in again if l['t'] == 'publish']}",
           all(events(again, kind) == events(lines, kind) for kind in ("command", "optout", "optin")))


def host_that_stops_reading(r, expect):
    """A host that closes its end after the first line: the run ends with
    exit status 1 and no text leaves, though the poll would auto-reply."""
    sandbox = subprocess.Popen([r.sandbox, "--now", NOW, "--calls"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE)
    sandbox.stdin.write(json.dumps(r.example("poll")).encode())
    sandbox.stdin.close()
    first = sandbox.stdout.readline()
    sandbox.stdout.close()
    calls = sandbox.stderr.read().decode().splitlines()
    status = sandbox.wait(timeout=60)
    expect(f"a host that stopped reading: first line {first!r}, exit {status}", first.endswith(b"\n") and status == 1)
    expect(f"a host that stopped reading got texts sent: {calls}", not any(c.startswith("POST ") for c in calls))


def site_reads(r, expect):
    poll = r.example("poll")
    plain = r.run(poll)
    marked = copy.deepcopy(poll)
    for read in marked["sites"]:
        read.update(total=len(read["documents"]) + 7, cut="limit")
    expect("total and cut change a run", r.run(marked) == plain)

    # A state read without its poll state: the opt-out in it is not seen,
    # and the poll state written back has none.
    sms = r.example("sms")
    opted = {"optedOut": {"+14155550100": {"keyword": "STOP", "at": "2026-12-01T00:00:00Z"}}}
    whole = copy.deepcopy(sms)
    whole["sites"][0]["documents"] = [{"id": "poll", "doc": opted}]
    _, lines, _ = r.run(whole, sandbox=False)
    expect(f"the opt-out does not hold: {lines[-1]}", lines[-1].get("error", "").startswith("Refused: +14155550100 opted out"))
    cut = copy.deepcopy(sms)
    cut["sites"][0].update(total=1, cut="limit")
    _, lines, _ = r.run(cut, sandbox=False)
    state = [line["doc"] for line in lines if line.get("collection") == "state"]
    expect(f"a cut state read is not taken as whole: {lines}",
           lines[-1].get("ok") and state and state[0]["optedOut"] == {})


def count_calls(r, request, options=()):
    _, lines, err = r.run(request, options=("--calls", *options))
    calls = [line.split(" ", 1) for line in err.splitlines() if line.strip()]
    heads = sum(1 for method, path in calls if path.startswith("/media/"))
    return len(calls) - heads, heads, lines


def busiest(r, **changes):
    """The settings that make the most calls: a toll-free fromNumber, a
    Messaging Service, consented recipients in send mode."""
    request = r.example("poll")
    request["config"].update(messagingServiceSid=SERVICE, allowConsentedRecipients=True,
                             mediaUrlHosts=["127.0.0.1"])
    request["config"].update(changes)
    return request


def command_words(r):
    """The command words, from the plug-in's own list of its commands."""
    _, lines, _ = r.run({"work": [{"instruction": ""}]}, sandbox=False)
    commands = lines[-1]["error"].split("The twilio commands are: ", 1)[1].rstrip(".")
    return [usage.split(" ")[0] for usage in commands.split(", ")]


def calls_table(r, readme, expect):
    with_number = busiest(r)
    no_number = busiest(r, fromNumber=None)
    consented = "sms\nTo: +12125550187\n\nHello"
    media = "".join("Media: https://{sandbox}/media/logo.png\n" for _ in range(10))
    # A text under way: sent an hour before the clock, still queued.
    under_way = {"id": "SMunderway0000000000000000000000001", "doc": {
        "sid": "SMunderway0000000000000000000000001", "direction": "out", "to": "+14155550100",
        "from": "+18445550100", "status": "queued", "segments": 1, "snippet": "x", "body": "x", "media": 0,
        "created": "2026-12-18T23:00:00Z", "updated": "2026-12-18T23:00:00Z"}}
    busy_poll = copy.deepcopy(with_number)
    busy_poll["sites"][1]["documents"].append(under_way)
    # Per command: (instruction, request, E, K, A) for the sandbox's account;
    # a command not named here runs as its word alone, with a fromNumber.
    cases = {word: [(word, with_number)] for word in command_words(r)}
    cases.update({
        "status": [("status SMsandbox0000000000000000000000001", with_number)],
        "number": [("number", with_number), ("number", no_number)],
        "registration": [("registration", with_number), ("registration", no_number)],
        "list": [("list", with_number), ("list in", no_number), ("list with:+12125550187", no_number)],
        "check": [("check", with_number), ("check", no_number)],
        "sms": [(consented, with_number), (consented, no_number), ("sms\nTo: +14155550100\n\nHi", with_number)],
        "mms": [("mms\nTo: +12125550187\n" + media + "\nHi", with_number)],
        "poll": [("poll", busy_poll, 1, 1, 1), ("poll", with_number, 0, 1, 1), ("poll", no_number, 0, 2, 1)],
        "optout": [("optout +16465550123", with_number)],
    })
    own = {id(with_number): 1, id(no_number): 2}
    rows = table(section(readme, "How long a run can take", level=3))
    listed = set()
    for cells in rows:
        names = re.findall(r"`(\w+)`", cells[0])
        listed.update(names)
        most_heads = int(cells[2])
        longest = re.match(r"(\d+) s", cells[3])
        for name in names:
            seen_calls, seen_heads = [], []
            for case in cases.get(name, []):
                instruction, base = case[0], case[1]
                e, k, a = case[2:] if len(case) > 2 else (0, own.get(id(base), 1), 0)
                bound = eval(cells[1].replace("4A", "4*A").replace("2K", "2*K"), {}, {"E": e, "K": k, "A": a})
                request = copy.deepcopy(base)
                request["work"] = [{"instruction": instruction}]
                calls, heads, lines = count_calls(r, request)
                expect(f"{name}: {instruction!r} answered {lines[-1]}", lines[-1].get("ok"))
                expect(f"{name}: {calls} calls, the README says at most {cells[1]} = {bound}", calls <= bound)
                seen_calls.append(calls == bound)
                seen_heads.append(heads)
            expect(f"{name}: no settings make the {cells[1]} calls of the README", any(seen_calls))
            expect(f"{name}: {max(seen_heads, default=0)} HEAD requests, the README says {most_heads}",
                   max(seen_heads, default=0) == most_heads)
            if longest:
                first = int(eval(cells[1].replace("4A", "4*A").replace("2K", "2*K"), {}, {"E": 0, "K": 1, "A": 0}))
                expect(f"{name}: {cells[3]} is not 93 s × {first} + 30 s × {most_heads}",
                       int(longest.group(1)) == 93 * first + 30 * most_heads)
    expect(f"commands missing from the table of calls: {sorted(set(cases) - listed)}", set(cases) <= listed)


def refusal_words(r, readme, scratch, expect):
    sms, account = r.example("sms"), r.example("account")

    def changed(request, **parts):
        request = copy.deepcopy(request)
        request.update(parts)
        return request

    revoked = json.loads(json.dumps(account).replace(SECRET, "revoked"))
    closed = socket.socket()
    closed.bind(("127.0.0.1", 0))
    proxy = "http://127.0.0.1:%d" % closed.getsockname()[1]
    closed.close()
    state = os.path.join(scratch, "refusals.json")
    r.run(r.example("sms-send"), options=("--state", state))
    def plugin(request, **env):
        return request, False, (), env

    def sandbox(request, *options):
        return request, True, options, {}

    producers = {
        "The request on stdin could not be read: ": plugin(b"not json"),
        'Twilio keeps its state on the site "twilio"': plugin(changed(sms, sites=[])),
        "No command was given.": plugin({"work": []}),
        "This member's settings cannot be used: ": plugin(changed(sms, config={"mode": "Send"})),
        "Refused: ": plugin(changed(sms, work=[{"instruction": "sms\nTo: +12125550187\n\nHi"}])),
        "Twilio is not set up: ": plugin({"work": [{"instruction": "account"}]}),
        "Unknown command ": plugin({"work": [{"instruction": "hello"}]}),
        "No message ": sandbox(changed(account, work=[{"instruction": "status SMnone"}])),
        "Twilio has ": sandbox(changed(account, work=[{"instruction": "number"}], config={})),
        "Message ": sandbox(changed(r.example("sms-send"), config={"mode": "send", "fromNumber": "+12065550199",
                                                                   "sendAllowlist": ["+14155550100"]})),
        "Twilio rejected the Account SID": sandbox(revoked),
        "Could not reach ": plugin(account, https_proxy=proxy),
        "Twilio answered ": sandbox(changed(account, work=[{"instruction": "registration"}],
                                            config={"messagingServiceSid": "MG" + "0" * 32})),
        "Poll failed: ": sandbox(json.loads(json.dumps(r.example("poll")).replace(SECRET, "revoked")), "--state", state),
        # Its sentence is the client's; integration_tests produces it against the fake.
        "Twilio refused the request (403)": None,
    }
    rows = table(section(readme, "The first words of a refusal", level=3))
    for cells in rows:
        words = re.fullmatch(r"`(.*)`", cells[0]).group(1)
        expect(f"no request of this test produces {words!r}", words in producers)
        if not producers.get(words):
            continue
        request, sandboxed, options, env = producers[words]
        _, lines, _ = r.run(request, sandbox=sandboxed, options=options, env=dict(os.environ, **env))
        said = lines[-1].get("error", "")
        expect(f"{words!r} does not begin {said[:160]!r}", said.startswith(words))
    expect("the table of refusals has no row", rows)


def example_host(r, scratch, expect):
    sites = os.path.join(scratch, "sites")
    os.mkdir(sites)
    plugin = f"{r.sandbox} --now {NOW}"

    def host(name, team="plumbing", **popen):
        argv = [sys.executable, os.path.join(r.source, "examples", "host.py"), "--plugin", plugin, "--sites", sites,
                team, os.path.join(r.source, "examples", name + ".json")]
        return subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **popen)

    def finished(process):
        out, err = process.communicate(timeout=60)
        return process.returncode, out, err

    outputs = {}
    for name in ("check", "sms", "sms-send", "poll"):
        status, out, err = finished(host(name))
        outputs[name] = out
        expect(f"host.py {name}: exit {status}, stderr {err!r}\n{out}", status == 0 and not err)
    expect(f"host.py does not raise the sent event: {outputs['sms-send']}",
           "event plugin.velmora.sent: {" in outputs["sms-send"])
    expect(f"host.py does not show progress: {outputs['check']}",
           outputs["check"].startswith("progress: twilio: 1 command(s), mode dryRun\n"))
    for event in ("received", "optout", "optin", "command", "delivery"):
        expect(f"the poll raised no {event} event: {outputs['poll']}", f"event plugin.velmora.{event}: {{" in outputs["poll"])
    with open(os.path.join(sites, "plumbing.json"), encoding="utf-8") as f:
        site = json.load(f)
    expect(f"the site file lacks the state documents: {sorted(site['state'])}", sorted(site["state"]) == ["poll", "setup"])
    expect("the site file does not hold the inbound texts",
           all(f"SMsandbox00000000000000000000000{n}" in site["messages"] for n in (11, 12, 13, 14)))
    status, out, err = finished(host("poll"))
    expect(f"a second poll from the site file is not quiet: {out}", out.endswith("ok: Nothing new.\n"))

    # A run waits for the team's lock; another team's does not.
    with open(os.path.join(sites, "plumbing.lock"), "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        waiting = host("allowlist")
        other = host("allowlist", team="bakery")
        expect("another team's run waits for this team's lock", finished(other)[0] == 0)
        time.sleep(1)
        expect("a run did not wait for its team's lock", waiting.poll() is None)
    expect("the waiting run did not finish once the lock was free", finished(waiting)[0] == 0)

    # The host's own failures: a sentence on standard error and exit status 2,
    # apart from the plug-in's 0 and 1.
    def own_failure(argv):
        done = subprocess.run([sys.executable, os.path.join(r.source, "examples", "host.py"), *argv],
                              capture_output=True, text=True, timeout=60)
        return done.returncode, done.stderr

    sms = os.path.join(r.source, "examples", "sms.json")
    for what, argv, words in (
            ("a missing request", ["--plugin", plugin, "--sites", sites, "plumbing", os.path.join(scratch, "none.json")],
             "cannot read the request"),
            ("a missing sites folder", ["--plugin", plugin, "--sites", os.path.join(scratch, "none"), "plumbing", sms],
             "cannot use the sites folder"),
            ("a plug-in that cannot be started", ["--plugin", os.path.join(scratch, "no-plugin"), "--sites", sites,
                                                  "plumbing", sms], "cannot start the plug-in")):
        status, err = own_failure(argv)
        expect(f"host.py with {what}: exit {status}, stderr {err!r}",
               status == 2 and err.startswith("host.py: " + words) and "Traceback" not in err)

    # A site file that does not read is handed in as missing, and kept.
    broken = os.path.join(sites, "broken.json")
    with open(broken, "w", encoding="utf-8") as f:
        f.write("{")
    status, out, _ = finished(host("optout", team="broken"))
    with open(broken, encoding="utf-8") as f:
        expect(f"a site that does not read: {out}",
               status == 1 and 'error: Twilio keeps its state on the site "twilio"' in out and f.read() == "{")


def main():
    args = harness.arguments()
    r = Runner(os.path.abspath(args.source), os.path.abspath(args.build))
    readme = harness.readme(args.source)
    checks = harness.Checks()
    expect = checks.expect

    with tempfile.TemporaryDirectory() as scratch:
        overlapping_runs(r, expect)
        failed_and_killed_runs(r, scratch, expect)
        host_that_stops_reading(r, expect)
        site_reads(r, expect)
        calls_table(r, readme, expect)
        refusal_words(r, readme, scratch, expect)
        example_host(r, scratch, expect)

    return checks.finish("the host section of the README holds, and examples/host.py runs against the sandbox")


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The sandbox's own promises: chained runs carry the site lines over as the
host would, the fake knows the texts of earlier runs, requests come from a
file or standard input, and the sandbox's own failures exit with 2."""
import json
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import harness  # noqa: E402

NOW = harness.NOW


class Sandbox:
    def __init__(self, build, source, state):
        self.binary = os.path.join(build, "twilio-sandbox")
        self.source = source
        self.state = state

    def run(self, request, *options, stdin=None):
        argv = [self.binary, "--now", NOW, "--state", self.state, *options, request]
        return harness.run(argv, stdin or b"", cwd=self.source)

    def documents(self, collection):
        with open(self.state, encoding="utf-8") as f:
            reads = json.load(f)
        return {d["id"]: d for r in reads if r["site"] == "twilio" and r["collection"] == collection
                for d in r["documents"]}


def stays_home(args, expect):
    """Nothing of a sandbox run leaves the machine or lands outside its own files."""
    binary = os.path.join(args.build, "twilio-sandbox")
    with open(os.path.join(args.source, "examples", "mms.json"), encoding="utf-8") as f:
        request = json.load(f)
    # A media host of any name is answered by the fake itself, also with a
    # proxy variable set and, where one can be made, in a network namespace
    # with no route anywhere.
    request["work"] = [{"instruction": "mms\nTo: +14155550100\nMedia: https://media.example.com/media/logo.png\n\nHi"}]
    env = dict(os.environ, https_proxy="http://10.255.255.1:3128", HTTPS_PROXY="http://10.255.255.1:3128",
               ALL_PROXY="http://10.255.255.1:3128")
    argv = [binary, "--now", NOW, "-"]
    isolated = subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode == 0
    if isolated:
        argv = ["unshare", "-n", "sh", "-c", 'ip link set lo up && exec "$@"', "sh", *argv]
    done = subprocess.run(argv, input=json.dumps(request).encode(), capture_output=True, env=env, timeout=60)
    lines = [json.loads(line) for line in done.stdout.decode().splitlines()]
    expect(f"a media host of any name (network namespace: {isolated}): {done.returncode} {lines[-1:]} {done.stderr!r}",
           done.returncode == 0 and lines and lines[-1].get("output", "").startswith("Dry run: would send MMS"))

    with tempfile.TemporaryDirectory() as scratch:
        # The stored copy is written through a file of its own: a link planted
        # at the state path or beside it sends no byte to its target.
        target = os.path.join(scratch, "target.json")
        planted = json.dumps([{"site": "twilio", "collection": c, "documents": []}
                              for c in ("state", "messages", "recipients")])
        with open(target, "w", encoding="utf-8") as f:
            f.write(planted)
        state = os.path.join(scratch, "state.json")
        os.symlink(target, state)
        os.symlink(target, state + ".new")
        done = subprocess.run([binary, "--now", NOW, "--state", state, "examples/sms.json"], capture_output=True,
                              cwd=args.source)
        with open(target, encoding="utf-8") as f:
            kept = f.read()
        expect(f"a planted link: exit {done.returncode}, target {kept[:40]!r}",
               done.returncode == 0 and kept == planted and not os.path.islink(state)
               and sorted(os.listdir(scratch)) == ["state.json", "state.json.new", "target.json"])

        # A run stopped by a signal takes its temporary CA with it. Standard
        # output is a full pipe, so that the run is caught after the CA was made.
        temporary = os.path.join(scratch, "tmp")
        os.mkdir(temporary)
        read_end, write_end = os.pipe()
        os.set_blocking(write_end, False)
        try:
            while True:
                os.write(write_end, b"x" * 65536)
        except BlockingIOError:
            pass
        os.set_blocking(write_end, True)
        child = subprocess.Popen([binary, "--now", NOW, "examples/check.json"], stdout=write_end,
                                 stderr=subprocess.DEVNULL, cwd=args.source, env=dict(os.environ, TMPDIR=temporary))
        os.close(write_end)
        deadline = time.monotonic() + 20
        while not os.listdir(temporary) and time.monotonic() < deadline:
            time.sleep(0.01)
        made = bool(os.listdir(temporary))
        time.sleep(0.2)
        child.send_signal(signal.SIGTERM)
        child.wait(timeout=20)
        os.close(read_end)
        expect(f"an interrupted run: CA made {made}, left {os.listdir(temporary)}",
               made and not os.listdir(temporary) and child.returncode == -signal.SIGTERM)


def main():
    args = harness.arguments()
    checks = harness.Checks()
    expect = checks.expect

    with tempfile.TemporaryDirectory() as scratch:
        sandbox = Sandbox(args.build, args.source, os.path.join(scratch, "state.json"))

        # The first run starts from the request's own sites; its lines are
        # then carried out on them.
        status, lines, err = sandbox.run("examples/poll.json")
        expect(f"poll: exit {status}, stderr {err!r}", status == 0 and not err)
        messages = sandbox.documents("messages")
        expect("the pruned log entry is still stored", "SMsandbox0000000000000000000000090" not in messages)
        expect("the inbound texts are not stored",
               all(f"SMsandbox00000000000000000000000{n}" in messages for n in (11, 12, 13, 14)))
        reply = [l["payload"]["sid"] for l in lines if l.get("type") == "sent"]
        expect("the auto-reply was not sent", len(reply) == 1 and reply[0] in messages)
        poll = sandbox.documents("state").get("poll", {})
        expect(f"the poll state is not stamped as the host stamps it: {poll}",
               poll.get("updatedAt") == NOW and poll.get("updatedBy") == "plugin/twilio"
               and poll.get("doc", {}).get("lastPollAt") == NOW)
        expect("the recipients of the request are not kept", len(sandbox.documents("recipients")) == 4)

        # The next run gets the stored copy as its sites, whatever the request holds.
        status, lines, err = sandbox.run("examples/optout.json")
        record = sandbox.documents("recipients")["16465550123"]
        expect(f"optout: the recipient record was not replaced: {record}",
               record["doc"].get("status") == "opted-out" and record["doc"].get("consent", {}).get("method") == "phone call")
        status, lines, err = sandbox.run("examples/poll.json")
        expect(f"a second poll is not quiet: {lines[-1]}", lines[-1] == {
            "ok": True, "output": "Nothing new.", "quiet": True, "t": "result"})

        # A text sent in an earlier run is known to the fake; the request comes on stdin.
        with open(os.path.join(args.source, "examples", "status.json"), encoding="utf-8") as f:
            request = json.load(f)
        request["work"] = [{"instruction": "status " + reply[0] if reply else "status SMnone"}]
        status, lines, err = sandbox.run("-", stdin=json.dumps(request).encode())
        expect(f"status of the earlier auto-reply: {lines[-1:]}",
               status == 0 and " | out | to +12125550187 | delivered | " in lines[-1].get("output", ""))

        # The seeded failures keep their status and null message once logged
        # by an earlier run.
        for _ in range(2):
            request["work"] = [{"instruction": "status SMsandbox0000000000000000000000002"}]
            status, lines, err = sandbox.run("-", stdin=json.dumps(request).encode())
            expect(f"status of the undelivered text: {lines[-1:]}",
                   status == 0 and lines[-1].get("output", "").endswith(
                       "| error 30003\nMessage SMsandbox0000000000000000000000002 was undelivered with 30003: the "
                       "recipient's phone could not be reached (switched off, out of coverage or unable to receive "
                       "texts); try again later. https://www.twilio.com/docs/api/errors/30003"))

        # Each registration state answers in its own line: the campaign's
        # first, then the toll-free verification's.
        with open(os.path.join(args.source, "examples", "registration.json"), encoding="utf-8") as f:
            registration = json.load(f)
        registration["config"]["messagingServiceSid"] = "MGa5a4d000000000000000000000000001"
        for state, campaign, verification in (
                ("approved", "Done: ", "Done: "),
                ("campaign-suspended", "Next: ", "Done: "), ("campaign-failed", "Next: ", "Done: "),
                ("rejected-editable", "Done: ", "Next: "), ("rejected-expired", "Done: ", "Next: "),
                ("rejected-final", "Done: ", "Next: "), ("rejected-older", "Done: ", "Next: ")):
            status, lines, err = sandbox.run("-", "--registration", state, stdin=json.dumps(registration).encode())
            found = lines[-1].get("output", "").split("\n") if lines else []
            word = {"campaign-suspended": "SUSPENDED", "campaign-failed": "FAILED (30886: ",
                    "rejected-editable": "edit it and resubmit it before 2027-01-02T00:00:00Z",
                    "rejected-expired": "the time to edit it ended at 2026-12-18T00:00:00Z",
                    "rejected-final": "it cannot be edited", "rejected-older": "fix it and resubmit"}.get(state, "")
            expect(f"--registration {state}: {found}",
                   status == 0 and len(found) == 2 and found[0].startswith(campaign)
                   and found[1].startswith(verification) and word in "\n".join(found))

        # The fake's requests, listed without the key.
        status, lines, err = sandbox.run("examples/account.json", "--calls")
        expect(f"--calls: {err!r}", "GET /2010-04-01/Accounts/ACsandbox0000000000000000000000001.json\n" in err
               and "sandbox-secret-not-a-real-key" not in err)

        # The sandbox's own failures.
        with open(sandbox.state, "w", encoding="utf-8") as f:
            f.write("{}")
        for options, request in (((), "examples/account.json"), (("--now", "yesterday"), "examples/account.json"),
                                 (("--bogus",), "examples/account.json"), ((), "examples/no-such-file.json"),
                                 (("--registration", "revoked"), "examples/registration.json")):
            done = subprocess.run([sandbox.binary, "--state", sandbox.state, *options, request],
                                  capture_output=True, cwd=args.source)
            expect(f"{options} {request}: exit {done.returncode}, stdout {done.stdout[:100]!r}",
                   done.returncode == 2 and not done.stdout and done.stderr.startswith(b"twilio-sandbox: "))

    stays_home(args, expect)

    return checks.finish("the sandbox chains runs and refuses what it cannot do")


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The schemas in schema/ against what the plug-in really reads and writes.

- The schemas resolve offline from their folder: relative references only,
  and a stock validator (python3 -m jsonschema with --base-uri) resolves them.
- Every example request is valid, strictly too. Every request of a table is
  valid exactly when the plug-in runs it (the real binary decides): it
  refuses a request as a whole when it cannot read it, cannot use its
  settings, is in send mode with an empty sendAllowlist, or has no work. The
  strict schema agrees, but for the rows that only it refuses.
- Every line that the plug-in writes in the sandbox runs of every example
  (alone, and chained as scripts/demo chains them), in runs on site
  documents with odd values that the plug-in writes back, and in the process
  tests is a valid output line, without the examples' API key secret; every
  kind of line, event and document was seen. A few lines that break the
  protocol are refused, so that the schemas are not vacuous.
"""
import argparse
import copy
import glob
import json
import os
import pathlib
import subprocess
import sys
import tempfile

import jsonschema

NOW = "2026-12-19T00:00:00Z"
SECRET = "sandbox-secret-not-a-real-key"  # the examples' made-up API key secret
KINDS = {
    "result": "result.schema.json",
    "progress": "progress.schema.json",
    "publish": "publish.schema.json",
    "site.put": "site-put.schema.json",
    "site.delete": "site-delete.schema.json",
}
EVENTS = {"sent", "received", "optout", "optin", "command", "delivery"}
DOCUMENTS = {("state", "poll"), ("state", "setup"), ("messages", None), ("recipients", None)}


def schema_folder(source):
    return pathlib.Path(source, "schema").resolve().as_uri() + "/"


def load_schemas(source):
    folder = schema_folder(source)
    schemas = {}
    for path in sorted(glob.glob(os.path.join(source, "schema", "*.json"))):
        with open(path, encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        schemas[os.path.basename(path)] = schema
    store = {folder + name: schema for name, schema in schemas.items()}

    def validator(name):
        resolver = jsonschema.RefResolver(folder + name, schemas[name], store=store)
        return jsonschema.Draft202012Validator(schemas[name], resolver=resolver)

    return {name: validator(name) for name in schemas}


def references(value):
    if isinstance(value, dict):
        for k, v in value.items():
            if k in ("$ref", "$id"):
                yield k, v
            yield from references(v)
    elif isinstance(value, list):
        for v in value:
            yield from references(v)


def by_id_problems(source):
    """A validator that knows the schemas only by their $id, not where they
    were read from, resolves every reference."""
    schemas = []
    for path in sorted(glob.glob(os.path.join(source, "schema", "*.json"))):
        with open(path, encoding="utf-8") as f:
            schemas.append(json.load(f))
    store = {schema["$id"]: schema for schema in schemas if "$id" in schema}
    sample = {"t": "progress", "status": "twilio: 1 command(s), mode dryRun"}
    problems = []
    for name in ("line.schema.json", "request.strict.schema.json"):
        if name not in store:
            continue
        resolver = jsonschema.RefResolver(base_uri=name, referrer=store[name], store=store)
        validator = jsonschema.Draft202012Validator(store[name], resolver=resolver)
        instance = sample if name.startswith("line") else {"work": [{"instruction": "poll"}]}
        try:
            errors = [e.message for e in validator.iter_errors(instance)]
        except jsonschema.exceptions.RefResolutionError as e:
            errors = [f"unresolved: {e}"]
        if errors:
            problems.append(f"{name} by $id: {errors[:3]}")
    return problems


def offline_problems(source, build):
    """Absolute references would be fetched; the stock validator must
    resolve the relative ones from the folder, with no network."""
    problems = []
    for path in sorted(glob.glob(os.path.join(source, "schema", "*.json"))):
        with open(path, encoding="utf-8") as f:
            schema = json.load(f)
            for key, target in references(schema):
                if "://" in target:
                    problems.append(f"{os.path.basename(path)}: {key} {target} does not resolve from the folder")
            if schema.get("$id") != os.path.basename(path):
                problems.append(f"{os.path.basename(path)}: its $id is {schema.get('$id')!r}, not its file name")
    problems += by_id_problems(source)
    sample = subprocess.run([os.path.join(build, "twilio-plugin")], input=b'{"work":[]}', capture_output=True)
    with tempfile.TemporaryDirectory() as scratch:
        cases = [("line.schema.json", sample.stdout.decode().splitlines()[-1], 0),
                 ("line.schema.json", '{"t":"result","ok":true}', 1),
                 ("request.strict.schema.json", open(os.path.join(source, "examples", "sms.json")).read(), 0),
                 ("request.strict.schema.json", '{"work":[{}],"config":{"Mode":"send"}}', 1)]
        for k, (schema, instance, want) in enumerate(cases):
            path = os.path.join(scratch, f"{k}.json")
            with open(path, "w", encoding="utf-8") as f:
                f.write(instance)
            done = subprocess.run([sys.executable, "-m", "jsonschema", "--base-uri", schema_folder(source), "-i",
                                   path, os.path.join(source, "schema", schema)], capture_output=True)
            if done.returncode != want:
                problems.append(f"python3 -m jsonschema {schema} on {instance[:80]} exits {done.returncode}, not "
                                f"{want}: {done.stderr.decode()[:300]}")
    return problems


def escape(text):
    """A JSON string as the plug-in writes one: <, >, &, U+2028 and U+2029
    escaped, control characters as \\n, \\r, \\t or \\u00XX, the rest as it is."""
    out = ['"']
    for c in text:
        if c in '"\\':
            out.append("\\" + c)
        elif c in "\n\r\t":
            out.append({"\n": "\\n", "\r": "\\r", "\t": "\\t"}[c])
        elif ord(c) < 0x20 or c in "<>&\u2028\u2029":
            out.append("\\u%04x" % ord(c))
        else:
            out.append(c)
    return "".join(out) + '"'


def encode(value):
    """The value written with the plug-in's rules, members in the given order."""
    if isinstance(value, dict):
        return "{" + ",".join(escape(k) + ":" + encode(v) for k, v in value.items()) + "}"
    if isinstance(value, list):
        return "[" + ",".join(encode(v) for v in value) + "]"
    if isinstance(value, str):
        return escape(value)
    return json.dumps(value)


def names_ordered(names):
    keys = [k.encode() for k in names]
    return keys == sorted(keys)


def byte_ordered(value):
    """Whether every object in the value has its members in byte order."""
    if isinstance(value, dict):
        return names_ordered(value) and all(byte_ordered(v) for v in value.values())
    if isinstance(value, list):
        return all(byte_ordered(v) for v in value)
    return True


def example(source, name):
    with open(os.path.join(source, "examples", name + ".json"), encoding="utf-8") as f:
        return json.load(f)


def with_documents(request, collection, documents):
    for read in request["sites"]:
        if read["collection"] == collection:
            read["documents"] = documents
    return request


def odd_requests(source):
    """Site documents with odd values that the plug-in writes back as they were."""
    odd_poll = {"lastPollAt": "yesterday", "inboundSeen": {"SMx": "whenever"}, "dayKey": "someday", "sentToday": -3,
                "sentTodayByNumber": {"+14155550100": -1}, "optedOut": {"+12125550100": {"keyword": "", "at": "long ago"}},
                "firstMessageSent": {"+14155550100": "x"}, "autoRepliedAt": {"+14155550100": "later"}}
    odd_setup = {"firstDelivered": 5, "checkedAt": "x", "steps": "none"}
    odd_recipient = {"number": 5, "status": "pending", "consent": "verbal", "activatedAt": [1], "extra": {"a": None}}
    optout = example(source, "optout")
    optout["work"].append({"instruction": "check"})
    with_documents(optout, "state", [{"id": "poll", "doc": odd_poll}, {"id": "setup", "doc": odd_setup}])
    with_documents(optout, "recipients", [{"id": "16465550123", "doc": odd_recipient}])
    status = with_documents(example(source, "status"), "messages", [{"id": "SMsandbox0000000000000000000000001", "doc": {
        "sid": "SMsandbox0000000000000000000000001", "direction": "sideways", "to": "", "from": "x", "status": "queued",
        "segments": -2, "snippet": "", "media": -1, "tag": "custom", "created": "whenever", "updated": "x"}}])
    old = {"direction": "out", "status": "delivered", "created": "2020-01-01T00:00:00Z"}
    poll = with_documents(example(source, "poll"), "messages",
                          [{"id": "", "doc": old}, {"id": "odd id", "doc": dict(old, sid="SMother")}])
    return [("odd optout and check", optout), ("odd status", status), ("odd poll", poll)]


def sandbox_lines(build, source):
    """Every line of the sandbox runs: each example alone, the demo chain,
    and the requests with odd site documents."""
    sandbox = os.path.join(build, "twilio-sandbox")
    runs = []
    for path in sorted(glob.glob(os.path.join(source, "examples", "*.json"))):
        runs.append(([sandbox, "--now", NOW, path], os.path.basename(path), None))
    for label, request in odd_requests(source):
        runs.append(([sandbox, "--now", NOW, "-"], label, json.dumps(request).encode()))
    with tempfile.TemporaryDirectory() as scratch:
        state = os.path.join(scratch, "state.json")
        for name in ("check", "sms", "sms-send", "poll", "status", "list", "poll"):
            path = os.path.join(source, "examples", name + ".json")
            runs.append(([sandbox, "--now", NOW, "--state", state, path], "chained " + name, None))
        lines = []
        for argv, label, stdin in runs:
            done = subprocess.run(argv, input=stdin, capture_output=True, cwd=source)
            if done.returncode not in (0, 1) or done.stderr:
                sys.exit(f"{label}: the sandbox failed ({done.returncode}): {done.stderr.decode()}")
            lines += [(label, line) for line in done.stdout.decode().splitlines(keepends=True)]
    return lines


def process_lines(process_tests):
    with tempfile.TemporaryDirectory() as scratch:
        gathered = os.path.join(scratch, "lines")
        env = dict(os.environ, TWILIO_PROCESS_LINES=gathered)
        # Their own verdict is theirs to report; here only their lines count.
        subprocess.run([process_tests], capture_output=True, env=env)
        if not os.path.exists(gathered):
            sys.exit(f"{process_tests} gathered no output lines")
        with open(gathered, encoding="utf-8", errors="surrogateescape") as f:
            # A line cut short (a host that stopped reading) is not a line.
            return [("process tests", line) for line in f.read().splitlines(keepends=True) if line.endswith("\n")]


def problems(validators, line):
    """Why a line is not a valid output line; empty when it is."""
    if not line.endswith("\n") or line.count("\n") != 1:
        return ["not one line ended by one line feed"]
    try:
        value = json.loads(line)
    except ValueError as e:
        return [f"not JSON: {e}"]
    if not isinstance(value, dict):
        return ["not an object"]
    if encode(value) + "\n" != line:
        return ["not written with the JSON writing rules (white space or escaping)"]
    # Lines, payloads and the open documents (setup, recipients) are maps;
    # the poll state, log entries and setup steps are fixed records, which
    # keep their declared order.
    doc = value.get("doc")
    opened = isinstance(doc, dict) and (value.get("collection") == "recipients" or value.get("id") == "setup")
    if not byte_ordered({k: v for k, v in value.items() if k != "doc"}) or (opened and not names_ordered(doc)):
        return ["members not in byte order of their names"]
    found = [e.message for e in validators["line.schema.json"].iter_errors(value)]
    kind = KINDS.get(value.get("t"))
    if kind:
        found += [e.message for e in validators[kind].iter_errors(value)]
    return found


def broken_lines(good):
    """Lines that break the protocol, made from good ones: each must fail."""
    by_kind = {}
    for _, line in good:
        value = json.loads(line)
        key = value["t"], value.get("type") or value.get("collection")
        by_kind.setdefault(key, value)

    def variant(key, change):
        value = copy.deepcopy(by_kind[key])
        change(value)
        return json.dumps(value, separators=(",", ":"), sort_keys=True) + "\n"

    return [
        ("payload without dryRun", variant(("publish", "sent"), lambda v: v["payload"].pop("dryRun"))),
        ("result with output and error", variant(("result", None), lambda v: v.update(error="x", ok=False))),
        ("unknown event type", variant(("publish", "command"), lambda v: v.update(type="reply"))),
        ("log entry with errorCode 0", variant(("site.put", "messages"), lambda v: v["doc"].update(errorCode=0))),
        ("poll state with a member too many", variant(("site.put", "state"), lambda v: v["doc"].update(extra=1))),
        ("delete outside the message log", variant(("site.delete", "messages"), lambda v: v.update(collection="state"))),
        ("progress without status", variant(("progress", None), lambda v: v.pop("status"))),
        ("line with white space", json.dumps(by_kind[("progress", None)]) + "\n"),
    ]


# Requests on both sides of the line. The plug-in decides which it runs;
# the schema must say the same. STRICT marks the rows that it runs but the
# strict schema refuses.
WORK = [{"instruction": "allowlist"}]
STRICT = "strict"
SID = "MG" + "0123456789abcdef" * 2


def config(**settings):
    return {"work": WORK, "config": settings}


def numbers(*entries):
    return config(sendAllowlist=list(entries))


REQUESTS = [
    # The request and its work.
    ({"work": WORK},),
    ({"work": []},),
    ({"config": {}},),
    ({"work": None},),
    ({"work": {}},),
    ({"work": [None]},),
    ({"work": [{}]},),
    ({"work": [5]},),
    ({"work": [{"instruction": 5}]},),
    ({"work": [{"instruction": None, "payload": {"instruction": "poll"}}]},),
    ({"work": [{"instruction": "poll", "payload": [1, "x"]}]},),
    # Site reads: types only; total and cut are not used.
    ({"work": WORK, "sites": [{"site": "twilio", "total": 1.5}]},),
    ({"work": WORK, "sites": [{"site": "twilio", "total": None, "cut": None, "missing": None}]},),
    ({"work": WORK, "sites": [{"site": "twilio", "total": -5, "cut": "limit", "missing": ""}]},),
    ({"work": WORK, "sites": [{"site": "twilio", "total": 2 ** 63}]},),
    ({"work": WORK, "sites": [{"site": "twilio", "cut": 5}]},),
    ({"work": WORK, "sites": {}},),
    ({"work": WORK, "sites": [None, {"site": None, "documents": [None, {"id": None, "doc": 5}]}]},),
    ({"work": WORK, "sites": [{"site": "other", "documents": [{"id": 5}]}]},),
    ({"work": WORK, "sites": [{"site": "twilio", "documents": [{"id": "a", "updatedBy": 5}]}]},),
    ({"work": WORK, "sites": [{"site": "twilio", "collection": "state", "missing": 5}]},),
    # Connections: any value in the slot runs (a bad one counts as none);
    # the strict schema wants an API-key connection.
    ({"work": WORK, "connections": 5},),
    ({"work": WORK, "connections": {"twilio": {"kind": "apiKey", "fields": {"accountSid": "AC1", "apiKeySid": None}}}},),
    ({"work": WORK, "connections": {"twilio": 5}}, STRICT),
    ({"work": WORK, "connections": {"twilio": {"fields": {"accountSid": 5}}}}, STRICT),
    ({"work": WORK, "connections": {"twilio": {"fields": {"accountSID": "AC1"}}}}, STRICT),
    ({"work": WORK, "connections": {"other": 5}},),
    # Keys are exact; unknown ones are ignored, but not by the strict schema.
    (config(Mode="Send", dailySendcap=0), STRICT),
    (config(mode=None, dailySendCap=None, sendAllowlist=None, autoReply=None),),
    # Types.
    (config(mode=5),),
    (config(autoReply="on"),),
    (config(ownerCommands=1),),
    (config(sendAllowlist="+14155550100"),),
    (config(mediaUrlHosts=[5]),),
    # Texts with a fixed set of values, trimmed, in their letter case.
    (config(mode=" send ", sendAllowlist=["+14155550100"]),),
    (config(mode="Send"),),
    (config(mode="dryrun"),),
    (config(optOutFooter="\tfirst\u3000"),),
    (config(optOutFooter="never"),),
    (config(messagingServiceSid=" " + SID),),
    (config(messagingServiceSid=SID.upper()),),
    (config(messagingServiceSid=SID[:-1]),),
    (config(messagingServiceSid=SID + "0"),),
    (config(messagingServiceSid="  "),),
    # Whole numbers and their bounds.
    (config(dailySendCap=25.0, perRecipientDailyCap=2.5e1, maxConsentedRecipients=500, autoReplyOncePerHours=1),),
    (config(dailySendCap=0),),
    (config(dailySendCap=2001),),
    (config(perRecipientDailyCap=1.5),),
    (config(maxConsentedRecipients="25"),),
    (config(autoReplyOncePerHours=721),),
    (config(autoReplyOncePerHours=True),),
    # Phone numbers: E.164, or ten North American digits, with separators.
    (numbers("+14155550100", "(415) 555-0100", "415.555.0101", "+1 (415) 555-0102", "\u00a0+44 20 7946 0958\u3000"),),
    (numbers("+22345678", "+223456789012345", "", "  ", None),),
    (numbers("555-0100"),),
    (numbers("+1415555010"),),
    (numbers("+12345678"),),
    (numbers("+2234567890123456"),),
    (numbers("+0234567890"),),
    (numbers("1 (415) 555-0100"),),
    (numbers("(115) 555-0100"),),
    (numbers("+1\t4155550100"),),
    (numbers("415-555-0100 x"),),
    (numbers("++14155550100"),),
    (config(fromNumber=" +18445550100 "),),
    (config(fromNumber="+1844555010"),),
    (config(ownerNumbers=["+14155550100", "4155550101"]),),
    (config(ownerNumbers=["+1415555"]),),
    # List sizes, blank entries not counted.
    (numbers(*["+1415555%04d" % k for k in range(20)], "", " "),),
    (numbers(*["+1415555%04d" % k for k in range(21)]),),
    (config(mediaUrlHosts=["h%d.example" % k for k in range(20)] + ["\t"]),),
    (config(mediaUrlHosts=["h%d.example" % k for k in range(21)]),),
    # Countries: US and CA in any case; an empty list is usable.
    (config(allowedCountries=["us", " Ca ", "u\u017f", "", None]),),
    (config(allowedCountries=[]),),
    (config(allowedCountries=["MX"]),),
    (config(allowedCountries=["USA"]),),
    # The business-name prefix: one line of at most 40 characters after leading blanks.
    (config(messagePrefix="   " + "p" * 40),),
    (config(messagePrefix="\tSandbox Plumbing: \u2028"),),
    (config(messagePrefix=" \n "),),
    (config(messagePrefix="p" * 41),),
    (config(messagePrefix="ab\n"),),
    (config(messagePrefix="a\rb"),),
    # The auto-reply text: at most 300 characters once trimmed.
    (config(autoReplyText="\n" + "a" * 300 + "\t "),),
    (config(autoReplyText="a" * 301),),
    # Owner keywords: 1 to 20, each 1 to 32 letters, digits and blanks.
    (config(ownerKeywords=" status , é é, 12,\u00a0" + "k" * 32),),
    (config(ownerKeywords=",".join("k%d" % n for n in range(20))),),
    (config(ownerKeywords="  "),),
    (config(ownerKeywords=",".join("k%d" % n for n in range(21))),),
    (config(ownerKeywords="k" * 33),),
    (config(ownerKeywords="a,,b"),),
    (config(ownerKeywords="a,"),),
    (config(ownerKeywords="stop!"),),
    (config(ownerKeywords="a\tb"),),
    (config(ownerKeywords="a\u00a0b"),),
    # https addresses.
    (config(privacyUrl="HTTPS://example.com/privacy", termsUrl=" https://example.com/terms of use "),),
    (config(privacyUrl="https://user@example.com:8443/p?q#f", termsUrl=""),),
    (config(privacyUrl="http://example.com/privacy"),),
    (config(privacyUrl="https://"),),
    (config(privacyUrl="https:///privacy"),),
    (config(privacyUrl="https://exa mple.com/"),),
    (config(termsUrl="example.com/terms"),),
    # Send mode needs a number on sendAllowlist.
    ({"work": WORK, "config": {"mode": "send"}},),
    ({"work": [], "config": {"mode": "send", "sendAllowlist": []}},),
    ({"work": WORK, "config": {"mode": "send", "sendAllowlist": ["", " "]}},),
    ({"work": WORK, "config": {"mode": "send", "sendAllowlist": None}},),
    ({"work": WORK, "config": {"mode": "dryRun", "sendAllowlist": []}},),
]

# The first words of the refusals of a whole request, which write no progress line.
REFUSED = ("The request on stdin could not be read", "This member's settings cannot be used",
           "Refused: mode is send but sendAllowlist is empty", "No command was given")


def plugin_runs(build, request):
    """Whether the plug-in runs the request: a run begins with a progress line."""
    done = subprocess.run([os.path.join(build, "twilio-plugin")], input=json.dumps(request).encode(),
                          capture_output=True)
    lines = [json.loads(line) for line in done.stdout.decode().splitlines()]
    runs = lines[0].get("t") == "progress"
    if not runs and not lines[-1].get("error", "").startswith(REFUSED):
        sys.exit(f"{json.dumps(request)}: refused without a progress line, in other words: {lines}")
    return runs


def request_problems(validators, build):
    problems = []
    base, strict = validators["request.schema.json"], validators["request.strict.schema.json"]
    for row in REQUESTS:
        request, strictOnly = row[0], len(row) > 1
        runs = plugin_runs(build, request)
        for name, validator, want in (("request", base, runs), ("strict", strict, runs and not strictOnly)):
            if validator.is_valid(request) != want:
                problems.append(f"the {name} schema {'refuses' if want else 'takes'} {json.dumps(request)[:300]}, "
                                f"which the plug-in {'runs' if runs else 'refuses'}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--process-tests", required=True)
    args = parser.parse_args()

    validators = load_schemas(args.source)
    failures = offline_problems(args.source, args.build)

    for path in sorted(glob.glob(os.path.join(args.source, "examples", "*.json"))):
        with open(path, encoding="utf-8") as f:
            request = json.load(f)
        for name in ("request.schema.json", "request.strict.schema.json"):
            for e in validators[name].iter_errors(request):
                failures.append(f"{os.path.basename(path)}: {name}: {e.message} at {list(e.absolute_path)}")

    failures += request_problems(validators, args.build)

    lines = sandbox_lines(args.build, args.source) + process_lines(args.process_tests)
    seen_kinds, seen_events, seen_docs = set(), set(), set()
    for label, line in lines:
        if SECRET in line:
            failures.append(f"{label}: the API key secret is in a line: {line.strip()[:200]}")
        found = problems(validators, line)
        if found:
            failures.append(f"{label}: {line.strip()[:300]}\n    " + "\n    ".join(found))
            continue
        value = json.loads(line)
        seen_kinds.add(value["t"])
        if value["t"] == "publish":
            seen_events.add(value["type"])
        if value["t"] == "site.put":
            seen_docs.add((value["collection"], value["id"] if value["collection"] == "state" else None))

    for what, want, seen in (("line kinds", set(KINDS), seen_kinds), ("events", EVENTS, seen_events),
                             ("documents", DOCUMENTS, seen_docs)):
        if want - seen:
            failures.append(f"no output line shows these {what}: {sorted(want - seen, key=str)}")

    good = [(label, line) for label, line in lines if not problems(validators, line)]
    for why, line in broken_lines(good):
        if not problems(validators, line):
            failures.append(f"the schemas accept a line that breaks the protocol ({why}): {line.strip()[:200]}")

    if failures:
        print("\n".join(failures))
        return 1
    print(f"{len(lines)} output lines, {len(REQUESTS)} requests and every example request match the schemas")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""The schemas in schema/ against what the plug-in really writes.

Every example request must be a valid request, and the request schema must
take exactly those requests of a table that the plug-in reads with usable
settings. Every line that the plug-in writes in the sandbox runs of every
example (alone, and chained as scripts/demo chains them) and in the process
tests must be a valid output line, without the examples' API key secret, and
every kind of line, event and document must have been seen. A few lines that
break the protocol must be refused, so that the schemas are not vacuous.
"""
import argparse
import copy
import glob
import json
import os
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


def load_schemas(source):
    schemas = {}
    for path in sorted(glob.glob(os.path.join(source, "schema", "*.json"))):
        with open(path, encoding="utf-8") as f:
            schema = json.load(f)
        jsonschema.Draft202012Validator.check_schema(schema)
        schemas[os.path.basename(path)] = schema
    store = {s["$id"]: s for s in schemas.values()}

    def validator(name):
        resolver = jsonschema.RefResolver.from_schema(schemas[name], store=store)
        return jsonschema.Draft202012Validator(schemas[name], resolver=resolver)

    return {name: validator(name) for name in schemas}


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


def sandbox_lines(build, source):
    """Every line of the sandbox runs: each example alone, then the demo chain."""
    sandbox = os.path.join(build, "twilio-sandbox")
    runs = []
    for example in sorted(glob.glob(os.path.join(source, "examples", "*.json"))):
        runs.append(([sandbox, "--now", NOW, example], os.path.basename(example)))
    with tempfile.TemporaryDirectory() as scratch:
        state = os.path.join(scratch, "state.json")
        for name in ("check", "sms", "sms-send", "poll", "status", "list", "poll"):
            example = os.path.join(source, "examples", name + ".json")
            runs.append(([sandbox, "--now", NOW, "--state", state, example], "chained " + name))
        lines = []
        for argv, label in runs:
            done = subprocess.run(argv, capture_output=True, cwd=source)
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


# Requests on both sides of the line: the schema must take exactly those
# that the plug-in reads and whose settings it can use.
REQUESTS = [
    {"work": [{"instruction": "allowlist"}]},
    {"work": {}},
    {"work": [{"instruction": 5}]},
    {"work": [{"instruction": None, "payload": {"instruction": "poll"}}]},
    {"sites": [{"site": "twilio", "total": 1.5}]},
    {"sites": [{"site": "twilio", "collection": "state", "documents": None, "missing": "timeout"}]},
    {"config": {"mode": " send ", "sendAllowlist": ["+14155550100"]}},
    {"config": {"mode": "Send"}},
    {"config": {"dailySendCap": 25.0, "perRecipientDailyCap": None}},
    {"config": {"dailySendCap": 2001}},
    {"config": {"maxConsentedRecipients": "25"}},
    {"config": {"messagingServiceSid": "MG" + "a" * 31}},
    {"config": {"messagingServiceSid": "MG" + "A" * 32}},
    {"config": {"optOutFooter": " first "}},
    {"config": {"optOutFooter": "never"}},
    {"config": {"privacyUrl": "HTTPS://example.com/privacy", "termsUrl": ""}},
    {"config": {"privacyUrl": "http://example.com/privacy"}},
    {"config": {"allowedCountries": ["us", " Ca "]}},
    {"config": {"allowedCountries": ["MX"]}},
    {"config": {"autoReply": "on"}},
    {"config": {"sendAllowlist": "+14155550100"}},
]


def plugin_accepts(build, request):
    request = dict(request)
    request.setdefault("work", [{"instruction": "allowlist"}])
    done = subprocess.run([os.path.join(build, "twilio-plugin")], input=json.dumps(request).encode(),
                          capture_output=True)
    error = json.loads(done.stdout.decode().splitlines()[-1]).get("error", "")
    return not error.startswith(("The request on stdin could not be read", "This member's settings cannot be used"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--process-tests", required=True)
    args = parser.parse_args()

    validators = load_schemas(args.source)
    failures = []

    for example in sorted(glob.glob(os.path.join(args.source, "examples", "*.json"))):
        with open(example, encoding="utf-8") as f:
            request = json.load(f)
        for e in validators["request.schema.json"].iter_errors(request):
            failures.append(f"{os.path.basename(example)}: {e.message} at {list(e.absolute_path)}")

    for request in REQUESTS:
        valid = validators["request.schema.json"].is_valid(request)
        if valid != plugin_accepts(args.build, request):
            failures.append(f"the request schema {'takes' if valid else 'refuses'} {json.dumps(request)}, "
                            f"the plug-in {'does not' if valid else 'does'}")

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
    print(f"{len(lines)} output lines and every example request match the schemas")
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes the benchmark requests into a directory (the first argument).

Times are taken from the clock at generation, so that the plug-in, which
reads the system clock, sees recent messages as recent. Message SIDs are
"SM" and 32 hex digits of their number, as bench/fake_server.cpp serves them.
"""
import datetime
import json
import os
import sys

ACCOUNT = "AC0123456789abcdef0123456789abcdef"
OWN = "+18445551234"
CELL = "+14155550100"
NOW = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
OUT = sys.argv[1] if len(sys.argv) > 1 else "bench-inputs"


def at(delta):
    return (NOW + delta).strftime("%Y-%m-%dT%H:%M:%SZ")


def twilio_date(delta):
    return (NOW + delta).strftime("%a, %d %b %Y %H:%M:%S +0000")


def sid(n, prefix="SM"):
    return f"{prefix}{n:032x}"


def minutes(n):
    return datetime.timedelta(minutes=n)


CONNECTION = {"twilio": {"kind": "apiKey", "preset": "twilio",
                         "fields": {"accountSid": ACCOUNT, "apiKeySid": "SKbench", "apiKeySecret": "benchSecret"}}}
CONFIG = {"mode": "dryRun", "fromNumber": OWN, "sendAllowlist": [CELL]}
# Checked an hour ahead, so that no poll of a run re-runs the setup check.
SETUP = {"id": "setup", "doc": {"checkedAt": at(minutes(60)), "steps": []}}


def request(work, config=None, state=(), messages=(), recipients=(), extra_sites=()):
    return {
        "work": [{"instruction": w} for w in work],
        "config": CONFIG if config is None else config,
        "sites": [
            {"site": "twilio", "collection": "state", "documents": list(state)},
            {"site": "twilio", "collection": "messages", "documents": list(messages)},
            {"site": "twilio", "collection": "recipients", "documents": list(recipients)},
            *extra_sites,
        ],
        "connections": CONNECTION,
    }


def log_doc(n, status, created):
    body = f"Hello from the team, this is message number {n} of the day; reply STOP to opt out. See you."
    return {"id": sid(n), "updatedAt": created, "updatedBy": "plugin/twilio", "doc": {
        "sid": sid(n), "direction": "out", "to": f"+1415555{n % 10000:04d}", "from": OWN, "status": status,
        "segments": 1, "price": "-0.00790", "priceUnit": "USD", "snippet": body[:79] + "…", "body": body,
        "media": 0, "created": created, "updated": created}}


def recipient_doc(n):
    number = f"1628555{n:04d}"
    return {"id": number, "updatedAt": at(minutes(-5000)), "updatedBy": "ann@example.com", "doc": {
        "number": "+" + number, "status": "active" if n % 5 else "pending", "name": f"Recipient {n}",
        "consent": {"method": "web form", "capturedAt": at(minutes(-6000)), "text": "I agree to receive texts."},
        "activatedAt": at(minutes(-5000 + n))}}


def poll_doc(inbound=800, optouts=100):
    return {"id": "poll", "doc": {
        "lastPollAt": at(minutes(-10)),
        "inboundSeen": {sid(100000 + k): at(minutes(-k * 5)) for k in range(inbound)},
        "dayKey": NOW.strftime("%Y-%m-%d"), "sentToday": 3, "sentTodayByNumber": {CELL: 3},
        "optedOut": {f"+1310555{k:04d}": {"keyword": "STOP", "at": at(minutes(-k))} for k in range(optouts)},
        "firstMessageSent": {CELL: at(minutes(-100))}}}


def large(work):
    # Delivered entries of the last 30 days: nothing outstanding, nothing pruned.
    return request(work, state=[poll_doc(), SETUP],
                   messages=[log_doc(k, "delivered", at(minutes(-20 * k - 1))) for k in range(2000)],
                   recipients=[recipient_doc(k) for k in range(500)])


def outstanding(count=500):
    return request(["poll"], state=[poll_doc(0, 0), SETUP],
                   messages=[log_doc(k, "sent", at(minutes(-k % 600 - 1))) for k in range(count)])


def sms(config):
    # A real send to the allowlisted cell, through bench/fake_server.
    return request([f"sms\nTo: {CELL}\n\nYour technician is on the way."], config=dict(config, mode="send"))


def big_config(megabytes):
    # A config member the settings do not know, holding small values.
    count = megabytes * 1_000_000 // 7  # most values are six digits and a comma
    config = dict(CONFIG, padding=[k % 1_000_000 for k in range(count)])
    return request(["allowlist"], config=config)


def big_sites(megabytes, collection):
    # Small documents of a collection the plug-in reads, so that each is
    # checked and kept, not skipped.
    if collection == "recipients":
        doc, ident = {"number": "+16285550000", "status": "pending"}, lambda k: f"1{k:010d}"
    else:
        doc, ident = {"direction": "out", "status": "delivered"}, sid
    size = len(json.dumps({"id": ident(0), "doc": doc}, separators=(",", ":"))) + 1
    docs = [{"id": ident(k), "doc": doc} for k in range(megabytes * 1_000_000 // size)]
    if collection == "recipients":
        return request(["allowlist"], recipients=docs)
    return request(["allowlist"], messages=docs)


def many_items(megabytes):
    # One small command per work item: the result line holds every answer.
    item = len(json.dumps({"instruction": "allowlist"}, separators=(",", ":"))) + 1
    return request(["allowlist"] * (megabytes * 1_000_000 // item))


def long_body(megabytes):
    # One sms whose body is the whole request.
    return request([f"sms\nTo: {CELL}\n\n" + "Your technician is on the way. " * (megabytes * 1_000_000 // 31)])


def descending_keys(count):
    # One recipient whose document holds an object of keys in descending
    # order: writing it back after an opt-out sorts them.
    nested = {f"k{k:06d}": k for k in range(count - 1, -1, -1)}
    doc = {"number": "+16285550001", "status": "active", "notes": nested}
    return request(["optout +16285550001"],
                   recipients=[{"id": "16285550001", "updatedAt": at(minutes(-10)),
                                "updatedBy": "ann@example.com", "doc": doc}])


def write(name, value):
    path = os.path.join(OUT, name)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, ensure_ascii=False, separators=(",", ":"))
    return os.path.getsize(path)


def main():
    os.makedirs(OUT, exist_ok=True)
    sizes = {
        "unknown.json": write("unknown.json", request(["hello there"], config={})),
        "allowlist-empty.json": write("allowlist-empty.json", request(["allowlist"], config={})),
        "large-allowlist.json": write("large-allowlist.json", large(["allowlist"])),
        "large-poll.json": write("large-poll.json", large(["poll"])),
        "outstanding-poll.json": write("outstanding-poll.json", outstanding()),
        "status.json": write("status.json", request(["status " + sid(0)])),
        "sms-from.json": write("sms-from.json", sms(CONFIG)),
        "sms-list.json": write("sms-list.json", sms({"sendAllowlist": [CELL]})),
        "poll-20.json": write("poll-20.json", outstanding(20)),
        "poll-100.json": write("poll-100.json", outstanding(100)),
        "check.json": write("check.json", request(["check"])),
        "config-10mb.json": write("config-10mb.json", big_config(10)),
        "config-100mb.json": write("config-100mb.json", big_config(100)),
        "recipients-10mb.json": write("recipients-10mb.json", big_sites(10, "recipients")),
        "recipients-100mb.json": write("recipients-100mb.json", big_sites(100, "recipients")),
        "messages-10mb.json": write("messages-10mb.json", big_sites(10, "messages")),
        "messages-100mb.json": write("messages-100mb.json", big_sites(100, "messages")),
        "items-10mb.json": write("items-10mb.json", many_items(10)),
        "items-100mb.json": write("items-100mb.json", many_items(100)),
        "body-10mb.json": write("body-10mb.json", long_body(10)),
        "body-100mb.json": write("body-100mb.json", long_body(100)),
        "descending-80000.json": write("descending-80000.json", descending_keys(80000)),
    }
    with open(os.path.join(OUT, "sizes.json"), "w") as f:
        json.dump(sizes, f, indent=1)
    with open(os.path.join(OUT, "account"), "w") as f:
        f.write(ACCOUNT + "\n")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""An example host for twilio-plugin: Python's standard library only.

    host.py [--plugin COMMAND] [--sites DIR] [--timeout SECONDS] TEAM REQUEST

Runs the plug-in once on REQUEST (a JSON file with work, config and
connections) for the team TEAM, as a host platform does:

- the team's site "twilio" lives in DIR/TEAM.json (a new team starts with
  three empty collections; a file that does not read is handed in as
  missing, so the plug-in writes nothing over it);
- the request goes out with the site's three collections as its sites;
- progress notes and events are printed as their lines arrive (an event is
  raised as plugin.velmora.<type>);
- every complete line is carried out in order, whatever the exit status, and
  a last line cut short by a kill is dropped; site.put replaces the whole
  document, site.delete removes it; the site file is then written whole;
- one run per team at a time: DIR/TEAM.lock is held from reading the site to
  writing it back, so the next run of the team starts from what this one
  wrote;
- a run that outlives --timeout is killed; its complete lines still count.

Prints the result and exits with the plug-in's status (0 or 1); 2 for the
host's own failures. COMMAND is split like a shell command line (default:
twilio-plugin).
"""
import argparse
import datetime
import fcntl
import json
import os
import shlex
import subprocess
import sys
import threading

COLLECTIONS = ("state", "messages", "recipients")
# A run's worst case with one work item is under a quarter of an hour (see
# "Running it in a host" in the README).
DEFAULT_TIMEOUT = 900


class HostFailure(Exception):
    """The host's own failure, not the plug-in's: exit status 2."""


def read_site(path):
    """The site as {collection: {id: document}}, or None when it does not read."""
    if not os.path.exists(path):
        return {c: {} for c in COLLECTIONS}
    try:
        with open(path, encoding="utf-8") as f:
            site = json.load(f)
        if all(isinstance(site.get(c), dict) for c in COLLECTIONS):
            return site
    except (OSError, ValueError):
        pass
    return None


def site_reads(site):
    """The request's sites: the three collections, whole."""
    if site is None:
        return [{"site": "twilio", "collection": c, "documents": [], "missing": "unreadable"} for c in COLLECTIONS]
    return [{"site": "twilio", "collection": c, "total": len(site[c]),
             "documents": [dict(stored, id=key) for key, stored in site[c].items()]} for c in COLLECTIONS]


def write_site(path, site):
    """Written whole, then renamed over the old file."""
    temporary = path + ".new"
    try:
        with open(temporary, "w", encoding="utf-8") as f:
            json.dump(site, f, ensure_ascii=False, indent=1, sort_keys=True)
            f.flush()
            os.fsync(f.fileno())
        os.replace(temporary, path)
    except OSError as e:
        raise HostFailure(f"cannot write the site {path}: {e.strerror}") from e


def carry_out(site, line, now):
    """One site line on the site; what it did, for the log."""
    collection, key = line["collection"], line["id"]
    if line["t"] == "site.put":
        site[collection][key] = {"doc": line["doc"], "updatedAt": now, "updatedBy": "plugin/twilio"}
        return f"site.put {collection}/{key}"
    site[collection].pop(key, None)
    return f"site.delete {collection}/{key}"


def run(plugin, request, timeout):
    """Runs the plug-in; prints progress and events as they come. Returns its
    exit status (None when killed) and its complete lines."""
    try:
        process = subprocess.Popen(plugin, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    except OSError as e:
        raise HostFailure(f"cannot start the plug-in {shlex.join(plugin)}: {e.strerror}") from e
    timer = threading.Timer(timeout, process.kill)
    timer.start()
    try:
        process.stdin.write(json.dumps(request).encode())
        process.stdin.close()
        lines = []
        for raw in process.stdout:
            if not raw.endswith(b"\n"):
                break  # cut short by a kill: not a line
            line = json.loads(raw)
            lines.append(line)
            if line["t"] == "progress":
                print("progress:", line["status"], flush=True)
            elif line["t"] == "publish":
                print(f"event plugin.velmora.{line['type']}:", json.dumps(line["payload"], ensure_ascii=False),
                      flush=True)
        status = process.wait()
        errors = process.stderr.read()
    finally:
        timer.cancel()
    if errors:
        print("the plug-in wrote to standard error:", errors.decode(errors="replace"), file=sys.stderr)
    return (None if status < 0 else status), lines


def read_request(path):
    try:
        with open(path, encoding="utf-8") as f:
            request = json.load(f)
    except OSError as e:
        raise HostFailure(f"cannot read the request {path}: {e.strerror}") from e
    except ValueError as e:
        raise HostFailure(f"the request {path} is not JSON: {e}") from e
    if not isinstance(request, dict):
        raise HostFailure(f"the request {path} is not a JSON object")
    return request


def lock_team(sites, team):
    """The team's lock file, open; held once locked."""
    try:
        return open(os.path.join(sites, team + ".lock"), "a")
    except OSError as e:
        raise HostFailure(f"cannot use the sites folder {sites}: {e.strerror}") from e


def main():
    try:
        return host()
    except HostFailure as e:
        print(f"host.py: {e}", file=sys.stderr)
        return 2


def host():
    parser = argparse.ArgumentParser(description="Runs twilio-plugin once for a team, as a host does.")
    parser.add_argument("--plugin", default="twilio-plugin", help="the plug-in's command line")
    parser.add_argument("--sites", default=".", help="the folder of the teams' site files and locks")
    parser.add_argument("--timeout", type=float, default=DEFAULT_TIMEOUT, help="seconds before the run is killed")
    parser.add_argument("team")
    parser.add_argument("request")
    args = parser.parse_args()

    request = read_request(args.request)
    site_path = os.path.join(args.sites, args.team + ".json")
    with lock_team(args.sites, args.team) as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        site = read_site(site_path)
        request["sites"] = site_reads(site)
        status, lines = run(shlex.split(args.plugin), request, args.timeout)
        now = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
        changes = [carry_out(site, line, now) for line in lines if line["t"] in ("site.put", "site.delete")]
        # A site that could not be read is never overwritten; the plug-in
        # writes no site line for one anyway.
        if site is not None and changes:
            write_site(site_path, site)
        for change in changes:
            print(change)

    result = lines[-1] if lines and lines[-1]["t"] == "result" else None
    if status is None or result is None:
        print(f"killed after {args.timeout:g} s: its complete lines were carried out; what it changed after its "
              "last poll state is lost")
        return 1
    print("ok:" if result["ok"] else "error:", result.get("output", result.get("error")))
    return status


if __name__ == "__main__":
    sys.exit(main())

"""What the Python tests share: their arguments, the list of what failed,
runs of the plug-in and the sandbox with their lines read, the examples, and
the sections and tables of the README.

    import harness
    args = harness.arguments()
    checks = harness.Checks()
    status, lines, err = harness.run([plugin], request)
    checks.expect(f"the answer is {lines[-1:]}", status == 0)
    sys.exit(checks.finish("what held"))
"""
import argparse
import json
import os
import re
import subprocess
import sys

# The sandbox's fixed clock in every test and example.
NOW = "2026-12-19T00:00:00Z"


def arguments(*extra):
    """--source and --build, and any (flag, help) pairs more, each required."""
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    for flag, text in extra:
        parser.add_argument(flag, required=True, help=text)
    return parser.parse_args()


class Checks:
    """Collects what failed, so that one run reports every failure."""

    def __init__(self):
        self.failures = []

    def expect(self, what, ok):
        if not ok:
            self.failures.append(what)

    def finish(self, held):
        """The exit status; prints the failures, or what held."""
        if self.failures:
            print("\n".join(self.failures))
            return 1
        print(held)
        return 0


def run(argv, request=b"", env=None, cwd=None, timeout=120):
    """Exit status, the lines read as JSON, and standard error of one run.
    The request is bytes, text or a value to write as JSON."""
    if not isinstance(request, (bytes, str)):
        request = json.dumps(request)
    if isinstance(request, str):
        request = request.encode()
    done = subprocess.run(argv, input=request, capture_output=True, env=env, cwd=cwd, timeout=timeout)
    return done.returncode, [json.loads(line) for line in done.stdout.decode().splitlines()], done.stderr.decode()


def example(source, name):
    with open(os.path.join(source, "examples", name + ".json"), encoding="utf-8") as f:
        return json.load(f)


def readme(source):
    with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
        return f.read()


def section(text, title, level=2):
    """The text under a heading: a part ("##") runs to the next part, a
    smaller section ("###") to the next heading of any level."""
    end = r"^## " if level == 2 else r"^##+ "
    match = re.search(r"^" + "#" * level + " " + re.escape(title) + r"\n(.*?)(?=" + end + r"|\Z)", text, re.M | re.S)
    if not match:
        sys.exit(f"the README has no section {title!r}")
    return match.group(1)


def table(text):
    """The rows of the first table in the text, as lists of cells."""
    rows = [line for line in text.splitlines() if line.startswith("|")]
    return [[cell.strip() for cell in row.strip("|").split("|")] for row in rows[2:]]

#!/usr/bin/env python3
"""A document of the Debian package, compressed as dh_compress does it (gzip
-9n: neither a name nor a time inside, so builds repeat byte for byte).

    docs.py SOURCE OUTPUT            the file as it is (man page, changelog)
    docs.py --readme SOURCE OUTPUT   the README as installed

The installed README leaves out what only the source tree has: the commands
that build and test it, the sandbox, the tests and the layout; paths point
where the package puts the files.
"""
import argparse
import gzip
import re

# Sections that are about the source tree, by title.
LEFT_OUT = ("The sandbox", "Installing", "Tests", "Layout")

PREFACE = """This is the README of twilio-plugin as its Debian package installs it: the plug-in is `/usr/bin/twilio-plugin`,
the JSON Schemas are in `/usr/share/twilio-plugin/schema/`, the example requests and `examples/host.py`, an example
host, are beside this file in `examples/`, and `man twilio-plugin` is the short form of what follows. The parts about
building and testing the source are left out.

Every example shows the lines exactly as the plug-in wrote them. Those that call Twilio ran in the source tree
through `twilio-sandbox`, which runs the plug-in against a local fake of Twilio with a seeded account (made-up keys,
the clock fixed at 2026-12-19T00:00:00Z); it is a development program and not in this package.

"""


def installed(readme):
    title, rest = readme.split("\n", 1)
    # The commands at the top and their paragraph; the demo that follows stays.
    demo = rest.index("The demo prints")
    text = title + "\n\n" + PREFACE + rest[demo:]
    for name in LEFT_OUT:
        text = re.sub(r"^## " + re.escape(name) + r"\n.*?(?=^## |\Z)", "", text, flags=re.M | re.S)
    text = re.sub(r"^\$ scripts/demo\n", "", text, flags=re.M)
    text = re.sub(r"(?<![\w./-])build/(twilio-(?:plugin|sandbox))\b", r"\1", text)
    text = re.sub(r"(?<![\w./-])build/", "/tmp/", text)
    text = re.sub(r"(?:\$PWD/|(?<![\w./-]))schema/", "/usr/share/twilio-plugin/schema/", text)
    return text.rstrip("\n") + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme", action="store_true", help="make the installed README")
    parser.add_argument("source")
    parser.add_argument("output")
    args = parser.parse_args()
    with open(args.source, encoding="utf-8") as f:
        text = f.read()
    if args.readme:
        text = installed(text)
    with open(args.output, "wb") as raw, gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw,
                                                       mtime=0) as out:
        out.write(text.encode("utf-8"))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""A document of the Debian package, compressed as dh_compress does it (gzip
-9n: neither a name nor a time inside, so builds repeat byte for byte).

    docs.py [--prefix DIR] SOURCE OUTPUT            the file (the man page)
    docs.py [--prefix DIR] --readme SOURCE OUTPUT   the README as installed
    docs.py --changelog CHANGELOG.md OUTPUT         the Debian changelog made from it

The installed README leaves out what only the source tree has: the commands
that build and test it, the sandbox, the tests and the layout. The paths of
the installed files in both follow the install prefix (/usr by default, as
the package has it).
"""
import argparse
import datetime
import gzip
import re
import textwrap

# Sections that are about the source tree, by title.
LEFT_OUT = ("The sandbox", "Installing", "Tests", "Layout")

PREFACE = """This is the README of twilio-plugin as it is installed: the plug-in is `/usr/bin/twilio-plugin`, the JSON
Schemas are in `/usr/share/twilio-plugin/schema/`, the example requests and `examples/host.py`, an example host, are
beside this file in `examples/`, and `man twilio-plugin` is the short form of what follows. The parts about building
and testing the source are left out.

Every example shows the lines exactly as the plug-in wrote them. Those that call Twilio ran in the source tree
through `twilio-sandbox`, which runs the plug-in against a local fake of Twilio with a seeded account (made-up keys,
the clock fixed at 2026-12-19T00:00:00Z); it is a development program and not in this package.

"""


# Sentences true of the source tree only.
SOURCE_ONLY = ("\nThe tests check every claim below.",)


def installed(readme):
    title, rest = readme.split("\n", 1)
    # The commands at the top and their paragraph; the demo that follows stays.
    demo = rest.index("The demo prints")
    text = title + "\n\n" + PREFACE + rest[demo:]
    for name in LEFT_OUT:
        text = re.sub(r"^## " + re.escape(name) + r"\n.*?(?=^## |\Z)", "", text, flags=re.M | re.S)
    for sentence in SOURCE_ONLY:
        text = text.replace(sentence, "")
    text = re.sub(r"^\$ scripts/demo\n", "", text, flags=re.M)
    text = re.sub(r"(?<![\w./-])build/(twilio-(?:plugin|sandbox))\b", r"\1", text)
    text = re.sub(r"(?<![\w./-])build/", "/tmp/", text)
    text = re.sub(r"(?:\$PWD/|(?<![\w./-]))schema/", "/usr/share/twilio-plugin/schema/", text)
    return text.rstrip("\n") + "\n"


def under(text, prefix):
    """The text with the package's own paths under the prefix instead of /usr."""
    return re.sub(r"/usr/(?=(?:bin/twilio-plugin|share/(?:doc/|man/man1/)?twilio-plugin)\b)",
                  prefix.rstrip("/") + "/", text)


MAINTAINER = "twilio-plugin maintainers <maintainers@twilio-plugin.example>"


def debian_changelog(changelog):
    """CHANGELOG.md as a Debian changelog: one entry per "## VERSION (DATE)"
    section, newest first; each "- " item a "*" line, and each "For ...:"
    line a "*" line whose items follow as "-" lines."""
    entries = []
    for version, date, body in re.findall(r"^## (\S+) \((\d{4}-\d{2}-\d{2})\)\n(.*?)(?=^## |\Z)", changelog,
                                          re.M | re.S):
        lines, grouped = [], False
        for block in re.split(r"\n(?=- |\S)", body.strip()):
            text = " ".join(block.split())
            if not text:
                continue
            if text.startswith("- "):
                first, rest = ("    - ", "      ") if grouped else ("  * ", "    ")
                lines += textwrap.wrap(text[2:], 78, initial_indent=first, subsequent_indent=rest)
            else:
                grouped = True
                lines += textwrap.wrap(text, 78, initial_indent="  * ", subsequent_indent="    ")
        when = datetime.datetime.strptime(date, "%Y-%m-%d").strftime("%a, %d %b %Y 00:00:00 +0000")
        entries.append(f"twilio-plugin ({version}) unstable; urgency=medium\n\n" + "\n".join(lines) +
                       f"\n\n -- {MAINTAINER}  {when}\n")
    return "\n".join(entries)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--readme", action="store_true", help="make the installed README")
    parser.add_argument("--changelog", action="store_true", help="make the Debian changelog of CHANGELOG.md")
    parser.add_argument("--prefix", default="/usr", help="the install prefix")
    parser.add_argument("source")
    parser.add_argument("output")
    args = parser.parse_args()
    with open(args.source, encoding="utf-8") as f:
        text = f.read()
    if args.readme:
        text = installed(text)
    if args.changelog:
        text = debian_changelog(text)
    text = under(text, args.prefix)
    with open(args.output, "wb") as raw, gzip.GzipFile(filename="", mode="wb", compresslevel=9, fileobj=raw,
                                                       mtime=0) as out:
        out.write(text.encode("utf-8"))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The README as the package installs it points only at what is installed.

    installed_readme.py ROOT SOURCE

ROOT is the unpacked package. A reference is a word of the README (in code
spans, code blocks and link targets) that begins with a top-level name of the
source tree (examples/, schema/, build/, scripts/, ...), resolved beside the
README, or an absolute path of this package (one that names twilio-plugin);
each must be a file or folder of the package. Every link to a heading must
find the heading.
"""
import gzip
import os
import re
import sys

DOCDIR = "usr/share/doc/twilio-plugin"


def slug(heading):
    text = re.sub(r"[^\w\- ]", "", heading.strip().lower())
    return text.replace(" ", "-")


def words(readme):
    """The words of code spans, code blocks and link targets."""
    found = re.findall(r"`([^`\n]+)`", readme)
    found += re.findall(r"^```\w*\n(.*?)^```", readme, re.M | re.S)
    found += re.findall(r"\]\(([^)#][^)]*)\)", readme)
    return {w.strip("'\"(),;:.") for text in found for w in re.split(r"[\s=<>|]+", text) if w}


def main():
    root, source = sys.argv[1], sys.argv[2]
    with gzip.open(os.path.join(root, DOCDIR, "README.md.gz"), "rt", encoding="utf-8") as f:
        readme = f.read()
    tops = {name for name in os.listdir(source) if not name.startswith(".git")} | {"build"}
    problems = []
    for word in sorted(words(readme)):
        if word.startswith("/"):
            if "twilio-plugin" in word and not os.path.exists(os.path.join(root, word.lstrip("/"))):
                problems.append(f"{word} is not in the package")
        elif word.split("/")[0] in tops and ("/" in word or os.path.isfile(os.path.join(source, word))):
            if not os.path.exists(os.path.join(root, DOCDIR, word)):
                problems.append(f"{word} is not installed beside the README")
    headings = {slug(h) for h in re.findall(r"^#+ (.*)$", re.sub(r"^```.*?^```", "", readme, flags=re.M | re.S), re.M)}
    for anchor in re.findall(r"\]\(#([^)]+)\)", readme):
        if anchor not in headings:
            problems.append(f"the link #{anchor} finds no heading")
    if problems:
        print("The installed README:\n  " + "\n  ".join(problems))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())

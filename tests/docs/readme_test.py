#!/usr/bin/env python3
"""The README against the build.

- Every ```console block is run from the source directory, command by
  command ("$ " lines, in one shell, so that `echo $?` sees the command
  before it), with build/ standing for the build directory; the output must
  be exactly the lines shown, and nothing may reach standard error.
- The settings table: every key is refused with the sentence of its type
  when given a value of the wrong type, and every whole number with its
  bounds; the defaults that the allowlist command shows are those listed.
- The table of Failed texts: the codes whose sentences the plug-in words
  itself (the five-digit codes of src/account/failure.cpp), each once.
- The layout table: every path exists, and every folder of the project and
  of src/ is listed; so for the layers of src/ in CONTRIBUTING.md.
- The README opens with the two commands: setup, build and demo; the tests.
  Both use one build directory with the same configuration, so that the
  tests do not rebuild what the first command built.

With --update, the console blocks are rewritten from real runs instead of
checked (the commands stay; the output under each becomes what it printed).
"""
import argparse
import difflib
import json
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from harness import section, table  # noqa: E402

MARK = "\x1e"


def blocks(readme, language):
    """(first line number, lines) of each fenced block of that language."""
    found, inside, start, lines = [], False, 0, []
    for number, line in enumerate(readme.splitlines(), 1):
        if not inside and line.strip() == "```" + language:
            inside, start, lines = True, number + 1, []
        elif inside and line.strip() == "```":
            inside = False
            found.append((start, lines))
        elif inside:
            lines.append(line)
    return found


def run_console(start, lines, source, build):
    """Runs one console block; returns the problems found and, per command,
    the command and the lines it printed."""
    commands, expected = [], []
    for line in lines:
        if line.startswith("$ "):
            commands.append(line[2:])
            expected.append([])
        elif not commands:
            return [f"line {start}: a console block must begin with a \"$ \" command"], []
        else:
            expected[-1].append(line)
    script = []
    for k, command in enumerate(commands):
        command = re.sub(r"(?<![\w./-])build/", build + "/", command)
        # The marker must not change $? for the command that follows it.
        script.append(f"__s=$?; printf '{MARK}%d\\n' {k}; (exit $__s); {command}")
    # The commands find this interpreter first, as a Debian user's shell finds /usr/bin/python3.
    env = dict(os.environ, BUILD_DIR=build, PATH=os.path.dirname(sys.executable) + os.pathsep + os.environ["PATH"])
    done = subprocess.run(["bash", "-c", "\n".join(script)], cwd=source, env=env, capture_output=True,
                          stdin=subprocess.DEVNULL)
    out = done.stdout.decode("utf-8", "replace").replace(build + "/", "build/")
    got = [[] for _ in commands]
    current = None
    for line in out.split("\n")[:-1] if out.endswith("\n") else out.split("\n"):
        if line.startswith(MARK):
            current = int(line[1:])
        elif current is not None:
            got[current].append(line)
    problems = []
    if done.stderr:
        problems.append(f"line {start}: standard error: {done.stderr.decode()[:500]}")
    for k, command in enumerate(commands):
        if got[k] != expected[k]:
            diff = "\n".join(difflib.unified_diff(expected[k], got[k], "README", "actual", lineterm=""))
            problems.append(f"line {start}: $ {command}\n{diff}")
    return problems, list(zip(commands, got))


def rewritten(readme, consoles, runs):
    """The README with each console block's output replaced by what ran."""
    lines = readme.split("\n")
    for (start, old), ran in sorted(zip(consoles, runs), key=lambda pair: -pair[0][0]):
        new = [line for command, printed in ran for line in ["$ " + command] + printed]
        lines[start - 1:start - 1 + len(old)] = new
    return "\n".join(lines)


def run_plugin(build, config):
    """The result line of the allowlist command with the given settings."""
    sites = [{"site": "twilio", "collection": c, "documents": []} for c in ("state", "messages", "recipients")]
    request = json.dumps({"config": config, "sites": sites, "work": [{"instruction": "allowlist"}]})
    done = subprocess.run([os.path.join(build, "twilio-plugin")], input=request.encode(), capture_output=True)
    return json.loads(done.stdout.decode().splitlines()[-1])


def check_settings(readme, build):
    rows = table(section(readme, "Settings"))
    problems, keys = [], []
    wrong = {"text": (5, "`{}` must be text"), "list": ("x", "`{}` must be a list"),
             "bool": ("on", "`{}` must be on or off")}
    for cells in rows:
        key, kind, bounds = cells[0].strip("`"), cells[1], cells[3]
        keys.append(key)
        if kind == "whole number":
            low, high = (int(n) for n in re.fullmatch(r"(\d+) to (\d+)", bounds).groups())
            value, sentence = high + 1, f"`{key}` must be a whole number from {low} to {high}"
        else:
            value, sentence = wrong["list" if kind.startswith("list") else "bool" if kind == "bool" else "text"]
            sentence = sentence.format(key)
        result = run_plugin(build, {key: value})
        if sentence not in result.get("error", ""):
            problems.append(f"settings: {key} given {value!r} does not say {sentence!r}: {result}")
    # The allowlist command shows these defaults.
    shown = run_plugin(build, {}).get("output", "")
    listed = {cells[0].strip("`"): cells[2] for cells in rows}
    for key, pattern in (("mode", r"mode: (\S+)"), ("maxConsentedRecipients", r"maxConsentedRecipients (\d+)"),
                         ("dailySendCap", r"dailySendCap (\d+)"), ("perRecipientDailyCap", r"perRecipientDailyCap (\d+)"),
                         ("allowedCountries", r"allowedCountries: (\S+)")):
        value = re.search(pattern, shown).group(1)
        if value not in listed.get(key, ""):
            problems.append(f"settings: the default of {key} is {value}, the README says {listed.get(key)!r}")
    if len(set(keys)) != len(keys):
        problems.append("settings: a key is listed twice")
    return problems


def check_layout(readme, source):
    problems, listed = [], set()
    for cells in table(section(readme, "Layout")):
        for path in re.findall(r"`([^`]+)`", cells[0]):
            listed.add(path.rstrip("/"))
            if not os.path.exists(os.path.join(source, path.rstrip("/"))):
                problems.append(f"layout: {path} does not exist")
    folders = [d for d in os.listdir(source) if os.path.isdir(os.path.join(source, d))
               and not d.startswith(".") and not d.startswith("build")]
    folders += ["src/" + d for d in os.listdir(os.path.join(source, "src"))
                if os.path.isdir(os.path.join(source, "src", d))]
    for folder in folders:
        if not any(p == folder or p.startswith(folder + "/") for p in listed):
            problems.append(f"layout: {folder}/ is not listed")
    return problems


def check_failures(readme, source):
    """Failed texts lists every code the failure sentences explain, and no other."""
    with open(os.path.join(source, "src", "account", "failure.cpp"), encoding="utf-8") as f:
        sentences = f.read()
    with open(os.path.join(source, "src", "records", "records.h"), encoding="utf-8") as f:
        named = dict(re.findall(r"constexpr std::int64_t (\w+) = ([23]\d{4});", f.read()))
    explained = set(re.findall(r"\b[23]\d{4}\b", sentences))
    explained |= {code for name, code in named.items() if re.search(r"\b" + name + r"\b", sentences)}
    listed = [cells[0] for cells in table(section(readme, "Failed texts"))]
    problems = [f"failed texts: {code} is explained but not listed" for code in sorted(explained - set(listed))]
    problems += [f"failed texts: {code} is listed but not explained" for code in sorted(set(listed) - explained)]
    if len(listed) != len(set(listed)):
        problems.append("failed texts: a code is listed twice")
    return problems


def check_layers(source):
    """CONTRIBUTING.md's table of layers names every folder of src/, and only those."""
    with open(os.path.join(source, "CONTRIBUTING.md"), encoding="utf-8") as f:
        text = f.read()
    match = re.search(r"^\| Layer( \(library\))? \|.*?(?=\n\n)", text, re.M | re.S)
    if not match:
        return ["CONTRIBUTING.md has no table of layers"]
    listed = {path.rstrip("/") for cells in table(match.group(0)) for path in re.findall(r"`([^`]+)`", cells[1])}
    problems = [f"CONTRIBUTING.md: {path} does not exist" for path in sorted(listed)
                if not os.path.exists(os.path.join(source, path))]
    folders = {"src/" + d for d in os.listdir(os.path.join(source, "src")) if os.path.isdir(os.path.join(source, "src", d))}
    problems += [f"CONTRIBUTING.md: {folder}/ is not in the table of layers" for folder in sorted(folders - listed)]
    return problems


def check_opening(readme, source):
    """The README opens with two sh blocks: setup, build and demo; the tests."""
    openers = [line.strip() for line in readme.splitlines() if line.startswith("```") and line.strip() != "```"]
    if not readme.startswith("# ") or openers[:2] != ["```sh", "```sh"]:
        return ["the README does not open with two commands"]
    want = [("scripts/setup", "cmake -S . -B build", "cmake --build build", "scripts/demo"), ("scripts/test",)]
    problems = []
    for (start, lines), words in zip(blocks(readme, "sh")[:2], want):
        text = "\n".join(lines)
        problems += [f"line {start}: the command does not run {w}" for w in words if w not in text]
    with open(os.path.join(source, ".ci", "run"), encoding="utf-8") as f:
        if "scripts/test" not in f.read():
            problems.append(".ci/run does not run scripts/test")
    # A configuration that differs in any flag rebuilds everything.
    configure = re.compile(r"cmake -S \. -B build\b[^&|>\n]*")
    first = configure.search("\n".join(blocks(readme, "sh")[0][1]))
    with open(os.path.join(source, "scripts", "test"), encoding="utf-8") as f:
        tested = configure.search(f.read())
    if not first or not tested or first.group().strip() != tested.group().strip():
        problems.append(f"the first command configures build/ as {first and first.group().strip()!r}, scripts/test "
                        f"as {tested and tested.group().strip()!r}")
    return problems


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--build", required=True)
    parser.add_argument("--update", action="store_true", help="rewrite the console blocks from real runs")
    args = parser.parse_args()
    build = os.path.abspath(args.build)
    path = os.path.join(args.source, "README.md")
    with open(path, encoding="utf-8") as f:
        readme = f.read()

    consoles = blocks(readme, "console")
    if args.update:
        runs = [run_console(start, lines, args.source, build)[1] for start, lines in consoles]
        updated = rewritten(readme, consoles, runs)
        if updated != readme:
            with open(path, "w", encoding="utf-8") as f:
                f.write(updated)
        print(f"{len(consoles)} console blocks rewritten" if updated != readme else "the console blocks hold")
        return 0

    problems = check_opening(readme, args.source)
    for start, lines in consoles:
        problems += run_console(start, lines, args.source, build)[0]
    problems += check_settings(readme, build)
    problems += check_layout(readme, args.source)
    problems += check_failures(readme, args.source)
    problems += check_layers(args.source)
    if problems:
        print("\n\n".join(problems))
        return 1
    print(f"{len(consoles)} console blocks, the settings, the failed texts and the layout of the README hold")
    return 0


if __name__ == "__main__":
    sys.exit(main())

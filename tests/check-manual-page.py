#!/usr/bin/env python3
"""The manual page signing-host(1), as man renders it, against what the built signing-host says of
itself: the commands of its help and their options, every option, the statuses of rpm_verify, the
exit statuses, the environment values and default plug-in paths that help names, and the members
of the JSON objects that the commands print. Usage: check-manual-page.py SIGNING_HOST PAGE ROOT
(ROOT: the source tree, whose examples/ the JSON output is taken from)."""

import json
import os
import re
import subprocess
import sys

host, page, root = sys.argv[1:4]
failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)


def run(arguments, status=None):
    done = subprocess.run(arguments, cwd=root, capture_output=True, text=True, timeout=60)
    if status is not None and done.returncode != status:
        sys.exit(f"{' '.join(arguments)}: exit status {done.returncode}, not {status}\n{done.stderr}")
    return done.stdout


# Wide and without hyphenation, so that no name is broken across lines.
environment = dict(os.environ, MANWIDTH="250", MANROFFOPT="-rHY=0", LC_ALL="C.UTF-8")
rendered = subprocess.run(["man", "-E", "ascii", "-P", "cat", "-l", page], capture_output=True, text=True,
                          env=environment, timeout=60, check=True).stdout
rendered = re.sub(r".\x08", "", rendered)

# The page's sections: a heading at the left margin, its lines below.
sections = {}
current = None
for line in rendered.splitlines():
    if re.match(r"^[A-Z][A-Z ]+$", line):
        current = line.strip()
        sections[current] = []
    elif current is not None:
        sections[current].append(line)
for needed in ["SYNOPSIS", "COMMANDS", "OPTIONS", "STATUS CODES", "EXIT STATUS", "JSON OUTPUT", "SESSION FILE",
               "ENVIRONMENT"]:
    expect(needed in sections, f"the page has no section {needed}")


def items(section):
    """The item heads of a section: its lines indented by exactly one step."""
    return [line.strip() for line in sections.get(section, []) if re.match(r"^ {7}\S", line)]


OPTION = r"--[a-z][a-z-]*"
help_text = run([host, "help"], 0)


# Commands and the options of each: help's usage lines, up to the description that follows two
# blanks, against the page's synopsis.
def synopsis(lines):
    commands = {}
    for line in lines:
        found = re.match(r"^\s*signing-host (\S+)(.*)$", line)
        if found:
            commands[found.group(1)] = set(re.findall(OPTION, re.split(r"\s{2,}", found.group(2))[0]))
    return commands


help_commands = synopsis(help_text.splitlines())
page_commands = synopsis(sections.get("SYNOPSIS", []))
expect(help_commands, "help lists no command")
expect(set(help_commands) == set(page_commands),
       f"commands: help {sorted(help_commands)}, the page's synopsis {sorted(page_commands)}")
for command in set(help_commands) & set(page_commands):
    expect(help_commands[command] == page_commands[command],
           f"options of {command}: help {sorted(help_commands[command])}, page {sorted(page_commands[command])}")
# Each command's own usage, as "help COMMAND" prints it, belongs to the page as much.
for command in help_commands:
    if re.fullmatch(r"[a-z]+", command) and command != "help":
        help_text += run([host, "help", command], 0)
        page_heads = [head for head in items("COMMANDS") if head.split()[0] == command]
        expect(page_heads, f"COMMANDS has no entry for {command}")

# Every option, both ways: what help names anywhere, what the page's synopsis and option list name.
help_options = set(re.findall(OPTION, help_text))
option_heads = {head.split()[0].split("=")[0] for head in items("OPTIONS") if re.match(OPTION, head)}
page_options = option_heads | {option for options in page_commands.values() for option in options} | {
    command for command in page_commands if command.startswith("--")}
expect(help_options == page_options, f"options: help {sorted(help_options)}, page {sorted(page_options)}")
for option in help_options - set(help_commands):
    expect(option in option_heads, f"OPTIONS has no entry for {option}")


# The statuses of rpm_verify: the rows of help's list, the rows of the page's table.
def statuses(lines, row):
    return {(int(found.group(1)), found.group(2)) for line in lines for found in [re.match(row, line)] if found}


help_statuses = statuses(help_text.splitlines(), r"^\s+(\d+) ([a-z_]+)\s")
page_statuses = statuses(sections.get("STATUS CODES", []), r"^\s*[|]\s*(\d+)\s*[|]\s*([a-z_]+)\s*[|]")
expect(help_statuses, "help lists no status")
expect(help_statuses == page_statuses, f"statuses: help {sorted(help_statuses)}, page {sorted(page_statuses)}")

# Exit statuses: the numbers in help's "Exit status ..." clauses, the page's EXIT STATUS items.
help_exits = {int(number) for clause in re.findall(r"Exit status(.*?)(?:;|\.\s|\.$)", help_text, re.S)
              for number in re.findall(r"\b\d\b", clause)}
page_exits = {int(head) for head in items("EXIT STATUS") if head.isdigit()}
expect(help_exits, "help names no exit status")
expect(help_exits == page_exits, f"exit statuses: help {sorted(help_exits)}, page {sorted(page_exits)}")

# The environment: every value that help names, and the three that configure a check.
page_environment = set(items("ENVIRONMENT"))
for name in set(re.findall(r"\b(?:SIGNING_[A-Z_]+|TEMP_FOLDER|TMPDIR)\b", help_text)) | {
        "SIGNING_POLICY", "SIGNING_THREADS", "TEMP_FOLDER"}:
    expect(name in page_environment, f"ENVIRONMENT has no entry for {name}")

# The default plug-in paths that help gives.
for path in set(re.findall(r"\S*trov_stuff/signing\.so", help_text)):
    expect(path in rendered, f"the page does not name the plug-in path {path}")


# The JSON shapes: the member names of each example object in JSON OUTPUT, against those of a real
# answer (the members of a session environment are session values, not names of the shape).
def member_names(value, parent=""):
    names = set()
    if isinstance(value, dict):
        for key, member in value.items():
            names.add(key)
            if key != "environment":
                names |= member_names(member, key)
    elif isinstance(value, list):
        for element in value:
            names |= member_names(element, parent)
    return names


blocks = {}
label = None
for line in sections.get("JSON OUTPUT", []):
    if re.match(r"^ {7}\S", line):
        label = next((word for word in ["check", "verify", "inspect"] if line.strip().startswith(word + " --json")),
                     "error")
    elif re.match(r"^ {11}", line) and label is not None:
        blocks.setdefault(label, set()).update(re.findall(r'"([a-z_]+)":', line))

packages = ["examples/packages/" + name for name in sorted(os.listdir(os.path.join(root, "examples/packages")))]
answers = {
    "check": json.loads(run([host, "check", "--json", "examples/session.json"], 1)),
    "verify": json.loads(run([host, "verify", "--json", "--key", "examples/trusted-key.asc"] + packages, 1)),
    # With a package of rpm 6's signatures (tag 278), which the example key did not make.
    "inspect": json.loads(run([host, "inspect", "--json", "--key", "examples/trusted-key.asc", packages[0],
                               "tests/fixtures/v6/v6-stranger-and-trusted.rpm", "examples/trusted-key.asc"], 0)),
    "error": json.loads(run([host, "verify", "--json"], 2)),
}
for command, answer in answers.items():
    real, shown = member_names(answer), blocks.get(command, set())
    expect(shown, f"JSON OUTPUT shows no object for {command}")
    # The inspection report is shown in outline: what the page names must be real.
    if command == "inspect":
        expect(shown <= real, f"{command} --json: the page names {sorted(shown - real)}, which the output lacks")
    else:
        expect(shown == real, f"{command} --json: output {sorted(real)}, page {sorted(shown)}")

for failure in failures:
    print("check-manual-page:", failure)
if failures:
    sys.exit(1)
print(f"the page matches signing-host help: {len(help_commands)} commands, {len(help_options)} options, "
      f"{len(help_statuses)} statuses, exit statuses {sorted(help_exits)}")

#!/usr/bin/env python3
"""The launcher's folders include one another in one direction only: each
folder may include itself and the folders after it in LAYERS, never one
before it. A climbing include (platform/ reaching into launcher/, say) or two
headers that include each other fail with the lines that do it."""
import re
import sys
from pathlib import Path

LAYERS = ["launcher", "payload", "child", "spec", "platform"]
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_]+)/([^"]+)"')


def includes(root):
    """(folder, file, line number, included folder, included file) for each
    project include in the launcher's folders."""
    for folder in LAYERS:
        for path in sorted((root / folder).glob("*")):
            if path.suffix not in (".h", ".cpp", ".inc"):
                continue
            for number, text in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                match = INCLUDE.match(text)
                if match:
                    yield folder, path.name, number, match.group(1), match.group(2)


def climbing(root):
    found = []
    for folder, name, number, target, target_name in includes(root):
        if target not in LAYERS:
            found.append(f"{folder}/{name}:{number}: includes {target}/{target_name}, outside the launcher")
        elif LAYERS.index(target) < LAYERS.index(folder):
            found.append(f"{folder}/{name}:{number}: includes {target}/{target_name}, a folder above it")
    return found


def header_cycles(root):
    """Two headers that include each other."""
    uses = {}
    for folder, name, _, target, target_name in includes(root):
        if name.endswith(".h"):
            uses.setdefault(f"{folder}/{name}", set()).add(f"{target}/{target_name}")
    found = []
    for header, used in sorted(uses.items()):
        for other in sorted(used):
            if header < other and header in uses.get(other, ()):
                found.append(f"{header} and {other} include each other")
    return found


def main():
    root = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2]
    problems = climbing(root) + header_cycles(root)
    for problem in problems:
        print(problem)
    print(f"{0 if problems else 1} passed, {1 if problems else 0} failed")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())

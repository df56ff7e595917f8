#!/usr/bin/python3
"""Checks that every system file a build used comes from a package that install-deps installs.

usage: verify-deps.py BUILD_DIR [BUILD_DIR...] -- PACKAGE [PACKAGE...]

The files: headers from the compilers' dependency records (ninja -t deps), libraries from the link
commands (ninja -t commands), and the CMake package files that configuration found (CMakeCache's
*_DIR entries). Each maps to its Debian package through dpkg's file lists; a package counts as
covered when it is listed or pulled in by the hard dependencies (Depends, Pre-Depends) of a listed
one. Exit status 1 names each package that is neither.
"""
import glob
import os
import re
import shlex
import subprocess
import sys


def installed_files():
    owner = {}
    for listing in glob.glob("/var/lib/dpkg/info/*.list"):
        package = os.path.basename(listing)[: -len(".list")].split(":")[0]
        with open(listing, encoding="utf-8", errors="replace") as f:
            for line in f:
                owner.setdefault(line.rstrip("\n"), package)
    return owner


def status_records():
    """Installed packages -> (dependency clauses, provided names)."""
    records, provides = {}, {}
    with open("/var/lib/dpkg/status", encoding="utf-8", errors="replace") as f:
        text = f.read()
    for block in text.split("\n\n"):
        fields, key = {}, None
        for line in block.splitlines():
            if line.startswith((" ", "\t")) and key:
                fields[key] += " " + line.strip()
            elif ":" in line:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
        name = fields.get("Package")
        if not name or "install ok installed" not in fields.get("Status", ""):
            continue
        clauses = []
        for field in ("Pre-Depends", "Depends"):
            for clause in filter(None, (c.strip() for c in fields.get(field, "").split(","))):
                clauses.append([re.split(r"[\s(:]", alt.strip())[0] for alt in clause.split("|")])
        records[name] = clauses
        for provided in filter(None, (p.strip() for p in fields.get("Provides", "").split(","))):
            provides.setdefault(re.split(r"[\s(]", provided)[0], set()).add(name)
    return records, provides


def closure(listed, records, provides):
    seen, todo = set(), list(listed)
    while todo:
        name = todo.pop()
        for real in {name} | provides.get(name, set()):
            if real in seen or real not in records:
                continue
            seen.add(real)
            for clause in records[real]:
                todo.extend(clause)
    return seen


def ninja(build, *args):
    return subprocess.run(["ninja", "-C", build, "-t", *args], check=True,
                          capture_output=True, text=True).stdout


def used_files(build):
    files = set()
    for line in ninja(build, "deps").splitlines():
        path = line.strip()
        if line.startswith((" ", "\t")) and path.startswith("/usr/"):
            files.add(os.path.normpath(path))
    for command in ninja(build, "commands").splitlines():
        if " -o " not in command or (".so" not in command and " -l" not in command):
            continue
        try:
            words = shlex.split(command)
        except ValueError:
            continue
        for word in words:
            if word.startswith("/usr/") and re.search(r"\.(so(\.\d+)*|a)$", word):
                files.add(os.path.normpath(word))
            elif word.startswith("-l") and len(word) > 2:
                found = subprocess.run(["g++", f"-print-file-name=lib{word[2:]}.so"],
                                       capture_output=True, text=True).stdout.strip()
                if found.startswith("/"):
                    files.add(os.path.normpath(found))
    with open(os.path.join(build, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            m = re.match(r"^(\w+)_DIR:PATH=(/usr/.*)$", line.strip())
            if m and os.path.isdir(m.group(2)):
                wanted = {f"{m.group(1)}config.cmake".lower(), f"{m.group(1)}-config.cmake".lower()}
                for config in os.listdir(m.group(2)):
                    if config.lower() in wanted:
                        files.add(os.path.join(m.group(2), config))
    return files


def owner_of(path, owners):
    candidates = [path, os.path.realpath(path)]
    for p in list(candidates):
        if p.startswith("/usr/lib/") or p.startswith("/usr/bin/"):
            candidates.append(p[len("/usr"):])
        elif p.startswith(("/lib/", "/bin/")):
            candidates.append("/usr" + p)
    for p in candidates:
        if p in owners:
            return owners[p]
    return None


def main(argv):
    if "--" not in argv:
        print(__doc__, file=sys.stderr)
        return 2
    split = argv.index("--")
    builds, listed = argv[:split], argv[split + 1:]
    owners = installed_files()
    records, provides = status_records()
    covered = closure(listed, records, provides)

    needed, unowned = {}, []
    for build in builds:
        for path in sorted(used_files(build)):
            package = owner_of(path, owners)
            if package is None:
                unowned.append(path)
            else:
                needed.setdefault(package, path)
    missing = {p: f for p, f in needed.items() if p not in covered}
    for path in unowned[:10]:
        print(f"install-deps --verify: note: {path} belongs to no package", file=sys.stderr)
    for package, path in sorted(missing.items()):
        print(f"install-deps --verify: {package} is needed (for {path}) but neither listed "
              f"nor pulled in by a listed package", file=sys.stderr)
    print(f"install-deps --verify: {len(needed)} packages used by {', '.join(builds)}; "
          f"{len(missing)} missing from the list")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/python3
"""Fails when a source file includes a header of a layer above its own.

usage: check-layers.py SOURCE_DIR

Layers from the bottom up; a folder may include its own headers and those of lower ranks only.
platform/ holds two layers: its core below logging, URL loading and the keychain above it (the
sources of the kestrin_platform library in platform/CMakeLists.txt).
"""
import pathlib
import re
import sys

RANK = {"platform-core": 0, "logging": 1, "platform": 2, "errors": 3, "settings": 3,
        "exportapi": 3, "oauth": 4, "api": 5, "upload": 6, "ui": 7, "plugin": 8}
# Programs beside the stack: what each may use of it.
OUTSIDE = {"host": {"platform-core", "logging", "platform", "exportapi"}, "standin": set()}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z]+)/([^"/]+)\.h"', re.M)


def platform_services(root):
    """Stems of platform/ files above logging: the library's sources, and the headers without a
    source of their own that include one of them or a logging header."""
    text = (root / "platform" / "CMakeLists.txt").read_text()
    block = re.search(r"add_library\(kestrin_platform\s+STATIC(.*?)\)", text, re.S)
    services = {pathlib.Path(w).stem for w in block.group(1).split() if w.endswith(".cpp")}
    header_only = [h for h in (root / "platform").glob("*.h") if not h.with_suffix(".cpp").exists()]
    grew = True
    while grew:
        grew = False
        for header in header_only:
            if header.stem in services:
                continue
            for folder, stem in INCLUDE.findall(header.read_text(errors="replace")):
                if folder == "logging" or (folder == "platform" and stem in services):
                    services.add(header.stem)
                    grew = True
                    break
    return services


def layer_of(folder, stem, services):
    if folder == "platform":
        return "platform" if stem in services else "platform-core"
    return folder


def main(root):
    root = pathlib.Path(root)
    services = platform_services(root)
    faults = []
    for folder in list(RANK) + list(OUTSIDE):
        if folder == "platform-core" or not (root / folder).is_dir():
            continue
        for path in sorted((root / folder).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            own = layer_of(folder, path.stem, services)
            for target_folder, stem in INCLUDE.findall(path.read_text(errors="replace")):
                if target_folder not in RANK and target_folder not in OUTSIDE:
                    continue
                target = layer_of(target_folder, stem, services)
                if target == own:
                    continue
                if own in OUTSIDE:
                    allowed = target in OUTSIDE[own]
                else:
                    allowed = target in RANK and RANK[target] < RANK[own]
                if not allowed:
                    faults.append(f"{path.relative_to(root)}: {own} must not include "
                                  f"{target_folder}/{stem}.h ({target})")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1] if len(sys.argv) > 1 else "."))

#!/usr/bin/env python3
"""Holds every quoted #include of src/ to the target graph of src/CMakeLists.txt.

A file may include a header of its own target or of a target it links,
directly or through others; an include of a target above it (or beside it)
is a layering fault. Also reports a source file of src/ that no target lists,
so the explicit source lists cannot silently miss a file.

Input: the file written by tests/CMakeLists.txt at generation time, one line
per target: name|source dir|sources (comma separated)|linked libraries (comma
separated). Headers outside src/ are found under the extra include roots
(corvexa's sources belong to the target `corvexa`).
"""
import re
import sys
from pathlib import Path

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def main(targets_file: str, src_root: str, corvexa_root: str) -> int:
    src = Path(src_root).resolve()
    corvexa = Path(corvexa_root).resolve()
    owner: dict[Path, str] = {}
    links: dict[str, set[str]] = {}
    for line in Path(targets_file).read_text().splitlines():
        if not line.strip():
            continue
        name, source_dir, sources, linked = line.split("|")
        links[name] = {l for l in linked.split(",") if l}
        for s in filter(None, sources.split(",")):
            path = (Path(source_dir) / s).resolve()
            if path.is_relative_to(src):
                owner[path] = name

    def reach(target: str) -> set[str]:
        seen, todo = {target}, [target]
        while todo:
            for dep in links.get(todo.pop(), ()):
                if dep not in seen:
                    seen.add(dep)
                    todo.append(dep)
        return seen

    faults = []
    for path in sorted(p for p in src.rglob("*") if p.suffix in (".cpp", ".h")):
        if path not in owner:
            faults.append(f"{path.relative_to(src)}: listed by no target")
            continue
        target = owner[path]
        allowed = reach(target)
        for header in INCLUDE.findall(path.read_text(errors="replace")):
            local = src / header
            if local.exists():
                dep = owner.get(local.resolve())
                if dep is None:
                    faults.append(f"{path.relative_to(src)}: includes {header}, listed by no target")
                elif dep not in allowed:
                    faults.append(f"{path.relative_to(src)} ({target}) includes {header} of {dep}, which it does not link")
            elif (corvexa / header).exists():
                if "corvexa" not in allowed:
                    faults.append(f"{path.relative_to(src)} ({target}) includes corvexa's {header} without linking corvexa")
            else:
                faults.append(f"{path.relative_to(src)}: includes {header}, found nowhere")

    for f in faults:
        print(f)
    print(f"{len(owner)} files of {len(links)} targets checked, {len(faults)} faults")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))

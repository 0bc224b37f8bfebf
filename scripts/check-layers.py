#!/usr/bin/env python3
"""Checks every #include "..." of engine/, services/, ui/ and platform/ against the README's
table "which folder may use which", so that the table stays the one place the rule is written.

Usage: scripts/check-layers.py [source root]   (exit 1 and one line per broken include)
"""
import os
import re
import sys

TOP = ("engine/", "services/", "ui/", "platform/")
NAME = re.compile(r"`([^`]+)`")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


def qualify(name, prefix):
    """`structures/` in an engine row means engine/structures/."""
    return name if name.startswith(TOP) else prefix + name


def read_table(readme):
    """Rows of (folders, may-use set) in table order, and the order of ui/'s folders."""
    rows, ui_order, in_table = [], [], False
    for line in open(readme, encoding="utf-8"):
        cells = [c.strip() for c in line.strip().strip("|").split("|")] if line.lstrip().startswith("|") else None
        if cells is None:
            if in_table:
                break
            continue
        if cells[0] == "folder" and len(cells) > 1 and cells[1] == "may use":
            in_table = True
            continue
        if not in_table or set(cells[0]) <= set("-: "):
            continue
        if len(cells) < 2:
            sys.exit(f"{readme}: a layer row without a 'may use' cell: {line.strip()}")
        folders = NAME.findall(cells[0])
        if not folders:
            sys.exit(f"{readme}: a layer row without a folder: {line.strip()}")
        prefix = folders[0][: folders[0].index("/") + 1]
        folders = [qualify(f, prefix) for f in folders]
        used = [qualify(n, prefix) for n in NAME.findall(cells[1])]
        if "in this order" in cells[1]:
            ui_order = used
            continue
        allowed = set(used)
        if "all below" in cells[1]:
            for earlier_folders, earlier_allowed in rows:
                allowed |= set(earlier_folders) | earlier_allowed
        rows.append((folders, allowed))
    if not rows:
        sys.exit(f"{readme}: no table with the columns 'folder' and 'may use'")
    return rows, ui_order


def layer_of(path, rows):
    """The most specific folder of the table that holds path."""
    best = None
    for folders, allowed in rows:
        for f in folders:
            if path.startswith(f) and (best is None or len(f) > len(best[0])):
                best = (f, allowed)
    return best


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..")
    rows, ui_order = read_table(os.path.join(root, "README.md"))
    broken = []
    for top in TOP:
        for dirpath, _, files in os.walk(os.path.join(root, top)):
            for name in sorted(files):
                if not name.endswith((".h", ".cpp", ".c", ".hpp")):
                    continue
                full = os.path.join(dirpath, name)
                rel = os.path.relpath(full, root).replace(os.sep, "/")
                own = layer_of(rel, rows)
                if own is None:
                    broken.append(f"{rel}: its folder is not in the README's table")
                    continue
                text = open(full, encoding="utf-8", errors="replace").read()
                for inc in INCLUDE.findall(text):
                    if not inc.startswith(TOP):
                        continue
                    target = layer_of(inc, rows)
                    if target is None:
                        broken.append(f'{rel}: #include "{inc}": its folder is not in the README\'s table')
                        continue
                    if target[0] == own[0]:
                        if own[0] == "ui/" and not ui_allows(rel, inc, ui_order):
                            broken.append(f'{rel}: #include "{inc}": against the order of ui/\'s folders')
                        continue
                    if not any(target[0].startswith(a) for a in own[1]):
                        broken.append(f'{rel}: #include "{inc}": {own[0]} may not use {target[0]}')
    for line in broken:
        print(line)
    if broken:
        print(f"{len(broken)} include(s) break the README's table \"which folder may use which\"")
        return 1
    return 0


def ui_folder(path):
    parts = path.split("/")
    return parts[1] + "/" if len(parts) > 2 else None


def ui_allows(rel, inc, order):
    """ui/X may use ui/Y when Y comes before X in the order (ui/main.cpp, outside them, all)."""
    mine, theirs = ui_folder(rel), ui_folder(inc)
    if mine is None or mine == theirs:
        return True
    names = [o[len("ui/"):] for o in order]
    if mine not in names or theirs not in names:
        return False
    return names.index(theirs) < names.index(mine)


if __name__ == "__main__":
    sys.exit(main())

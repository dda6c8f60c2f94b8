#!/usr/bin/env python3
"""Lists a package folder for the installer:
  installer_files.py DIST INSTALL.nsh UNINSTALL.nsh
writes the File lines that install every file of DIST into $INSTDIR and the
Delete and RMDir lines that remove exactly those again."""
import os
import sys


def target(rel):
    # "$" starts a variable in NSIS strings; the file names are literal.
    return "$INSTDIR" + ("\\" + rel.replace("/", "\\").replace("$", "$$") if rel else "")


def main(dist, inst, uninst):
    install, remove, dirs = [], [], []
    for root, subdirs, files in os.walk(dist):
        subdirs.sort()
        rel = os.path.relpath(root, dist)
        rel = "" if rel == "." else rel
        # The zip's portable marker is not for an installed copy.
        names = sorted(f for f in files if not (rel == "" and f == "portable"))
        if rel:
            dirs.append(rel)
        if not names:
            continue
        install.append(f'SetOutPath "{target(rel)}"')
        for f in names:
            install.append(f'File "{os.path.abspath(os.path.join(root, f)).replace("$", "$$")}"')
            remove.append(f'Delete "{target(os.path.join(rel, f))}"')
    # Deepest first; RMDir leaves a folder that still holds something.
    for rel in sorted(dirs, key=lambda d: -d.count("/")):
        remove.append(f'RMDir "{target(rel)}"')
    with open(inst, "w", encoding="utf-8") as f:
        f.write("\n".join(install) + "\n")
    with open(uninst, "w", encoding="utf-8") as f:
        f.write("\n".join(remove) + "\n")


if __name__ == "__main__":
    main(*sys.argv[1:4])

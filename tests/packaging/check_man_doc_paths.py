#!/usr/bin/env python3
"""Every /usr/share/doc/... path that an installed manual page names exists in
the staged install, and is shipped by the manual page's own .deb or by one of
the packages it depends on (ours, followed through their Depends).

    check_man_doc_paths.py STAGE [PACKAGE.deb...]
"""
import gzip
import os
import re
import subprocess
import sys

DOC_PATH = re.compile(r"/usr/share/doc/[^\s\"'<>]+")


def man_text(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8") as f:
        text = f.read()
    # roff escapes that occur in paths: \- is a hyphen, \& a zero-width break.
    return text.replace("\\-", "-").replace("\\&", "")


def doc_paths(text):
    return sorted({m.group(0).rstrip(".,;:)") for m in DOC_PATH.finditer(text)})


def deb_contents(deb):
    """(package name, its Depends names, the paths it ships)."""
    def field(name):
        return subprocess.run(["dpkg-deb", "-f", deb, name], check=True, capture_output=True, text=True).stdout
    depends = {re.split(r"[\s(]", d.strip())[0] for d in re.split(r"[,|]", field("Depends")) if d.strip()}
    listing = subprocess.run(["dpkg-deb", "-c", deb], check=True, capture_output=True, text=True).stdout
    paths = set()
    for line in listing.splitlines():
        name = line.split(None, 5)[5].split(" -> ")[0]
        paths.add("/" + name.lstrip("./").rstrip("/"))
    return field("Package").strip(), depends, paths


def main(stage, debs):
    mandirs = os.path.join(stage, "usr", "share", "man")
    pages = sorted(os.path.join(folder, name) for folder, _, names in os.walk(mandirs) for name in names)
    if not pages:
        print("no manual pages under %s" % mandirs, file=sys.stderr)
        return 1
    packages = {}
    for deb in debs:
        name, depends, paths = deb_contents(deb)
        packages[name] = (depends, paths)
    faults = []
    checked = 0
    for page in pages:
        installed = "/" + os.path.relpath(page, stage)
        for path in doc_paths(man_text(page)):
            checked += 1
            if not os.path.exists(stage + path):
                faults.append("%s names %s, which the install does not have" % (installed, path))
                continue
            if not packages:
                continue
            owners = [name for name, (_, paths) in packages.items() if installed in paths]
            if len(owners) != 1:
                faults.append("%s is in %d packages: %s" % (installed, len(owners), owners))
                continue
            # The page's package and what it depends on, among ours.
            reach, todo = set(), [owners[0]]
            while todo:
                name = todo.pop()
                if name in packages and name not in reach:
                    reach.add(name)
                    todo.extend(packages[name][0])
            if not any(path in packages[name][1] for name in reach):
                faults.append("%s (package %s) names %s, which neither it nor a package it depends on ships"
                              % (installed, owners[0], path))
    for fault in faults:
        print(fault, file=sys.stderr)
    print("%d manual pages, %d documentation paths named, %d faults" % (len(pages), checked, len(faults)))
    return 1 if faults or not checked else 0


if __name__ == "__main__":
    if len(sys.argv) < 2:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(main(sys.argv[1], sys.argv[2:]))

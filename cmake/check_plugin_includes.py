#!/usr/bin/env python3
"""Fails when a source file includes a header of a plug-in folder other than
its own, the framework's, the KORX format library's or the plug-ins' test
support: each plug-in folder is the plug-in's own, and what two of them (or a
plug-in and the host) share lives in one of those three.

Usage: check_plugin_includes.py SOURCE_ROOT
Prints one line per offending include and exits 1, or exits 0.
"""
import os
import re
import sys

PLUGINS = os.path.join("kor", "kor_studio", "src", "plugins")
SHARED = {"framework", "korxformat", "testsupport"}
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".cxx", ".h", ".hh", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.MULTILINE)
# The benchmarks and fuzz targets drive one plug-in's code each from outside
# the product, as that plug-in's own tests do; they are not folders of it.
SKIPPED_TOP = {"build", ".git", "bench", "fuzz"}


def plugin_of(rel):
    """The plug-in folder a path (relative to the root) lies in, or None."""
    parts = rel.split(os.sep)
    base = PLUGINS.split(os.sep)
    if len(parts) > len(base) and parts[:len(base)] == base:
        return parts[len(base)]
    return None


def sources(root):
    for folder, dirs, files in os.walk(root):
        rel_folder = os.path.relpath(folder, root)
        if rel_folder == ".":
            dirs[:] = [d for d in dirs if d not in SKIPPED_TOP and not d.startswith("build")]
        for name in files:
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.normpath(os.path.join(rel_folder, name))


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    root = os.path.abspath(sys.argv[1])
    files = list(sources(root))
    # Where each header name lies: the plug-in folders that hold one, and
    # whether a file of that name lies anywhere outside the plug-in folders.
    owners = {}
    elsewhere = set()
    for rel in files:
        name = os.path.basename(rel)
        plugin = plugin_of(rel)
        if plugin is None:
            elsewhere.add(name)
        else:
            owners.setdefault(name, set()).add(plugin)
    faults = []
    for rel in files:
        own = plugin_of(rel)
        with open(os.path.join(root, rel), encoding="utf-8", errors="replace") as f:
            text = f.read()
        for match in INCLUDE.finditer(text):
            included = match.group(1)
            line = text.count("\n", 0, match.start()) + 1
            # A relative path names its file exactly.
            resolved = os.path.normpath(os.path.join(os.path.dirname(rel), included))
            if os.path.isfile(os.path.join(root, resolved)):
                places = {plugin_of(resolved)}
            else:
                name = os.path.basename(included)
                if name in elsewhere or name not in owners:
                    continue
                # A name that the including file's own folder holds is its own.
                if own in owners[name]:
                    continue
                places = owners[name]
            foreign = sorted(p for p in places if p is not None and p != own and p not in SHARED)
            if foreign and len(foreign) == len([p for p in places if p is not None]):
                faults.append("%s:%d: includes %s from the plug-in folder %s"
                              % (rel, line, included, ", ".join(foreign)))
    for fault in faults:
        print(fault)
    if faults:
        print("%d include(s) reach into another plug-in's folder; move what is shared to the"
              " framework or the format library" % len(faults))
        return 1
    print("no include reaches into another plug-in's folder (%d files)" % len(files))
    return 0


if __name__ == "__main__":
    sys.exit(main())

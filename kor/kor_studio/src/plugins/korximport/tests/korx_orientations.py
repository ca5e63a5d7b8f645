#!/usr/bin/env python3
"""An independent reader of KORX files for the importer's tests: prints, as
JSON, the segment orientations of every frame in file order, each frame as
{"type": ..., "index": ..., "orientation": [w, x, y, z, ...]}."""
import json
import sys
import xml.etree.ElementTree as ET


def local(tag):
    return tag.rsplit("}", 1)[-1]


def main(path):
    frames = []
    for element in ET.parse(path).getroot().iter():
        if local(element.tag) != "frame":
            continue
        values = []
        for child in element:
            if local(child.tag) == "orientation":
                values = [float(v) for v in (child.text or "").split()]
        frames.append({"type": element.get("type") or "", "index": element.get("index") or "",
                       "orientation": values})
    json.dump(frames, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])

#!/usr/bin/env python3
"""An independent reader of KORX files for the importer's tests: prints, as
JSON, per kept frame (type not tpose, npose, identity or tpose-isb) its
external data records and its marker text, and the channel names."""
import json
import sys
import xml.etree.ElementTree as ET

SPECIAL = {"tpose", "npose", "identity", "tpose-isb"}


def local(tag):
    return tag.rsplit("}", 1)[-1]


def main(path):
    root = ET.parse(path).getroot()
    out = {"channels": [], "frames": []}
    for element in root.iter():
        name = local(element.tag)
        if name == "channel":
            out["channels"].append(element.get("name"))
        elif name == "frame":
            if (element.get("type") or "").lower() in SPECIAL and element.get("type") != "normal":
                continue
            frame = {"external": [], "marker": None}
            for child in element:
                cname = local(child.tag)
                if cname == "externalData":
                    sample = child.get("sample")
                    values = [float(v) for v in (child.text or "").split(" ") if v]
                    frame["external"].append([int(child.get("channel")), None if sample is None else int(sample), values])
                elif cname == "marker":
                    frame["marker"] = child.text or ""
            out["frames"].append(frame)
    json.dump(out, sys.stdout)


if __name__ == "__main__":
    main(sys.argv[1])

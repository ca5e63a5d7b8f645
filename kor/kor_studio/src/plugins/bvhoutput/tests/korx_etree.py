"""A KORX file read with Python's ElementTree, for the tests' comparisons.

read_korx(path) -> {"ok": True, "rate": frames per second, "segments": [label...],
"fingerSegmentsLeft": [...], "fingerSegmentsRight": [...], "frames": [{"type": t,
"time": ms, "position": [x y z per segment], "fingersLeft": [...], "fingersRight": [...]}]}
"""
import xml.etree.ElementTree as ET


def numbers(element):
    return [float(x) for x in (element.text or "").split()] if element is not None else []


def read_korx(path):
    root = ET.parse(path).getroot()
    ns = root.tag[: root.tag.index("}") + 1] if root.tag.startswith("{") else ""
    subject = root.find(ns + "subject")
    frames = []
    for f in subject.find(ns + "frames").findall(ns + "frame"):
        frames.append({
            "type": f.get("type", "normal"),
            "time": int(f.get("time", "0")),
            "position": numbers(f.find(ns + "position")),
            "fingersLeft": numbers(f.find(ns + "positionFingersLeft")),
            "fingersRight": numbers(f.find(ns + "positionFingersRight")),
        })

    def labels(tag):
        return [e.get("label") for e in subject.findall(ns + tag + "/" + ns + "segment")]

    return {"ok": True, "rate": float(subject.get("frameRate")), "frames": frames, "segments": labels("segments"),
            "fingerSegmentsLeft": labels("fingerTrackingSegmentsLeft"),
            "fingerSegmentsRight": labels("fingerTrackingSegmentsRight")}

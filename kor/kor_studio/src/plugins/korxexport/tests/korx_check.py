#!/usr/bin/env python3
"""Independent reader of KORX files for the tests.

Parses the file with xml.etree, checks the number formats and the order of
the children of every frame, recomputes the integrity value over every
orientation and position element (special frames included, in document
order) and compares it with securityCode. Prints a JSON summary on standard
output; the exit status is 0 when every check passed, 1 otherwise (the
problems are listed under "errors").
"""
import json
import re
import sys
import xml.etree.ElementTree as ET

NS = "{http://www.davrel.com/kor/korx}"

# Constants of the integrity value, as the format fixes them.
SEED = 0x4B4F5258
THRESHOLD = float.fromhex("0x1.0c6f7a0b5ed8ep-21")  # smallest double above 5e-7
ORIENTATION_STEP = 40503
POSITION_STEP = 65599

FRAME_ORDER = [
    "orientation", "position", "velocity", "acceleration", "angularVelocity",
    "angularAcceleration", "globalPosition", "externalData", "footContacts",
    "sensorFreeAcceleration", "sensorMagneticField", "sensorOrientation",
    "sensorAcceleration", "sensorAngularVelocity", "jointAngle", "jointAngleXZY",
    "jointAngleFingersLeft", "jointAngleFingersLeftXZY", "jointAngleFingersRight",
    "jointAngleFingersRightXZY", "jointAngleErgo", "jointAngleErgoXZY",
    "centerOfMass", "orientationFingersLeft", "orientationFingersRight",
    "positionFingersLeft", "positionFingersRight", "marker",
]
SUBJECT_ORDER = [
    "comment", "segments", "sensors", "joints", "ergonomicJointAngles",
    "footContactDefinition", "fingerTrackingSegmentsLeft", "fingerTrackingSegmentsRight",
    "fingerTrackingJointsLeft", "fingerTrackingJointsRight", "externalChannels", "frames",
]
REAL6 = re.compile(r"^(-?[0-9]+\.[0-9]{6}|nan|-?inf)$")
REAL16 = re.compile(r"^-?[0-9]+\.[0-9]{16}$")
REAL3 = re.compile(r"^-?[0-9]+\.[0-9]{3}$")

errors = []


def local(tag):
    return tag[len(NS):] if tag.startswith(NS) else tag


def numbers(element, pattern=REAL6):
    text = element.text or ""
    if text == "":
        return []
    parts = text.split(" ")
    for p in parts:
        if not pattern.match(p):
            errors.append("bad number %r in %s" % (p, local(element.tag)))
    return [float(p) for p in parts]


def wrap32(v):
    v &= 0xFFFFFFFF
    return v - (1 << 32) if v >= (1 << 31) else v


def step(code, value, amount):
    # a NaN compares false and so counts as below the threshold
    return wrap32(code + amount if value >= THRESHOLD else code - amount)


def check_order(names, order, where):
    last = -1
    for n in names:
        if n not in order:
            errors.append("unexpected element %s in %s" % (n, where))
            continue
        i = order.index(n)
        if i < last or (i == last and n != "externalData"):
            errors.append("element %s out of order in %s" % (n, where))
        last = i


def main():
    path = sys.argv[1]
    root = ET.parse(path).getroot()
    summary = {"version": root.get("version"), "rootAttributes": list(root.attrib.keys())}
    if local(root.tag) != "korx":
        errors.append("root is %s" % local(root.tag))
    top = [local(c.tag) for c in root]
    summary["top"] = top
    if top != ["kor", "comment", "subject", "securityCode"]:
        errors.append("top-level children %s" % top)
    subject = root.find(NS + "subject")
    summary["subjectAttributes"] = list(subject.attrib.keys())
    head = [local(c.tag) for c in subject]
    summary["head"] = head
    check_order(head, SUBJECT_ORDER, "subject")
    frames = subject.find(NS + "frames")
    summary["framesAttributes"] = dict(frames.attrib)
    summary["framesAttributeOrder"] = list(frames.attrib.keys())
    segment_count = int(frames.get("segmentCount"))

    point_tags = set()
    for seg in subject.find(NS + "segments"):
        for point in seg.find(NS + "points"):
            for p in point:
                point_tags.add(local(p.tag))
                if len(numbers(p)) != 3:
                    errors.append("point without three numbers")
    summary["pointTags"] = sorted(point_tags)
    summary["channels"] = [dict(c.attrib) for c in subject.find(NS + "externalChannels") or []]

    code = SEED
    out_frames = []
    for frame in frames:
        names = [local(c.tag) for c in frame]
        check_order(names, FRAME_ORDER, "frame %s" % frame.get("index"))
        info = {"attributes": list(frame.attrib.keys()), "type": frame.get("type"),
                "index": frame.get("index"), "time": frame.get("time"), "children": names,
                "counts": {}, "external": []}
        if "tc" in frame.attrib:
            info["tc"] = frame.get("tc")
            info["ms"] = frame.get("ms")
        for child in frame:
            name = local(child.tag)
            if name == "orientation":
                values = numbers(child)
                if len(values) != 4 * segment_count:
                    errors.append("orientation holds %d numbers" % len(values))
                for s in range(0, len(values) - 3, 4):
                    for c in values[s + 1:s + 4]:
                        code = step(code, c, ORIENTATION_STEP)
                info["counts"][name] = len(values)
            elif name == "position":
                values = numbers(child)
                if len(values) != 3 * segment_count:
                    errors.append("position holds %d numbers" % len(values))
                for v in values:
                    code = step(code, v, POSITION_STEP)
                info["counts"][name] = len(values)
            elif name == "globalPosition":
                parts = (child.text or "").split(" ")
                if len(parts) != 3 or not REAL16.match(parts[0]) or not REAL16.match(parts[1]) \
                        or not REAL3.match(parts[2]):
                    errors.append("bad globalPosition %r" % child.text)
                info["counts"][name] = len(parts)
            elif name == "footContacts":
                if not re.match(r"^[01] [01] [01] [01]$", child.text or ""):
                    errors.append("bad footContacts %r" % child.text)
                info["counts"][name] = 4
            elif name == "marker":
                info["marker"] = child.text or ""
            elif name == "externalData":
                values = numbers(child)
                info["external"].append({"channel": child.get("channel"), "sample": child.get("sample"),
                                         "values": values})
            else:
                info["counts"][name] = len(numbers(child))
        out_frames.append(info)
    summary["frames"] = out_frames

    written = root.find(NS + "securityCode").get("code")
    summary["code"] = written
    if written is None or len(written) < 8 or not re.match(r"^ *-?[0-9a-f]+$", written):
        errors.append("bad securityCode text %r" % written)
    else:
        value = int(written.strip(), 16)
        summary["codeValue"] = value
        summary["computedCode"] = code
        if value != code:
            errors.append("securityCode %d, recomputed %d" % (value, code))
    summary["errors"] = errors
    json.dump(summary, sys.stdout)
    return 0 if not errors else 1


if __name__ == "__main__":
    sys.exit(main())

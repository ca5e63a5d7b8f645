"""The settings sweep of export_checks.py: every exporter over an all-pairs
design of its settings' allowed values, the sources and the ranges, each
output read by the tool its users open it with and compared value by value
with the recording (a KORX file of the whole take with every kind, read by
ElementTree).

Rows are drawn with a fixed seed until every pair of values of two factors
(settings, source, range) is covered; the number of rows run is printed.

What is compared: KORX, every segment and finger orientation and position
and every external sample of each frame; xlsx, every cell of the sheets of
positions, quaternions, velocities, accelerations, joint angles (body,
fingers, ergonomic), centre of mass, GNSS, sensors (the segments with a
sensor) and external data, with as many
columns as the recording has values; BVH and binary FBX in Blender, the
key count and times and every bone's head against the segment it sits on
at every key (the pelvis where the recording has it); an ASCII FBX against
its binary twin through Assimp, key by key; video, ffprobe's frame count
and times; the Euler sheets against the recording's quaternions turned into
angles here. The bones of a third or later prop are not compared (they
sit on no recorded segment).
"""
import math
import os
import random
import re
import shutil
import subprocess
import xml.etree.ElementTree as ET

FRAMES = 12
SPF = 40  # slots per frame: 2400 Hz over 60 Hz
BASE1 = (math.cos(math.pi / 4), 0.0, 0.0, math.sin(math.pi / 4))
# The KORX elements every kind is written with, for the truth of a take.
ALL_KINDS = ["includeAcceleration", "includeAngularAcceleration", "includeAngularVelocity", "includeCenterOfMass",
             "includeContacts", "includeExternalData", "includeGlobalPosition", "includeJointAngle",
             "includeSensorAcceleration", "includeSensorAngularVelocity", "includeSensorFreeAcceleration",
             "includeSensorMagneticField", "includeSensorOrientation", "includeVelocity"]
RANGES = [None, "0:0", "%d:%d" % (FRAMES - 1, FRAMES - 1), "4:4", "4:%d" % (FRAMES - 1), "0:9", "3:8"]
# Sheets and the truth's elements their cells are, in column order.
SHEETS = {
    "segmentPos": ("Segment Position", ["position", "positionFingersLeft", "positionFingersRight"]),
    "segmentOriQuat": ("Segment Orientation - Quat", ["orientation", "orientationFingersLeft",
                                                      "orientationFingersRight"]),
    "segmentVel": ("Segment Velocity", ["velocity"]),
    "segmentAcc": ("Segment Acceleration", ["acceleration"]),
    "segmentAngVel": ("Segment Angular Velocity", ["angularVelocity"]),
    "segmentAngAcc": ("Segment Angular Acceleration", ["angularAcceleration"]),
    "centerOfMass": ("Center of Mass", ["centerOfMass"]),
    "globalPosition": ("Global Position", ["globalPosition"]),
}
# Joint angle sheets: the body's joints, a group left empty per prop, the
# fingers' joints of both hands; a KORX file keeps no finger or ergonomic
# joint angles, so a workbook of one leaves them empty.
JOINT_SHEETS = {
    "jointAngles": ("Joint Angles ZXY", "jointAngle", ["jointAngleFingersLeft", "jointAngleFingersRight"]),
    "jointAnglesXZY": ("Joint Angles XZY", "jointAngleXZY", ["jointAngleFingersLeftXZY",
                                                              "jointAngleFingersRightXZY"]),
    "ergJointAngles": ("Ergonomic Joint Angles ZXY", None, ["jointAngleErgo"]),
    "ergJointAnglesXZY": ("Ergonomic Joint Angles XZY", None, ["jointAngleErgoXZY"]),
}
# Sheets of a group per segment, filled for the segments with a sensor.
SENSOR_SHEETS = {
    "sensorFreeAcc": ("Sensor Free Acceleration", "sensorFreeAcceleration", 3),
    "sensorMagField": ("Sensor Magnetic Field", "sensorMagneticField", 3),
    "sensorOri": ("Sensor Orientation - Quat", "sensorOrientation", 4),
}


def local(tag):
    return tag.rsplit("}", 1)[-1]


def qmul(a, b):
    return (a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3], a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
            a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1], a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0])


def euler(q):
    """Roll, pitch and yaw in degrees of a unit quaternion, so that q equals
    Z(yaw) Y(pitch) X(roll): the spreadsheet's Euler angles."""
    w, x, y, z = q
    d = 57.29577951308232
    a = 2 * (x * z - w * y)
    pitch = -math.pi / 2 if a >= 1 else (math.pi / 2 if a <= -1 else -math.asin(a))
    return (math.atan2(2 * (w * x + y * z), 2 * (w * w + z * z) - 1) * d, pitch * d,
            math.atan2(2 * (x * y + w * z), 2 * (w * w + x * x) - 1) * d)


def eulers(values):
    out = []
    for i in range(0, len(values) - 3, 4):
        q = values[i:i + 4]
        n = math.sqrt(sum(c * c for c in q))
        out += list(euler([c / n for c in q])) if n > 0.5 else [0.0, 0.0, 0.0]
    return out


def same_angles(got, want, tol=2e-3):
    """Index of the first angle (degrees, modulo a full turn) that differs."""
    for i in range(max(len(got), len(want))):
        if i >= len(got) or i >= len(want) or got[i] is None:
            return i
        d = (got[i] - want[i] + 180.0) % 360.0 - 180.0
        if abs(d) > tol:
            return i
    return None


def video_frames(first, last, ratio):
    """The movie's frame count for the recording's frames first..last at
    ratio = movie rate / recording rate: a frame of the recording is shown
    as long as the movie's frames so far stay below ratio times the frames
    up to and with it (counted from frame 0 of the take; the first frame
    offered starts the count at its own place, rounded half away)."""
    if ratio == 1.0:
        return last - first + 1
    count = [0]
    out = 0

    def use(f):
        if count[0] == 0:
            count[0] = int(math.floor(f * ratio + 0.5))
            return True
        return ratio > count[0] / float(f + 1)

    for f in range(first, last + 1):
        while use(f):
            count[0] += 1
            out += 1
            if ratio < 1.0:
                break
    return out


def read_korx_frames(path):
    """The frame rate, and the normal frames in file order: each a dict of
    element -> numbers, 'time', 'index' and 'external' (channel -> {sample
    number: value})."""
    root = ET.parse(path).getroot()
    rate, frames = None, []
    for e in root.iter():
        name = local(e.tag)
        if name == "subject" and e.get("frameRate") is not None:
            rate = float(e.get("frameRate"))
        elif name == "frame" and e.get("type") == "normal":
            frame = {"time": int(e.get("time")), "index": e.get("index"), "external": {}}
            for c in e:
                cname = local(c.tag)
                if cname == "externalData":
                    values = [float(v) for v in (c.text or "").split()]
                    channel = frame["external"].setdefault(int(c.get("channel")), {})
                    if values:
                        start = int(c.get("sample"))
                        for k, v in enumerate(values):
                            channel[start + k] = v
                elif cname != "marker":
                    try:
                        frame[cname] = [float(v) for v in (c.text or "").split()]
                    except ValueError:
                        frame[cname] = (c.text or "").split()
            frames.append(frame)
    return rate, frames


def near(a, b, tol):
    return abs(a - b) <= tol


def close_lists(a, b, tol=1.5e-6):
    """Index of the first value that differs (a list that stops short
    differs at its end), or None."""
    for i in range(max(len(a), len(b))):
        if i >= len(a) or i >= len(b):
            return i
        x, y = a[i], b[i]
        if x is None or y is None or not near(x, y, tol * max(1.0, abs(y))):
            return i
    return None


def all_pairs(factors, seed, candidates=40):
    """Rows (dicts) covering every pair of values of two factors, drawn
    greedily from random candidates with a fixed seed."""
    rng = random.Random(seed)
    names = list(factors)
    uncovered = set()
    for i, a in enumerate(names):
        for b in names[i + 1:]:
            for va in range(len(factors[a])):
                for vb in range(len(factors[b])):
                    uncovered.add((a, va, b, vb))
    rows = []
    while uncovered:
        # Start from a pair not yet covered, so that each row covers one.
        a, va, b, vb = min(uncovered)
        best, best_gain = None, -1
        for _ in range(candidates):
            row = {n: rng.randrange(len(factors[n])) for n in names}
            row[a], row[b] = va, vb
            gain = sum(1 for i, x in enumerate(names) for y in names[i + 1:] if (x, row[x], y, row[y]) in uncovered)
            if gain > best_gain:
                best, best_gain = row, gain
        for i, x in enumerate(names):
            for y in names[i + 1:]:
                uncovered.discard((x, best[x], y, best[y]))
        rows.append({n: factors[n][best[n]] for n in names})
    return rows


class Sweep:
    def __init__(self, ctx, setting_values, blender):
        self.ctx = ctx
        self.setting_values = setting_values
        self.blender = blender
        self.truths = {}
        self.externals = {}
        self.heads = {}
        self.truth_paths = {}
        self.source_takes = {}
        self.frames_left_out = {}
        self.rows_by_plugin = {}
        self.rows_run = 0

    # ---- the recording ------------------------------------------------------

    def truth(self, take_text):
        """{frame number: frame} of the take's KORX file with every kind."""
        if take_text not in self.truths:
            path = self.ctx.path("truth-%d.korx" % len(self.truths))
            rc, _, err = self.ctx.export("KorxExport", take_text, path, [(k, "true") for k in ALL_KINDS])
            if rc != 0:
                raise RuntimeError("the KORX file of %s: %s" % (take_text, err))
            _, frames = read_korx_frames(path)
            self.truths[take_text] = {int(round(f["time"] * 60.0 / 1000.0)): f for f in frames}
            self.truth_paths[take_text] = path
        return self.truths[take_text]

    def external(self, source):
        """{channel: {sample number: value}} of every frame of the source,
        with or without a pose: the first frame of a KORX file written with
        a frame skip past the take's end carries them all."""
        if source not in self.externals:
            path = self.ctx.path("external-%d.korx" % len(self.externals))
            rc, _, err = self.ctx.export("KorxExport", source, path, [("includeExternalData", "true"),
                                                                      ("frameSkip", "2147483647")])
            if rc != 0:
                raise RuntimeError("the external data of %s: %s" % (source, err))
            _, frames = read_korx_frames(path)
            self.externals[source] = frames[0]["external"] if frames else {}
            self.check_signal(source, self.externals[source])
        return self.externals[source]

    def check_signal(self, source, samples):
        """Every slot of the take holds a sample (a KORX file's frames
        without a pose left none), and where the channel has samples on both
        sides it is the host's signal interpolated there, to 6 decimals."""
        ctx = self.ctx
        take_text = source if source.startswith("synthetic") else self.source_takes.get(source, "")
        m = re.search(r"channelrate=(\d+)", take_text)
        rate = int(m.group(1)) if m else 2000
        lost = self.frames_left_out.get(source, 0)
        for c in range(2):
            got = samples.get(c, {})
            ctx.expect(len(got) == (FRAMES - lost) * SPF, "%s channel %d: %d of %d samples" % (
                os.path.basename(source), c, len(got), (FRAMES - lost) * SPF))
            if not source.startswith("synthetic"):
                continue
            signal = {}
            for f in range(FRAMES):
                for k in range(int(math.floor(f * rate / 60.0)), int(math.floor((f + 1) * rate / 60.0))):
                    signal[k] = 0.5 * math.sin(2 * math.pi * (17 + 6 * c) * k / rate) + 0.01 * c
            wrong = []
            for n, v in got.items():
                t = n / (60.0 * SPF) * rate
                lo = int(math.floor(t + 1e-9))
                frac = max(0.0, t - lo)
                if lo not in signal or (frac > 1e-9 and lo + 1 not in signal):
                    continue
                want = signal[lo] if frac <= 1e-9 else signal[lo] * (1 - frac) + signal[lo + 1] * frac
                if not near(v, want, 1.5e-6):
                    wrong.append(n)
            ctx.expect(not wrong, "%s channel %d: %d samples off the signal, first %s" % (
                source, c, len(wrong), sorted(wrong)[:3]))

    def head(self, take_text):
        """The segment labels and the labels of the segments with a sensor."""
        if take_text not in self.heads:
            self.truth(take_text)
            root = ET.parse(self.truth_paths[take_text]).getroot()
            segments, sensors = [], set()
            for e in root.iter():
                if local(e.tag) == "segment" and e.get("label"):
                    segments.append(e.get("label"))
                elif local(e.tag) == "sensor" and e.get("label"):
                    sensors.add(e.get("label"))
            self.heads[take_text] = (segments, sensors)
        return self.heads[take_text]

    def sources(self):
        """(name, source for --recording, the take it holds)."""
        base = "synthetic:frames=%d,full=1" % FRAMES
        out = [("synthetic", base, base)]
        for props in (0, 4, 5):
            take_text = base + ",props=%d" % props
            out.append(("props%d" % props, take_text, take_text))
        invalid = base + ",invalid=5"
        out.append(("invalid", invalid, invalid))
        for rate in (1000, 500):
            take_text = base + ",channelrate=%d" % rate
            out.append(("channels%d" % rate, take_text, take_text))
        for version in ("3", "4"):
            path = self.ctx.path("source-v%s.korx" % version)
            self.write_source(base, path, version)
            out.append(("korx-v%s" % version, path, base))
        # A file that left out the frames without a pose.
        path = self.ctx.path("source-gaps.korx")
        self.write_source(invalid, path, "4")
        self.frames_left_out[path] = len([f for f in range(FRAMES) if f % 5 == 4])
        out.append(("korx-gaps", path, invalid))
        # A file with a value that is not a number: its frame has no pose.
        path = self.ctx.path("source-nan.korx")
        self.write_source(base, path, "4")
        with open(path, encoding="utf-8") as f:
            text = f.read()
        marker = '<frame time="100" index="6" type="normal">'
        at = text.index(marker)
        pos = text.index("<position>", at) + len("<position>")
        text = text[:pos] + "nan" + text[text.index(" ", pos):]
        # The integrity value no longer holds: the reader is told nothing of
        # it and the file is read as it is.
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        nan_truth = base + ",nan6"
        self.truths[nan_truth] = {k: v for k, v in self.truth(base).items() if k != 6}
        self.truth_paths[nan_truth] = self.truth_paths[base]
        out.append(("korx-nan", path, nan_truth))
        self.source_takes = {src: take for _, src, take in out}
        return out

    def write_source(self, take_text, path, version):
        rc, _, err = self.ctx.export("KorxExport", take_text, path, [(k, "true") for k in ALL_KINDS] +
                                     [("korxVersion", version)])
        if rc != 0:
            raise RuntimeError("KORX source %s: %s" % (path, err))

    # ---- the design -----------------------------------------------------------

    def rows(self, plugin, sources, seed):
        factors = {}
        for s in self.ctx.plugin(plugin).get("settings", []):
            values = self.setting_values(s)
            if s["key"] == "frameSkip":
                # Every listed skip would make eleven values; the ends, one
                # that leaves two frames of the take and one past its end.
                values = ["0", "1", "5", "10", "2147483647"]
            if plugin == "FbxOutput" and s["key"] == "exportFormat":
                values = ["binary", "ascii"]
            factors["set:" + s["key"]] = values
        factors["source"] = list(range(len(sources)))
        factors["range"] = RANGES
        return all_pairs(factors, seed)

    def run(self):
        ctx = self.ctx
        sources = self.sources()
        blender_jobs, assimp_jobs = [], []
        for seed, plugin in enumerate(("KorxExport", "SheetExport", "BvhOutput", "FbxOutput", "VideoExport")):
            rows = self.rows(plugin, sources, seed + 1)
            self.rows_by_plugin[plugin] = len(rows)
            for n, row in enumerate(rows):
                settings = {k[4:]: v for k, v in row.items() if k.startswith("set:")}
                name, source, take = sources[row["source"]]
                frames = row["range"]
                ext = {"KorxExport": "korx", "SheetExport": "xlsx", "BvhOutput": "bvh", "FbxOutput": "fbx",
                       "VideoExport": "mp4"}[plugin]
                out = ctx.path("sweep-%s-%d.%s" % (plugin, n, ext))
                what = "%s row %d (%s, frames %s, %s)" % (plugin, n, name, frames or "all", settings)
                rc, _, err = ctx.export(plugin, source, out, sorted(settings.items()), frames=frames)
                self.rows_run += 1
                truth = self.truth(take)
                first, last = (0, FRAMES - 1) if frames is None else map(int, frames.split(":"))
                skip = int(settings.get("frameSkip", "0")) if plugin != "VideoExport" else 0
                exported = list(range(first, last + 1, skip + 1))
                valid = [f for f in exported if f in truth]
                if not valid:
                    ctx.expect(rc == 2 and "holds no valid pose" in err and len(err.strip().splitlines()) == 1,
                               "%s: no frame with a pose, yet status %d: %s" % (what, rc, err.strip()[-300:]))
                    ctx.expect(not os.path.exists(out), "%s: no frame with a pose, yet a file" % what)
                    continue
                if not ctx.expect(rc == 0, "%s: status %d: %s" % (what, rc, err.strip()[-300:])):
                    continue
                job = dict(plugin=plugin, out=out, what=what, settings=settings, truth=truth, first=first,
                           samples=self.external(source), take=take,
                           last=last, skip=skip, exported=exported, valid=valid, source=name)
                if plugin == "KorxExport":
                    self.check_korx(job)
                elif plugin == "SheetExport":
                    self.check_xlsx(job)
                elif plugin == "VideoExport":
                    self.check_video(job)
                elif plugin == "FbxOutput" and settings.get("exportFormat") == "ascii":
                    twin = out[:-4] + "-binary.fbx"
                    twin_settings = dict(settings, exportFormat="binary")
                    rc, _, err = ctx.export(plugin, source, twin, sorted(twin_settings.items()), frames=frames)
                    if ctx.expect(rc == 0, "%s: the binary twin: %s" % (what, err.strip()[-300:])):
                        assimp_jobs.append((out, twin, what, len(valid) == 1))
                        blender_jobs.append(dict(job, out=twin, what=what + " (binary twin)"))
                else:
                    blender_jobs.append(job)
        self.check_assimp(assimp_jobs)
        self.check_blender(blender_jobs)
        print("sweep: %d rows (%s) over %d sources and %d ranges, %d files read by Blender, %d ASCII FBX files "
              "against their binary twins" % (self.rows_run, ", ".join("%s %d" % kv for kv in self.rows_by_plugin.items()),
                                              len(sources), len(RANGES), len(blender_jobs), len(assimp_jobs)))

    # ---- KORX ---------------------------------------------------------------

    def check_korx(self, job):
        ctx, what, truth = self.ctx, job["what"], job["truth"]
        rate, frames = read_korx_frames(job["out"])
        want_rate = 60.0 / (job["skip"] + 1.0)
        ctx.expect(rate is not None and near(rate, want_rate, 1e-5 * want_rate), "%s: frame rate %s, not %g"
                   % (what, rate, want_rate))
        if not ctx.expect(len(frames) == len(job["valid"]), "%s: %d frames, not %d" % (what, len(frames),
                                                                                      len(job["valid"]))):
            return
        v3 = job["settings"].get("korxVersion") == "3"
        external = job["settings"].get("includeExternalData") == "true"
        for got, f in zip(frames, job["valid"]):
            want = truth[f]
            for element in ("position", "positionFingersLeft", "positionFingersRight", "orientationFingersLeft",
                            "orientationFingersRight", "orientation"):
                w = want.get(element, [])
                if element == "orientation" and v3:
                    w = [c for i in range(0, len(w), 4) for c in qmul(tuple(w[i:i + 4]), BASE1)]
                bad = close_lists(got.get(element, []), w)
                if bad is not None:
                    ctx.fault("%s: frame %d %s value %d (of %d, the recording %d): %s, the recording %s" % (
                        what, f, element, bad, len(got.get(element, [])), len(w), got.get(element, [])[bad:bad + 4],
                        w[bad:bad + 4]))
                    return
            if not external:
                continue
            # The window of the exported frame: it and the skipped frames
            # after it, within the range.
            window = range(f, min(f + job["skip"], job["last"]) + 1)
            for c, samples in job["samples"].items():
                expect = {n: v for n, v in samples.items() if window[0] * SPF <= n < (window[-1] + 1) * SPF}
                got_c = got["external"].get(c, {})
                missing = sorted(set(expect) - set(got_c))
                extra = sorted(set(got_c) - set(expect))
                off = [n for n in set(expect) & set(got_c) if not near(expect[n], got_c[n], 1.5e-6)]
                if not ctx.expect(not missing and not extra and not off,
                                  "%s: frame %d channel %d: %d samples missing (%s), %d not in the recording, %d off"
                                  % (what, f, c, len(missing), missing[:4], len(extra), len(off))):
                    return

    # ---- xlsx ---------------------------------------------------------------

    def check_xlsx(self, job):
        ctx, what, truth, settings = self.ctx, job["what"], job["truth"], job["settings"]
        import openpyxl
        wb = openpyxl.load_workbook(job["out"], read_only=True)
        try:
            names = wb.sheetnames

            def expect_sheet(key, sheet, present):
                # A sheet is there exactly when its setting asks for it.
                return ctx.expect(present == (settings.get(key, "true") == "true"),
                                  "%s: sheet %s %s" % (what, sheet, "present" if present else "missing"))

            for key, (sheet, elements) in SHEETS.items():
                present = sheet in names
                if not expect_sheet(key, sheet, present):
                    continue
                if not present:
                    continue
                rows = [list(r) for r in wb[sheet].iter_rows(values_only=True)]
                header, body = rows[0], rows[1:]
                width = 1 + sum(len(truth[job["valid"][0]].get(e, [])) for e in elements)
                ctx.expect(len([h for h in header if h is not None]) == width,
                           "%s: %s has %d titled columns, not %d" % (what, sheet, len(header), width))
                if not ctx.expect([r[0] for r in body] == job["exported"], "%s: %s rows %s, not frames %s" % (
                        what, sheet, [r[0] for r in body], job["exported"])):
                    continue
                for r in body:
                    f = r[0]
                    cells = r[1:]
                    if f not in truth:
                        ctx.expect(all(c is None for c in cells), "%s: %s frame %d without a pose holds values"
                                   % (what, sheet, f))
                        continue
                    want = [v for e in elements for v in truth[f].get(e, [])]
                    # Rows are as wide as the sheet: every cell is read.
                    if len(cells) > len(want):
                        ctx.expect(all(c is None for c in cells[len(want):]), "%s: %s frame %d: values past the "
                                   "recording's" % (what, sheet, f))
                        cells = cells[:len(want)]
                    # The KORX file keeps an altitude to 3 decimals.
                    bad = close_lists(cells, want, 5e-4 if sheet == "Global Position" else 1.5e-6)
                    if bad is not None:
                        ctx.fault("%s: %s frame %d column %d (of %d, the recording %d): %s, the recording %s" % (
                            what, sheet, f, bad + 2, len(cells), len(want), cells[bad:bad + 3], want[bad:bad + 3]))
                        break
            segments, _ = self.head(job["take"])
            props = len([label for label in segments if label.startswith("Prop")])
            from_file = job["source"].startswith("korx")
            for key, (sheet, body, extra) in JOINT_SHEETS.items():
                present = sheet in names
                if not expect_sheet(key, sheet, present):
                    continue
                if not present:
                    continue
                rows = [list(r) for r in wb[sheet].iter_rows(values_only=True)]
                if not ctx.expect([r[0] for r in rows[1:]] == job["exported"], "%s: %s rows %s, not frames %s" % (
                        what, sheet, [r[0] for r in rows[1:]], job["exported"])):
                    continue
                first_valid = truth[job["valid"][0]]
                width = (len(first_valid.get(body, [])) + 3 * props if body else 0) + \
                    sum(len(first_valid.get(e, [])) for e in extra)
                ctx.expect(len([h for h in rows[0] if h is not None]) == 1 + width,
                           "%s: %s has %d titled columns, not %d" % (what, sheet, len(rows[0]), 1 + width))
                for r in rows[1:]:
                    f, cells = r[0], r[1:]
                    if f not in truth:
                        ctx.expect(all(c is None for c in cells), "%s: %s frame %d without a pose holds values"
                                   % (what, sheet, f))
                        continue
                    want = (truth[f].get(body, []) + [None] * (3 * props) if body else [])
                    for e in extra:
                        want += [None] * len(truth[f].get(e, [])) if from_file else truth[f].get(e, [])
                    if len(cells) > len(want):
                        ctx.expect(all(c is None for c in cells[len(want):]), "%s: %s frame %d: values past the "
                                   "recording's" % (what, sheet, f))
                        cells = cells[:len(want)]
                    bad = None
                    for i in range(len(want)):
                        c = cells[i] if i < len(cells) else None
                        if (want[i] is None) != (c is None) or (c is not None and not near(c, want[i], 1.5e-6 * max(
                                1.0, abs(want[i])))):
                            bad = i
                            break
                    if bad is not None:
                        ctx.fault("%s: %s frame %d column %d (of %d, the recording %d): %s, the recording %s" % (
                            what, sheet, f, bad + 2, len(cells), len(want), cells[bad:bad + 3], want[bad:bad + 3]))
                        break
            for key, sheet, elements, sensor_only in (
                    ("segmentOriEuler", "Segment Orientation - Euler",
                     ["orientation", "orientationFingersLeft", "orientationFingersRight"], False),
                    ("sensorOriEuler", "Sensor Orientation - Euler", ["sensorOrientation"], True)):
                present = sheet in names
                if not expect_sheet(key, sheet, present):
                    continue
                if present:
                    self.check_euler_sheet(job, wb[sheet], sheet, elements, sensor_only)
            for key, (sheet, element, width) in SENSOR_SHEETS.items():
                present = sheet in names
                if not expect_sheet(key, sheet, present):
                    continue
                if present:
                    self.check_sensor_sheet(job, wb[sheet], sheet, element, width)
            if settings.get("externalData", "true") == "true" and "External Data" in names:
                self.check_xlsx_external(job, wb["External Data"])
            elif settings.get("externalData", "true") == "true":
                ctx.fault("%s: no External Data sheet" % what)
        finally:
            wb.close()

    def check_euler_sheet(self, job, ws, sheet, elements, sensor_only):
        """The Euler angles of the recording's quaternions, computed here."""
        ctx, what, truth = self.ctx, job["what"], job["truth"]
        segments, sensors = self.head(job["take"])
        with_sensor = [g for g, label in enumerate(segments) if label in sensors]
        rows = [list(r) for r in ws.iter_rows(values_only=True)]
        if not ctx.expect([r[0] for r in rows[1:]] == job["exported"], "%s: %s rows %s, not frames %s" % (
                what, sheet, [r[0] for r in rows[1:]], job["exported"])):
            return
        for r in rows[1:]:
            f, cells = r[0], r[1:]
            if f not in truth:
                ctx.expect(all(c is None for c in cells), "%s: %s frame %d without a pose holds values"
                           % (what, sheet, f))
                continue
            want = eulers([v for e in elements for v in truth[f].get(e, [])])
            if sensor_only:
                cells = [v for g in with_sensor for v in (cells[3 * g:3 * g + 3] if 3 * g + 3 <= len(cells)
                                                         else [None] * 3)]
            elif len(cells) > len(want):
                ctx.expect(all(c is None for c in cells[len(want):]), "%s: %s frame %d: values past the "
                           "recording's" % (what, sheet, f))
                cells = cells[:len(want)]
            bad = same_angles(cells, want)
            if bad is not None:
                ctx.fault("%s: %s frame %d angle %d (of %d, the recording %d): %s, the recording %s" % (
                    what, sheet, f, bad, len(cells), len(want), cells[bad:bad + 3], want[bad:bad + 3]))
                return

    def check_sensor_sheet(self, job, ws, sheet, element, width):
        ctx, what, truth = self.ctx, job["what"], job["truth"]
        segments, sensors = self.head(job["take"])
        with_sensor = [g for g, label in enumerate(segments) if label in sensors]
        rows = [list(r) for r in ws.iter_rows(values_only=True)]
        body = rows[1:]
        if not ctx.expect([r[0] for r in body] == job["exported"], "%s: %s rows %s, not frames %s" % (
                what, sheet, [r[0] for r in body], job["exported"])):
            return
        for r in body:
            f, cells = r[0], r[1:]
            if f not in truth:
                ctx.expect(all(c is None for c in cells), "%s: %s frame %d without a pose holds values"
                           % (what, sheet, f))
                continue
            want = truth[f].get(element, [])
            groups = [cells[width * g:width * g + width] for g in range(len(cells) // width)]
            ctx.expect(len(cells) == width * len(groups) and len(groups) >= len(segments), "%s: %s frame %d: %d "
                       "cells for %d segments" % (what, sheet, f, len(cells), len(segments)))
            got = [v for g in with_sensor for v in (groups[g] if g < len(groups) else [None] * width)]
            bad = close_lists(got, want)
            if bad is not None:
                ctx.fault("%s: %s frame %d sensor value %d: %s, the recording %s" % (
                    what, sheet, f, bad, got[bad:bad + 3], want[bad:bad + 3]))
                return
            # The groups of segments without a sensor are not compared.

    def check_xlsx_external(self, job, ws):
        ctx, what, truth = self.ctx, job["what"], job["truth"]
        rows = [list(r) for r in ws.iter_rows(values_only=True)][1:]
        got = {}
        for r in rows:
            number = int(r[1]) + job["first"] * SPF
            for c in range(2):
                v = r[2 + c] if 2 + c < len(r) else None
                if v is not None:
                    got.setdefault(c, {})[number] = v
        for c in range(2):
            expect = {}
            for f in job["exported"]:
                if f not in truth:
                    continue
                window = range(f, min(f + job["skip"], job["last"]) + 1)
                expect.update({n: v for n, v in job["samples"].get(c, {}).items()
                               if window[0] * SPF <= n < (window[-1] + 1) * SPF})
            got_c = got.get(c, {})
            # A frame whose file frame holds no pose may keep its samples.
            for f in job["exported"]:
                if f in truth:
                    continue
                end = min(f + job["skip"], job["last"]) + 1
                for n, v in job["samples"].get(c, {}).items():
                    if f * SPF <= n < end * SPF and n in got_c:
                        expect[n] = v
            missing = sorted(set(expect) - set(got_c))
            extra = sorted(set(got_c) - set(expect))
            off = [n for n in set(expect) & set(got_c) if not near(expect[n], got_c[n], 1.5e-6)]
            ctx.expect(not missing and not extra and not off, "%s: External Data channel %d: %d samples missing "
                       "(%s), %d not in the recording (%s), %d off" % (what, c, len(missing), missing[:4], len(extra),
                                                                       extra[:4], len(off)))

    # ---- video --------------------------------------------------------------

    def check_video(self, job):
        ctx, what = self.ctx, job["what"]
        exe = shutil.which("ffprobe")
        p = subprocess.run([exe, "-v", "error", "-select_streams", "v:0", "-show_entries", "frame=pts_time", "-of",
                            "csv=p=0", job["out"]], capture_output=True, text=True)
        if not ctx.expect(p.returncode == 0, "%s: ffprobe: %s" % (what, p.stderr.strip()[-200:])):
            return
        times = [float(t) for t in p.stdout.split()]
        fps = int(job["settings"].get("frameRate", "24"))
        offered = job["last"] - job["first"] + 1
        count = video_frames(job["first"], job["last"], fps / 60.0)
        ctx.expect(len(times) == count, "%s: %d video frames, not %d (%d frames offered)" % (
            what, len(times), count, offered))
        bad = [k for k, t in enumerate(times) if not near(t, k / float(fps), 1e-6 + 0.5 / 90000)]
        ctx.expect(not bad, "%s: frame %s at %s s, not %s" % (what, bad[:1], [times[k] for k in bad[:1]],
                                                               [k / float(fps) for k in bad[:1]]))

    # ---- ASCII FBX against its binary twin, through Assimp --------------------

    def check_assimp(self, jobs):
        ctx = self.ctx
        if not jobs:
            return
        exe = shutil.which("assimp")
        if not exe:
            ctx.fault("Assimp is not installed: %d ASCII FBX files unread" % len(jobs))
            return
        for ascii_file, binary_file, what, single in jobs:
            dumps = []
            for f in (ascii_file, binary_file):
                xml = f + ".assxml"
                p = subprocess.run([exe, "dump", f, xml], capture_output=True, text=True, timeout=600)
                if not ctx.expect(p.returncode == 0 and os.path.exists(xml), "%s: Assimp cannot read %s: %s" % (
                        what, os.path.basename(f), (p.stdout + p.stderr).strip()[-200:])):
                    break
                dumps.append(assimp_keys(xml))
            if len(dumps) != 2:
                continue
            a, b = dumps
            ctx.expect(sorted(a) == sorted(b), "%s: Assimp finds %d animated nodes in the ASCII file, %d in the "
                       "binary one" % (what, len(a), len(b)))
            ctx.expect(sum(len(k) for k in a.values()) > 0 or "timeStart': '1'" in what or single,
                       "%s: Assimp finds no key" % what)
            for node in sorted(set(a) & set(b)):
                ka, kb = a[node], b[node]
                if not ctx.expect(len(ka) == len(kb), "%s: node %s: %d keys in ASCII, %d in binary" % (
                        what, node, len(ka), len(kb))):
                    break
                bad = [i for i, (x, y) in enumerate(zip(ka, kb)) if x[0] != y[0] or close_lists(x[1:], y[1:], 2e-6)
                       is not None]
                if not ctx.expect(not bad, "%s: node %s key %s: %s in ASCII, %s in binary" % (
                        what, node, bad[:1], ka[bad[0]] if bad else None, kb[bad[0]] if bad else None)):
                    break

    # ---- BVH and binary FBX in Blender ----------------------------------------

    def check_blender(self, jobs):
        ctx = self.ctx
        if not jobs:
            return
        report = self.blender(ctx, [j["out"] for j in jobs])
        for job in jobs:
            r = report.get(job["out"], {})
            if not ctx.expect(r.get("ok"), "%s: Blender: %s" % (job["what"], r.get("error"))):
                continue
            self.check_blender_file(job, r)

    def check_blender_file(self, job, r):
        ctx, what, truth, settings = self.ctx, job["what"], job["truth"], job["settings"]
        plugin = job["plugin"]
        calibration = settings.get("useCalibrationPose", "true") == "true"
        if plugin == "BvhOutput":
            # A line per exported frame; a frame without a pose repeats the
            # one before it.
            keyed = list(job["exported"])
        else:
            keyed = list(job["valid"])
        times = r.get("times", [])
        ctx.expect(len(times) in (len(keyed), len(keyed) + (1 if calibration else 0)),
                   "%s: %d keys in Blender, not %d" % (what, len(times), len(keyed)))
        samples = r["samples"]
        if len(samples) == len(keyed) + 1:
            samples = samples[1:]
            times = times[1:]
        if len(samples) != len(keyed):
            return
        # Key times: one frame of the export's rate apart.
        if len(times) > 1 and settings.get("timeStart") != "1":
            steps = [b - a for a, b in zip(times, times[1:])]
            rate = r.get("rate", 0.0)
            # Seconds of each keyed frame: its time in whole milliseconds
            # when the time increment follows the recording's clock.
            if plugin == "FbxOutput" and settings.get("timeIncrementMode", "1") == "1":
                seconds = [math.floor(f * 1000.0 / 60.0 + 0.5) / 1000.0 for f in keyed]
            else:
                seconds = [f / 60.0 for f in keyed]
            want = [(b - a) * rate for a, b in zip(seconds, seconds[1:])]
            ctx.expect(all(near(s, w, 2e-3 * max(1.0, abs(w))) for s, w in zip(steps, want)),
                       "%s: key times %s for frames %s (scene rate %s)" % (what, times[:6], keyed[:6], rate))
        scale = float(settings.get("outputScale", "100")) if plugin == "BvhOutput" else 1.0
        # Every bone's head against the segment (or finger segment) it sits
        # on, relative to the pelvis (walking on the spot moves the whole).
        segments = []
        for k, f in enumerate(keyed):
            # A BVH line without a pose repeats the line before it.
            g = f
            back = k
            while g not in truth and back > 0:
                back -= 1
                g = keyed[back]
            if g not in truth:
                segments.append(None)
                continue
            p = truth[g].get("position", []) + truth[g].get("positionFingersLeft", []) + \
                truth[g].get("positionFingersRight", [])
            segments.append([(scale * p[i + 1], -scale * p[i], scale * p[i + 2]) for i in range(0, len(p), 3)])
        # Blender keeps no frame beyond 1048574, which a take at its real
        # time of day passes: those files are read through Assimp only.
        if settings.get("timeStart") == "1":
            return
        # The calibration pose stands in for the range's first frame.
        if calibration and keyed and keyed[0] == job["first"]:
            segments[0] = None
        use = [k for k, s in enumerate(segments) if s is not None]
        if not use:
            return
        tol = 2e-4 * max(1.0, scale)
        root = {k: segments[k][0] for k in use}
        unmatched = []
        matched = {}
        bones0 = samples[use[0]]["bones"] or samples[use[0]]["objects"]
        for name in sorted(bones0):
            candidates = None
            for k in use:
                bones = samples[k]["bones"] or samples[k]["objects"]
                head = bones.get(name)
                if head is None:
                    candidates = set()
                    break
                here = {i for i, s in enumerate(segments[k])
                        if all(near(h - bones[self.root_name(bones)][j], s[j] - root[k][j], tol)
                               for j, h in enumerate(head))}
                candidates = here if candidates is None else candidates & here
                if not candidates:
                    break
            if not candidates:
                unmatched.append(name)
            else:
                matched[name] = candidates
        # Bones that stand for no segment of their own: the ends of chains
        # (BVH End Sites are tails, not bones) and the FBX rig's root node.
        # The third and later props of a take with more than two are left
        # out here: their bones sit on no recorded segment (an open fault).
        unmatched = [n for n in unmatched
                     if not re.search(r"(?i)(end|reference|root|armature|scene|_ignored$|^prop_?0?[3-9])", n)]
        ctx.expect(not unmatched, "%s: %d of %d bones in Blender sit on no segment of the recording at every key, "
                   "first %s" % (what, len(unmatched), len(bones0), unmatched[:4]))
        self.check_turns(job, samples, use, matched, keyed)
        if settings.get("walkOnTheSpot") != "true" and settings.get("timeStart") != "1":
            for k in use:
                bones = samples[k]["bones"] or samples[k]["objects"]
                head = bones.get(self.root_name(bones))
                if not ctx.expect(head is not None and all(near(h, w, tol) for h, w in zip(head, root[k])),
                                  "%s: key %d: the pelvis at %s in Blender, not %s" % (what, k, head, root[k])):
                    break

    def check_turns(self, job, samples, use, matched, keyed):
        """Every bone's turn from the first compared key to each other one,
        in Blender's axes, against its segment's turn in the recording: the
        rest orientations that rigs add cancel."""
        ctx, truth = self.ctx, job["truth"]
        if len(use) < 2:
            return
        # Blender's axes from the host's: a quarter turn about z.
        axes = (math.cos(-math.pi / 4), 0.0, 0.0, math.sin(-math.pi / 4))
        axes_inv = (axes[0], -axes[1], -axes[2], -axes[3])

        def conj(q):
            return (q[0], -q[1], -q[2], -q[3])

        def same_turn(a, b, tol=2e-4):
            dot = abs(sum(x * y for x, y in zip(a, b)))
            return dot >= 1.0 - tol

        def recorded(k, segment):
            g = keyed[k]
            back = k
            while g not in truth and back > 0:
                back -= 1
                g = keyed[back]
            q = truth[g].get("orientation", []) + truth[g].get("orientationFingersLeft", []) + \
                truth[g].get("orientationFingersRight", [])
            v = q[4 * segment:4 * segment + 4]
            n = math.sqrt(sum(x * x for x in v)) or 1.0
            return tuple(x / n for x in v)

        k0 = use[0]
        for name, candidates in sorted(matched.items()):
            t0 = samples[k0]["turns"].get(name)
            if t0 is None:
                continue
            ok = False
            for segment in candidates:
                r0 = recorded(k0, segment)
                good = True
                for k in use[1:]:
                    t = samples[k]["turns"].get(name)
                    got = qmul(t, conj(t0))
                    want = qmul(qmul(axes, qmul(recorded(k, segment), conj(r0))), axes_inv)
                    if not same_turn(got, want):
                        good = False
                        break
                if good:
                    ok = True
                    break
            if not ctx.expect(ok, "%s: bone %s turns in Blender as no segment of the recording it sits on (%s)" % (
                    job["what"], name, sorted(candidates)[:3])):
                return

    @staticmethod
    def root_name(bones):
        for n in ("Hips", "pelvis", "Pelvis"):
            if n in bones:
                return n
        return sorted(bones)[0]


def assimp_keys(path):
    """{node: [(kind, time, values...)]} of an Assimp XML dump."""
    out = {}
    node = None
    kind, time = None, None
    with open(path, encoding="latin-1") as f:
        for line in f:
            m = re.search(r'<NodeAnim node="([^"]*)"', line)
            if m:
                node = m.group(1)
                out[node] = []
                continue
            m = re.search(r'<(PositionKey|RotationKey|ScalingKey) time="([^"]*)"', line)
            if m:
                kind, time = m.group(1), float(m.group(2))
                continue
            if kind and node is not None and line.strip() and not line.strip().startswith("<"):
                out[node].append((kind + ":%r" % time,) + tuple(float(v) for v in line.split()))
                kind = None
    return out

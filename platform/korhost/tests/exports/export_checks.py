#!/usr/bin/env python3
"""Exports through the korhost command, each file read back by the tools
users open it with (Blender for FBX and BVH, python's ElementTree for KORX,
openpyxl for xlsx, ffprobe for video) and compared with the recording as a
KORX file of it holds it.

    export_checks.py KORHOST CHECK

CHECK is one of the names in CHECKS below. Exit status 0: passed, 1: failed
(the faults are printed), 77: a reader is missing (skipped).
"""
import json
import math
import re
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
SKIP = 77
EXTENSIONS = {"KorxExport": "korx", "FbxOutput": "fbx", "BvhOutput": "bvh", "SheetExport": "xlsx",
              "VideoExport": "mp4"}


class Skip(Exception):
    pass


class Context:
    def __init__(self, korhost, folder):
        self.korhost = korhost
        self.folder = folder
        self.faults = []
        self.env = dict(os.environ)
        self.env.update({"HOME": folder, "XDG_CONFIG_HOME": os.path.join(folder, "config"),
                         "XDG_RUNTIME_DIR": folder, "QT_QPA_PLATFORM": "offscreen",
                         "QT_MEDIA_BACKEND": "ffmpeg", "TMPDIR": folder})
        self._list = None

    def fault(self, text):
        self.faults.append(text)

    def expect(self, condition, text):
        if not condition:
            self.fault(text)
        return condition

    def path(self, name):
        return os.path.join(self.folder, name)

    def run(self, *args):
        p = subprocess.run([self.korhost] + list(args), capture_output=True, text=True, env=self.env,
                           timeout=900)
        return p.returncode, p.stdout, p.stderr

    def export(self, plugin, recording, out, settings=(), frames=None, verbose=False):
        args = ["export", plugin, "--recording", recording, "--out", out]
        for k, v in settings:
            args += ["--set", "%s=%s" % (k, v)]
        if frames:
            args += ["--frames", frames]
        if verbose:
            args.append("--verbose")
        return self.run(*args)

    def listing(self):
        if self._list is None:
            rc, out, err = self.run("list")
            if rc != 0:
                raise RuntimeError("korhost list failed: " + err)
            self._list = {p.get("IID"): p for p in json.loads(out)["plugins"]}
        return self._list

    def plugin(self, name):
        if name not in self.listing():
            raise RuntimeError("korhost list names no plug-in " + name)
        return self.listing()[name]

    def setting(self, plugin, key):
        for s in self.plugin(plugin).get("settings", []):
            if s["key"] == key:
                return s
        raise RuntimeError("%s has no setting %s" % (plugin, key))


# ---- readers ------------------------------------------------------------------

def local(tag):
    return tag.rsplit("}", 1)[-1]


def read_korx(path):
    """The file's frame rate and, per frame in file order, its type and the
    values of its orientation and position elements."""
    root = ET.parse(path).getroot()
    out = {"frameRate": None, "frames": []}
    for e in root.iter():
        name = local(e.tag)
        if name == "subject" and e.get("frameRate") is not None:
            out["frameRate"] = float(e.get("frameRate"))
        elif name == "frame":
            frame = {"type": e.get("type") or "", "index": e.get("index")}
            for c in e:
                if local(c.tag) in ("orientation", "position"):
                    frame[local(c.tag)] = [float(v) for v in (c.text or "").split()]
            out["frames"].append(frame)
    return out


def normal_frames(korx):
    return [f for f in korx["frames"] if f["type"] == "normal"]


def blender(ctx, files):
    exe = shutil.which("blender")
    if not exe:
        raise Skip("Blender is not installed")
    out = ctx.path("blender-%d.json" % len(files))
    p = subprocess.run([exe, "-b", "--factory-startup", "--python", os.path.join(HERE, "blender_read.py"), "--",
                        out] + files, capture_output=True, text=True, timeout=1800)
    if not os.path.exists(out):
        raise RuntimeError("Blender wrote no report: " + p.stdout[-2000:] + p.stderr[-2000:])
    with open(out) as f:
        return json.load(f)


def openpyxl_rows(path, sheet):
    try:
        import openpyxl  # noqa: F401
    except ImportError:
        raise Skip("openpyxl is not installed")
    import openpyxl
    wb = openpyxl.load_workbook(path, read_only=True)
    rows = [list(r) for r in wb[sheet].iter_rows(values_only=True)]
    wb.close()
    return rows


def holds_non_finite(path):
    with open(path, "rb") as f:
        data = f.read()
    text = data.decode("latin-1")
    for token in text.replace(",", " ").split():
        t = token.lower().lstrip("-+")
        if t in ("inf", "nan", "infinity", "1.#inf", "1.#qnan"):
            return True
    return False


def near(a, b, tol):
    return abs(a - b) <= tol


# ---- checks ---------------------------------------------------------------------

def check_frameskip(ctx):
    """The largest frame skip that list states is one every writer handles:
    one exported frame, a positive frame rate of the recording's divided by
    (skip + 1)."""
    recording = "synthetic:frames=30,full=1"
    files = {}
    for plugin in ("KorxExport", "FbxOutput", "BvhOutput", "SheetExport"):
        s = ctx.setting(plugin, "frameSkip")
        ctx.expect("allowedNote" in s, "%s: list does not say what frameSkip's allowed values are" % plugin)
        skip = int(s["range"]["maximum"])
        out = ctx.path("skip-%s.%s" % (plugin, EXTENSIONS[plugin]))
        settings = [("frameSkip", skip)] + ([("exportFormat", "binary")] if plugin == "FbxOutput" else [])
        rc, _, err = ctx.export(plugin, recording, out, settings)
        if ctx.expect(rc == 0, "%s frameSkip=%d: status %d: %s" % (plugin, skip, rc, err.strip())):
            files[plugin] = (out, skip)
    want = lambda skip: 60.0 / (skip + 1.0)
    if "KorxExport" in files:
        out, skip = files["KorxExport"]
        k = read_korx(out)
        ctx.expect(k["frameRate"] is not None and near(k["frameRate"], want(skip), 1e-5 * want(skip)),
                   "KORX frameRate %s, not %g" % (k["frameRate"], want(skip)))
        ctx.expect(len(normal_frames(k)) == 1, "KORX holds %d frames, not 1" % len(normal_frames(k)))
    if "SheetExport" in files:
        rows = openpyxl_rows(files["SheetExport"][0], "Segment Position")
        ctx.expect(len(rows) == 2 and rows[1][0] == 0, "xlsx: %d position rows, not a title and frame 0" % len(rows))
    if "FbxOutput" in files:
        r = blender(ctx, [files["FbxOutput"][0]])[files["FbxOutput"][0]]
        if ctx.expect(r["ok"], "Blender refuses the FBX: %s" % r.get("error")):
            # Blender keeps at least one frame per million seconds.
            ctx.expect(0.0 < r["rate"] <= max(want(files["FbxOutput"][1]), 1e-6) * (1 + 1e-9),
                       "Blender's FBX frame rate %g, not %g" % (r["rate"], want(files["FbxOutput"][1])))


def check_scale(ctx):
    """outputScale: the values list refuses are refused before anything is
    written, naming the range; at both ends of the range the BVH and FBX
    files hold finite numbers and Blender puts the pelvis where the KORX
    file of the same take has it."""
    recording = "synthetic:frames=20,full=1"
    korx = ctx.path("scale.korx")
    rc, _, err = ctx.export("KorxExport", recording, korx)
    if not ctx.expect(rc == 0, "KORX export: " + err):
        return
    frames = normal_frames(read_korx(korx))
    files = []
    for plugin in ("BvhOutput", "FbxOutput"):
        s = ctx.setting(plugin, "outputScale")
        lo, hi = s["range"]["minimum"], s["range"]["maximum"]
        ctx.expect(0 < lo < hi < 1e300, "%s: outputScale range %g to %g" % (plugin, lo, hi))
        for n, bad in enumerate(("1e308", "5e-324", repr(lo / 10), repr(hi * 10), "1.7976931348623157e308")):
            out = ctx.path("refused-%d-%s.%s" % (n, plugin, EXTENSIONS[plugin]))
            rc, _, err = ctx.export(plugin, recording, out, [("outputScale", bad)])
            ctx.expect(rc != 0, "%s outputScale=%s: accepted" % (plugin, bad))
            ctx.expect(not os.path.exists(out), "%s outputScale=%s: a file was written" % (plugin, bad))
            ctx.expect(("%g" % lo) in err and ("%g" % hi).replace("e+06", "000000") in err.replace("e+06", "000000"),
                       "%s outputScale=%s: the message names no range: %s" % (plugin, bad, err.strip()))
        for scale in (lo, hi):
            # The text forms are searched for inf and nan; Blender reads the
            # BVH and the binary FBX.
            for form in (("ascii", "binary") if plugin == "FbxOutput" else ("text",)):
                out = ctx.path("scale-%s-%g-%s.%s" % (plugin, scale, form, EXTENSIONS[plugin]))
                settings = [("outputScale", repr(scale)), ("useCalibrationPose", "false")]
                if plugin == "FbxOutput":
                    settings += [("exportFormat", form), ("outputPreset", "Nodes")]
                rc, _, err = ctx.export(plugin, recording, out, settings)
                if not ctx.expect(rc == 0, "%s outputScale=%g: status %d: %s" % (plugin, scale, rc, err.strip())):
                    continue
                if form != "binary":
                    ctx.expect(not holds_non_finite(out), "%s outputScale=%g: the file holds inf or nan" % (plugin, scale))
                if form != "ascii":
                    files.append((plugin, scale, out))
    report = blender(ctx, [f for _, _, f in files])
    for plugin, scale, out in files:
        r = report[out]
        if not ctx.expect(r["ok"], "Blender refuses %s: %s" % (out, r.get("error"))):
            continue
        # Blender's axes from the host's: (y, -x, z); the BVH in its own
        # units (the scale's), the FBX in metres.
        factor = scale if plugin == "BvhOutput" else 1.0
        for sample, frame in zip((r["samples"][0], r["samples"][-1]), (frames[0], frames[-1])):
            got = sample["bones"].get("Hips") if plugin == "BvhOutput" else sample["objects"].get("Pelvis")
            p = frame["position"][:3]
            want = [factor * p[1], -factor * p[0], factor * p[2]]
            tol = 2e-6 * max(1.0, factor) + 1e-6
            ctx.expect(got is not None and all(near(g, w, tol) for g, w in zip(got, want)),
                       "%s outputScale=%g: pelvis at %s in Blender, not %s" % (plugin, scale, got, want))


def korx_external(path):
    """{(frame time, channel): values} of the file's normal frames."""
    out = {}
    for e in ET.parse(path).getroot().iter():
        if local(e.tag) == "frame" and e.get("type") == "normal":
            for c in e:
                if local(c.tag) == "externalData":
                    out[(int(e.get("time")), int(c.get("channel")))] = [float(v) for v in (c.text or "").split()]
    return out


def check_emg(ctx):
    """The external samples of a frame do not depend on where the range
    ends or starts: every range's KORX and xlsx values are the whole take's."""
    recording = "synthetic:frames=40,full=1"
    whole_korx = ctx.path("emg-whole.korx")
    whole_xlsx = ctx.path("emg-whole.xlsx")
    for plugin, out, settings in (("KorxExport", whole_korx, [("includeExternalData", "true")]),
                                  ("SheetExport", whole_xlsx, [])):
        rc, _, err = ctx.export(plugin, recording, out, settings)
        if not ctx.expect(rc == 0, "%s: %s" % (plugin, err.strip())):
            return
    whole = korx_external(whole_korx)
    # One row per sample: frame, the export's sample count, a value per
    # channel; compared by frame and place within the frame.
    def by_frame(rows):
        out, seen = {}, {}
        for r in rows:
            k = seen.get(r[0], 0)
            seen[r[0]] = k + 1
            out[(r[0], k)] = r[2:]
        return out
    whole_rows = by_frame(openpyxl_rows(whole_xlsx, "External Data")[1:])
    ctx.expect(len(whole) > 0 and len(whole_rows) >= 40, "the whole take holds no external data")
    for first, last in ((0, 0), (0, 9), (5, 5), (10, 19), (39, 39)):
        frames = "%d:%d" % (first, last)
        korx = ctx.path("emg-%d-%d.korx" % (first, last))
        xlsx = ctx.path("emg-%d-%d.xlsx" % (first, last))
        rc, _, err = ctx.export("KorxExport", recording, korx, [("includeExternalData", "true")], frames=frames)
        if ctx.expect(rc == 0, "KORX %s: %s" % (frames, err.strip())):
            part = korx_external(korx)
            ctx.expect(len(part) > 0, "KORX %s holds no external data" % frames)
            for key, values in part.items():
                ctx.expect(whole.get(key) == values, "KORX %s, time %d channel %d: %s, the whole take %s"
                           % (frames, key[0], key[1], values, whole.get(key)))
        rc, _, err = ctx.export("SheetExport", recording, xlsx, frames=frames)
        if ctx.expect(rc == 0, "xlsx %s: %s" % (frames, err.strip())):
            rows = by_frame(openpyxl_rows(xlsx, "External Data")[1:])
            want = sum(1 for k in whole_rows if first <= k[0] <= last)
            ctx.expect(len(rows) == want, "xlsx %s: %d rows, not %d" % (frames, len(rows), want))
            for k, r in rows.items():
                ctx.expect(whole_rows.get(k) == r, "xlsx %s, frame %s sample %s: %s, the whole take %s"
                           % (frames, k[0], k[1], r, whole_rows.get(k)))


def check_props(ctx):
    """The Skeleton rig carries four props: a take with more says which it
    leaves out (standard error and the report's log), Blender finds Prop1 to
    Prop4; with four or fewer there is no word; the Nodes rig keeps all."""
    files = {}
    for props, preset in ((41, "Skeleton"), (4, "Skeleton"), (41, "Nodes")):
        out = ctx.path("props-%d-%s.fbx" % (props, preset))
        report = ctx.path("props-%d-%s.json" % (props, preset))
        rc, _, err = ctx.export("FbxOutput", "synthetic:frames=10,props=%d" % props, out,
                                [("outputPreset", preset), ("exportFormat", "binary")])
        if not ctx.expect(rc == 0, "props=%d %s: status %d: %s" % (props, preset, rc, err.strip())):
            continue
        rc, _, err = ctx.run("export", "FbxOutput", "--recording", "synthetic:frames=10,props=%d" % props, "--out",
                             out, "--report", report, "--set", "outputPreset=" + preset, "--set", "exportFormat=binary")
        with open(report) as f:
            warnings = [l["text"] for l in json.load(f)["logLines"] if l["level"] == 2]
        left = ["Prop%d" % k for k in range(5, props + 1)] if preset == "Skeleton" else []
        if left:
            ctx.expect(len(warnings) == 1 and all(re.search(r"\b%s\b" % n, warnings[0]) for n in left)
                       and not re.search(r"\bProp[1-4]\b", warnings[0]),
                       "props=%d %s: the report's warnings %s" % (props, preset, warnings))
            ctx.expect("Prop41" in err and "left out" in err, "props=%d %s: standard error says %r" % (props, preset, err))
        else:
            ctx.expect(not warnings and "left out" not in err, "props=%d %s: a warning %s %r" % (props, preset, warnings, err))
        files[(props, preset)] = out
    report = blender(ctx, list(files.values()))
    for (props, preset), out in files.items():
        r = report[out]
        if not ctx.expect(r["ok"], "Blender refuses %s: %s" % (out, r.get("error"))):
            continue
        names = set(r["samples"][0]["bones"]) | set(r["samples"][0]["objects"])
        found = sorted(n for n in names if n.startswith("Prop"))
        want = sorted("Prop%d" % k for k in range(1, (min(props, 4) if preset == "Skeleton" else props) + 1))
        ctx.expect(found == want, "props=%d %s: Blender finds %s" % (props, preset, found))


def korx_samples(path):
    """{channel: {sample number: value}} of every externalData element of
    the file's normal frames, and the first frame's time."""
    out = {}
    for e in ET.parse(path).getroot().iter():
        if local(e.tag) == "frame" and e.get("type") == "normal":
            for c in e:
                if local(c.tag) != "externalData":
                    continue
                values = [float(v) for v in (c.text or "").split()]
                if not values:
                    continue
                channel = out.setdefault(int(c.get("channel")), {})
                start = int(c.get("sample"))
                for k, v in enumerate(values):
                    if start + k in channel:
                        raise RuntimeError("%s: sample %d of channel %s twice" % (path, start + k, c.get("channel")))
                    channel[start + k] = v
    return out


def xlsx_samples(path, first, spf, channels):
    """The External Data sheet as korx_samples gives a KORX file: column B
    counts from the range's first frame, columns C on are the channels."""
    out = {c: {} for c in range(channels)}
    for r in openpyxl_rows(path, "External Data")[1:]:
        number = int(r[1]) + first * spf
        for c in range(channels):
            v = r[2 + c] if 2 + c < len(r) else None
            if v is not None:
                out[c][number] = v
    return out


def synthetic_signal(channel, rate, frames, frame_rate=60.0):
    """The synthetic take's channel as its host delivers it: sample k of a
    frame's record at k / rate, a frame's samples those from floor(f * rate
    / frameRate) on, the second channel silent in one frame of fifty."""
    values = {}
    for f in range(frames):
        if channel == 1 and f % 50 == 49:
            continue
        for k in range(int(math.floor(f * rate / frame_rate)), int(math.floor((f + 1) * rate / frame_rate))):
            values[k] = 0.5 * math.sin(2 * math.pi * (17 + 6 * channel) * k / rate) + 0.01 * channel
    return values


def check_emgrates(ctx):
    """Every slot of every frame holds its sample at any channel rate, with
    and without a frame skip, and the KORX file and the workbook of one take
    hold the same samples (a skip window over a silent frame included); each
    sample where the channel has samples on both sides is the channel's
    signal interpolated there, to the 6 decimals of the file."""
    cases = [(rate, skip, 30) for rate in (1000, 500, 2000, 2400) for skip in (0, 5)] + [(2000, 2, 241)]
    spf = 40
    for rate, skip, frames in cases:
        recording = "synthetic:frames=%d,full=1,channelrate=%d" % (frames, rate)
        what = "%d Hz, frameSkip=%d, %d frames" % (rate, skip, frames)
        korx = ctx.path("rates-%d-%d-%d.korx" % (rate, skip, frames))
        xlsx = ctx.path("rates-%d-%d-%d.xlsx" % (rate, skip, frames))
        rc, _, err = ctx.export("KorxExport", recording, korx, [("includeExternalData", "true"), ("frameSkip", skip)])
        if not ctx.expect(rc == 0, "KORX %s: %s" % (what, err.strip())):
            continue
        rc, _, err = ctx.export("SheetExport", recording, xlsx, [("frameSkip", skip)])
        if not ctx.expect(rc == 0, "xlsx %s: %s" % (what, err.strip())):
            continue
        k = korx_samples(korx)
        x = xlsx_samples(xlsx, 0, spf, 2)
        for c in range(2):
            got_k, got_x = k.get(c, {}), x.get(c, {})
            silent = sum(1 for f in range(frames) if c == 1 and f % 50 == 49)
            ctx.expect(len(got_k) == (frames - silent) * spf,
                       "KORX %s channel %d: %d of %d samples" % (what, c, len(got_k), (frames - silent) * spf))
            ctx.expect(len(got_x) == (frames - silent) * spf,
                       "xlsx %s channel %d: %d of %d samples" % (what, c, len(got_x), (frames - silent) * spf))
            only_k = sorted(set(got_k) - set(got_x))
            only_x = sorted(set(got_x) - set(got_k))
            ctx.expect(not only_k and not only_x, "%s channel %d: %d samples only in the KORX file (%s), %d only in the "
                       "workbook (%s)" % (what, c, len(only_k), only_k[:5], len(only_x), only_x[:5]))
            bad = [n for n in set(got_k) & set(got_x) if not near(got_k[n], got_x[n], 1.5e-6)]
            ctx.expect(not bad, "%s channel %d: KORX and xlsx differ at samples %s" % (what, c, sorted(bad)[:5]))
            signal = synthetic_signal(c, rate, frames)
            wrong = []
            for n, v in got_k.items():
                t = n / (60.0 * spf) * rate
                lo = int(math.floor(t + 1e-9))
                frac = t - lo
                if lo not in signal or (frac > 1e-9 and lo + 1 not in signal):
                    continue
                want = signal[lo] if frac <= 1e-9 else signal[lo] * (1 - frac) + signal[lo + 1] * frac
                if not near(v, want, 1.5e-6):
                    wrong.append((n, v, want))
            ctx.expect(not wrong, "KORX %s channel %d: %d samples off the signal, first %s" % (what, c, len(wrong),
                                                                                                 sorted(wrong)[:3]))


def numbers_of(path):
    """Every number of an ASCII FBX file in file order, outside its strings
    (names, paths, dates) and its time stamp."""
    with open(path, encoding="latin-1") as f:
        text = f.read()
    text = re.sub(r'"[^"]*"', '""', text)
    text = re.sub(r"(?m)^\s*(Year|Month|Day|Hour|Minute|Second|Millisecond):.*$", "", text)
    return [float(t) for t in re.findall(r"[-+]?(?:\d+\.\d*|\.\d+|\d+)(?:[eE][-+]?\d+)?", text)]


def check_v3fingers(ctx):
    """A version 3 KORX file of a take gives the BVH and the FBX Skeleton of
    the version 4 file of the same take: every finger OFFSET and frame value
    of the BVH and every number of the ASCII FBX, to their print precision
    (the two files round the orientations in different bases)."""
    recording = "synthetic:frames=12,full=1"
    sources = {}
    for version in ("3", "4"):
        path = ctx.path("fingers-v%s.korx" % version)
        rc, _, err = ctx.export("KorxExport", recording, path, [("korxVersion", version)])
        if not ctx.expect(rc == 0, "KORX version %s: %s" % (version, err.strip())):
            return
        sources[version] = path
    outputs = [("BvhOutput", "bvh", []),
               ("FbxOutput", "fbx", [("outputPreset", "Skeleton"), ("exportFormat", "ascii")])]
    for plugin, ext, settings in outputs:
        files = {}
        for version, source in sources.items():
            out = ctx.path("fingers-v%s.%s" % (version, ext))
            rc, _, err = ctx.export(plugin, source, out, settings)
            if ctx.expect(rc == 0, "%s from version %s: %s" % (plugin, version, err.strip())):
                files[version] = out
        if len(files) != 2:
            continue
        if plugin == "BvhOutput":
            with open(files["3"]) as f3, open(files["4"]) as f4:
                l3, l4 = f3.read().splitlines(), f4.read().splitlines()
            ctx.expect(len(l3) == len(l4), "BVH: %d lines from version 3, %d from version 4" % (len(l3), len(l4)))
            joint = None
            for n, (a, b) in enumerate(zip(l3, l4)):
                words = a.split()
                if words[:1] == ["JOINT"]:
                    joint = words[1]
                ta, tb = a.split(), b.split()
                try:
                    va, vb = [float(t) for t in ta], [float(t) for t in tb]
                except ValueError:
                    if ta[:1] == ["OFFSET"] and tb[:1] == ["OFFSET"]:
                        va, vb = [float(t) for t in ta[1:]], [float(t) for t in tb[1:]]
                        ok = len(va) == len(vb) and all(near(p, q, 2e-5 * max(1.0, abs(q))) for p, q in zip(va, vb))
                        ctx.expect(ok, "BVH line %d (%s OFFSET): %s from version 3, %s from version 4"
                                   % (n + 1, joint, a.strip(), b.strip()))
                    else:
                        ctx.expect(ta == tb, "BVH line %d: %r from version 3, %r from version 4" % (n + 1, a, b))
                    continue
                # A frame line: angles in degrees to 6 decimals.
                bad = [i for i, (p, q) in enumerate(zip(va, vb)) if not near(p, q, 1e-3 * max(1.0, abs(q)))]
                ctx.expect(len(va) == len(vb) and not bad, "BVH frame line %d: %d of %d values differ, first at %s: "
                           "%s against %s" % (n + 1, len(bad), len(va), bad[:1],
                                              [va[i] for i in bad[:3]], [vb[i] for i in bad[:3]]))
        else:
            a, b = numbers_of(files["3"]), numbers_of(files["4"])
            ctx.expect(len(a) == len(b), "FBX: %d numbers from version 3, %d from version 4" % (len(a), len(b)))
            bad = [i for i, (p, q) in enumerate(zip(a, b)) if not near(p, q, 1e-3 * max(1.0, abs(q)))]
            ctx.expect(not bad, "FBX Skeleton: %d of %d numbers differ between the versions, first %s"
                       % (len(bad), len(a), [(a[i], b[i]) for i in bad[:3]]))


def setting_values(s):
    """Every value a setting allows, as korhost list states it: both truth
    values, each choice, and the ends and a middle value of a range."""
    if s.get("type") == "bool":
        return ["true", "false"]
    values = [str(a["value"]) for a in s.get("allowed", []) if a.get("value") is not None]
    r = s.get("range")
    if r:
        lo, hi = r["minimum"], r["maximum"]
        if s.get("type") == "int":
            ends = [int(lo), (int(lo) + int(hi)) // 2, int(hi)]
        else:
            ends = [lo, math.sqrt(lo * hi), hi]
        values += [repr(v) for v in ends]
    return list(dict.fromkeys(values))


def ffprobe_frames(path):
    exe = shutil.which("ffprobe")
    if not exe:
        raise Skip("ffprobe is not installed")
    p = subprocess.run([exe, "-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                        "stream=nb_read_frames", "-of", "csv=p=0", path], capture_output=True, text=True)
    return int(p.stdout.strip() or 0) if p.returncode == 0 else -1


def check_sweep(ctx):
    """Every exporter over an all-pairs design of its settings' allowed
    values, ten sources and seven ranges, each file read by its users' tool
    and compared value by value with the recording (sweep.py)."""
    for tool in ("blender", "ffprobe", "assimp"):
        if not shutil.which(tool):
            raise Skip("%s is not installed" % tool)
    try:
        import openpyxl  # noqa: F401
    except ImportError:
        raise Skip("openpyxl is not installed")
    sys.path.insert(0, HERE)
    import sweep
    sweep.Sweep(ctx, setting_values, blender).run()


CHECKS = {
    "sweep": check_sweep,
    "emgrates": check_emgrates,
    "v3fingers": check_v3fingers,
    "props": check_props,
    "emg": check_emg,
    "frameskip": check_frameskip,
    "scale": check_scale,
}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CHECKS:
        print(__doc__)
        return 2
    with tempfile.TemporaryDirectory(prefix="export-checks-") as folder:
        ctx = Context(sys.argv[1], folder)
        try:
            CHECKS[sys.argv[2]](ctx)
        except Skip as e:
            print("skipped: %s" % e)
            return SKIP
        for f in ctx.faults:
            print("FAULT: " + f)
        print("%s: %d faults" % (sys.argv[2], len(ctx.faults)))
        return 1 if ctx.faults else 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Independent reader of FBX 7.4 files for the tests.

Reads binary files record by record (checking the header, every end offset,
the property sizes, the null records and the footer) and ASCII files token by
token, into one tree. Then checks the document: the sections readers need,
the Definitions counts against the Objects, every connection's ends, the key
arrays of every curve (equal lengths, increasing times, run counts). Prints a
JSON summary per file (one line each) on standard output:

  {"file": ..., "encoding": "binary"|"ascii", "errors": [...],
   "version": 7400, "timeMode": 3, "customFrameRate": -1.0,
   "timeSpan": [start_s, stop_s], "creator": ..., "info": {...},
   "models": {name: {"type", "parent", "attribute", "attributeType", "inherit",
                     "T", "R", "S", "look"}},
   "stacks": [{"name", "start", "stop", "layers": [...]}],
   "takes": [{"name", "start", "stop"}],
   "curves": {"model/Lcl Rotation/X": {"times": [s...], "values": [...],
              "flags": [...], "counts": [...]}}}

Times are given in seconds (file units / 46186158000). The exit status is 0
when no file has errors, 1 otherwise. Usage: fbx_check.py FILE...
"""
import json
import struct
import sys
import zlib

KTIME = 46186158000
MAGIC = b"Kaydara FBX Binary  \x00\x1a\x00"
FOOT_END = bytes.fromhex("f85a8c6adef5d97eece90ce3758f290b")


class Node:
    __slots__ = ("name", "props", "children")

    def __init__(self, name, props, children):
        self.name = name
        self.props = props
        self.children = children

    def find(self, name):
        for c in self.children:
            if c.name == name:
                return c
        return None

    def all(self, name):
        return [c for c in self.children if c.name == name]


# ---------------------------------------------------------------- binary

ARRAY_TYPES = {"f": ("<f", 4), "d": ("<d", 8), "l": ("<q", 8), "i": ("<i", 4), "b": ("<?", 1)}


def read_binary(data, errors):
    if len(data) < 27 or data[:23] != MAGIC:
        errors.append("bad binary header")
        return None, 0
    version = struct.unpack_from("<I", data, 23)[0]
    pos = 27

    def read_record(pos, depth):
        if pos + 13 > len(data):
            raise ValueError("record header beyond the end at %d" % pos)
        end, nprops, plen, nlen = struct.unpack_from("<IIIB", data, pos)
        if end == 0:
            if nprops or plen or nlen:
                raise ValueError("bad null record at %d" % pos)
            return None, pos + 13
        if end > len(data) or end <= pos:
            raise ValueError("end offset %d out of range at %d" % (end, pos))
        if depth > 64:
            raise ValueError("nesting too deep")
        p = pos + 13
        name = data[p:p + nlen].decode("ascii")
        p += nlen
        props_start = p
        props = []
        for _ in range(nprops):
            t = chr(data[p])
            p += 1
            if t == "C":
                props.append(bool(data[p])); p += 1
            elif t == "Y":
                props.append(struct.unpack_from("<h", data, p)[0]); p += 2
            elif t == "I":
                props.append(struct.unpack_from("<i", data, p)[0]); p += 4
            elif t == "F":
                props.append(struct.unpack_from("<f", data, p)[0]); p += 4
            elif t == "L":
                props.append(struct.unpack_from("<q", data, p)[0]); p += 8
            elif t == "D":
                props.append(struct.unpack_from("<d", data, p)[0]); p += 8
            elif t in "SR":
                n = struct.unpack_from("<I", data, p)[0]; p += 4
                raw = data[p:p + n]; p += n
                if t == "S":
                    if b"\x00\x01" in raw:
                        a, b = raw.split(b"\x00\x01", 1)
                        props.append(b.decode("utf-8") + "::" + a.decode("utf-8"))
                    else:
                        props.append(raw.decode("utf-8"))
                else:
                    props.append(raw)
            elif t in ARRAY_TYPES:
                count, enc, clen = struct.unpack_from("<III", data, p); p += 12
                raw = data[p:p + clen]; p += clen
                if enc == 1:
                    raw = zlib.decompress(raw)
                elif enc != 0:
                    raise ValueError("bad array encoding %d" % enc)
                fmt, size = ARRAY_TYPES[t]
                if len(raw) != count * size:
                    raise ValueError("array size mismatch in %s" % name)
                props.append(list(struct.unpack("<%d%s" % (count, fmt[1]), raw)) if count else [])
            else:
                raise ValueError("bad property type %r in %s" % (t, name))
        if p - props_start != plen:
            raise ValueError("property length of %s is %d, counted %d" % (name, plen, p - props_start))
        children = []
        if p < end:
            while True:
                child, p = read_record(p, depth + 1)
                if child is None:
                    break
                children.append(child)
                if p > end:
                    raise ValueError("child of %s ends beyond it" % name)
        if p != end:
            raise ValueError("%s ends at %d, its offset says %d" % (name, p, end))
        return Node(name, props, children), p

    top = []
    try:
        while True:
            node, pos = read_record(pos, 0)
            if node is None:
                break
            top.append(node)
    except (ValueError, struct.error, UnicodeDecodeError, zlib.error) as e:
        errors.append("binary structure: %s" % e)
        return None, version

    # Footer: 16-byte id, 4 zeros, zero padding to 16 (1..16), version,
    # 120 zeros, closing magic, end of file.
    foot = data[pos:]
    if len(foot) < 20:
        errors.append("footer missing")
    else:
        if foot[16:20] != b"\x00" * 4:
            errors.append("footer: bytes after the id are not zero")
        p = pos + 20
        pad = ((p + 15) & ~15) - p
        if pad == 0:
            pad = 16
        rest = data[p:]
        if rest[:pad] != b"\x00" * pad:
            errors.append("footer: padding not zero")
        rest = rest[pad:]
        if len(rest) != 4 + 120 + 16:
            errors.append("footer: %d bytes after the padding, expected 140" % len(rest))
        elif struct.unpack_from("<I", rest, 0)[0] != version:
            errors.append("footer: version differs")
        elif rest[4:124] != b"\x00" * 120:
            errors.append("footer: reserved bytes not zero")
        elif rest[124:] != FOOT_END:
            errors.append("footer: closing magic differs")
    return Node("", [], top), version


# ---------------------------------------------------------------- ascii

def tokenize(text):
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if c in " \t\r\n,":
            i += 1
        elif c == ";":
            while i < n and text[i] != "\n":
                i += 1
        elif c == '"':
            j = text.index('"', i + 1)
            yield ("str", text[i + 1:j].replace("&quot;", '"'))
            i = j + 1
        elif c in "{}:*":
            yield (c, c)
            i += 1
        else:
            j = i
            while j < n and text[j] not in " \t\r\n,{}:\";":
                j += 1
            yield ("word", text[i:j])
            i = j


def parse_number(w):
    try:
        return int(w)
    except ValueError:
        return float(w)


def read_ascii(text, errors):
    toks = list(tokenize(text))
    pos = 0

    def parse_scope(depth):
        nonlocal pos
        nodes = []
        while pos < len(toks):
            kind, val = toks[pos]
            if kind == "}":
                if depth == 0:
                    raise ValueError("unbalanced }")
                pos += 1
                return nodes
            if kind != "word" or pos + 1 >= len(toks) or toks[pos + 1][0] != ":":
                raise ValueError("expected a name and ':' near token %d (%r)" % (pos, val))
            name = val
            pos += 2
            props = []
            children = []
            while pos < len(toks):
                k, v = toks[pos]
                if k == "*":
                    count = int(toks[pos + 1][1])
                    if toks[pos + 2][0] != "{" or toks[pos + 3] != ("word", "a") or toks[pos + 4][0] != ":":
                        raise ValueError("bad array in %s" % name)
                    pos += 5
                    values = []
                    while toks[pos][0] == "word":
                        values.append(parse_number(toks[pos][1]))
                        pos += 1
                    if toks[pos][0] != "}":
                        raise ValueError("array of %s not closed" % name)
                    pos += 1
                    if len(values) != count:
                        raise ValueError("array of %s holds %d values, says %d" % (name, len(values), count))
                    props.append(values)
                elif k == "str":
                    props.append(v)
                    pos += 1
                elif k == "word":
                    # a new node starts when a word is followed by ':'
                    if pos + 1 < len(toks) and toks[pos + 1][0] == ":":
                        break
                    if v in ("Y", "T"):
                        props.append(True)
                    elif v in ("N", "F"):
                        props.append(False)
                    else:
                        props.append(parse_number(v))
                    pos += 1
                elif k == "{":
                    pos += 1
                    children = parse_scope(depth + 1)
                    break
                else:
                    break
            nodes.append(Node(name, props, children))
        if depth != 0:
            raise ValueError("scope not closed")
        return nodes

    if not text.startswith("; FBX 7.4.0 project file"):
        errors.append("ASCII header line missing")
    try:
        return Node("", [], parse_scope(0))
    except (ValueError, IndexError) as e:
        errors.append("ascii structure: %s" % e)
        return None


# ---------------------------------------------------------------- document

def props70(node):
    out = {}
    if node is None:
        return out
    p70 = node.find("Properties70")
    if p70 is None:
        return out
    for p in p70.all("P"):
        vals = p.props[4:]
        out[p.props[0]] = vals[0] if len(vals) == 1 else vals
    return out


def check_document(root, errors, version):
    s = {"version": version}
    for name in ("FBXHeaderExtension", "GlobalSettings", "Documents", "References", "Definitions",
                 "Objects", "Connections", "Takes"):
        if root.find(name) is None:
            errors.append("section %s missing" % name)
    order = [c.name for c in root.children]
    want = ["FBXHeaderExtension", "GlobalSettings", "Documents", "References", "Definitions", "Objects",
            "Connections", "Takes"]
    present = [n for n in order if n in want]
    if present != [n for n in want if n in present]:
        errors.append("sections out of order: %s" % present)
    if version is not None and root.find("FileId") is not None:
        fid = root.find("FileId").props
        if len(fid) != 1 or not isinstance(fid[0], bytes) or len(fid[0]) != 16:
            errors.append("FileId is not 16 raw bytes")
    hx = root.find("FBXHeaderExtension")
    if hx is not None:
        v = hx.find("FBXVersion")
        s["headerVersion"] = v.props[0] if v else None
        if not v or v.props[0] != 7400:
            errors.append("FBXVersion is not 7400")
        cr = hx.find("Creator")
        s["creator"] = cr.props[0] if cr else None
        si = hx.find("SceneInfo")
        if si is not None:
            md = si.find("MetaData")
            s["info"] = {c.name: c.props[0] for c in md.children if c.name != "Version"} if md else {}
            s["application"] = props70(si)
    gs = props70(root.find("GlobalSettings"))
    s["timeMode"] = gs.get("TimeMode")
    s["customFrameRate"] = gs.get("CustomFrameRate")
    s["upAxis"] = gs.get("UpAxis")
    s["unitScale"] = gs.get("UnitScaleFactor")
    if "TimeSpanStart" in gs:
        s["timeSpan"] = [gs["TimeSpanStart"] / KTIME, gs["TimeSpanStop"] / KTIME]

    objects = {}
    counts = {}
    obj_root = root.find("Objects")
    for o in (obj_root.children if obj_root else []):
        oid = o.props[0]
        if not isinstance(oid, int) or oid == 0:
            errors.append("object %s has a bad id" % o.name)
            continue
        if oid in objects:
            errors.append("duplicate object id %d" % oid)
        objects[oid] = o
        counts[o.name] = counts.get(o.name, 0) + 1

    defs = root.find("Definitions")
    if defs is not None:
        total = 0
        declared = {}
        for t in defs.all("ObjectType"):
            c = t.find("Count")
            declared[t.props[0]] = c.props[0] if c else 0
            total += declared[t.props[0]]
        dc = defs.find("Count")
        if dc is None or dc.props[0] != total:
            errors.append("Definitions Count %s differs from the sum %d" % (dc.props[0] if dc else None, total))
        if declared.get("GlobalSettings") != 1:
            errors.append("Definitions lack GlobalSettings")
        for k, v in counts.items():
            if declared.get(k) != v:
                errors.append("Definitions count %s for %s, Objects hold %d" % (declared.get(k), k, v))
        for k, v in declared.items():
            if k != "GlobalSettings" and counts.get(k, 0) != v:
                errors.append("Definitions declare %d %s, Objects hold %d" % (v, k, counts.get(k, 0)))

    def oname(o):
        n = o.props[1]
        return n.split("::", 1)[1] if "::" in n else n

    parents = {}     # child id -> [(parent id, property)]
    conns = root.find("Connections")
    for c in (conns.all("C") if conns else []):
        kind, child, parent = c.props[0], c.props[1], c.props[2]
        if child not in objects:
            errors.append("connection from unknown id %d" % child)
        if parent != 0 and parent not in objects:
            errors.append("connection to unknown id %d" % parent)
        if kind == "OP" and len(c.props) < 4:
            errors.append("OP connection without a property")
        parents.setdefault(child, []).append((parent, c.props[3] if kind == "OP" else None))

    models = {}
    for oid, o in objects.items():
        if o.name != "Model":
            continue
        p = props70(o)
        pars = [q for q, prop in parents.get(oid, []) if q == 0 or objects[q].name == "Model"]
        if len(pars) != 1:
            errors.append("model %s has %d parents" % (oname(o), len(pars)))
        parent = None
        if pars and pars[0] != 0:
            parent = oname(objects[pars[0]])
        m = {"type": o.props[2], "parent": parent, "inherit": p.get("InheritType"),
             "T": p.get("Lcl Translation"), "R": p.get("Lcl Rotation"), "S": p.get("Lcl Scaling")}
        for aid, rel in parents.items():
            for q, prop in rel:
                if q == oid and objects.get(aid) is not None and objects[aid].name == "NodeAttribute":
                    a = objects[aid]
                    m["attribute"] = oname(a)
                    m["attributeType"] = a.props[2]
                    tf = a.find("TypeFlags")
                    m["typeFlags"] = tf.props[0] if tf else None
                    ap = props70(a)
                    if "Look" in ap:
                        m["look"] = ap["Look"]
        if oname(o) in models:
            errors.append("two models named %s" % oname(o))
        models[oname(o)] = m
    s["models"] = models

    stacks = []
    for oid, o in objects.items():
        if o.name == "AnimationStack":
            p = props70(o)
            layers = [oname(objects[l]) for l, rel in parents.items() for q, _ in rel
                      if q == oid and objects.get(l) is not None and objects[l].name == "AnimationLayer"]
            stacks.append({"name": oname(o), "start": p.get("LocalStart", 0) / KTIME,
                           "stop": p.get("LocalStop", 0) / KTIME, "layers": layers})
    s["stacks"] = stacks

    curves = {}
    for oid, o in objects.items():
        if o.name != "AnimationCurve":
            continue
        kt, kv = o.find("KeyTime"), o.find("KeyValueFloat")
        if kt is None or kv is None:
            errors.append("curve %d without KeyTime/KeyValueFloat" % oid)
            continue
        times, values = kt.props[0], kv.props[0]
        if len(times) != len(values):
            errors.append("curve %d: %d times, %d values" % (oid, len(times), len(values)))
        if any(b <= a for a, b in zip(times, times[1:])):
            errors.append("curve %d: key times not increasing" % oid)
        flags = o.find("KeyAttrFlags").props[0] if o.find("KeyAttrFlags") else []
        data = o.find("KeyAttrDataFloat").props[0] if o.find("KeyAttrDataFloat") else []
        refs = o.find("KeyAttrRefCount").props[0] if o.find("KeyAttrRefCount") else []
        if len(flags) != len(refs) or len(data) != 4 * len(refs) or sum(refs) != len(times):
            errors.append("curve %d: key attribute runs do not cover the keys" % oid)
        # curve -> curve node (OP d|X) -> model (OP Lcl ...)
        key = None
        for cn, prop in parents.get(oid, []):
            if cn in objects and objects[cn].name == "AnimationCurveNode" and prop:
                for mid, mprop in parents.get(cn, []):
                    if mid in objects and objects[mid].name == "Model" and mprop:
                        key = "%s/%s/%s" % (oname(objects[mid]), mprop, prop[2:])
        if key is None:
            errors.append("curve %d not connected to a model property" % oid)
            continue
        curves[key] = {"times": [t / KTIME for t in times], "ticks": times, "values": values,
                       "flags": flags, "counts": refs}
    s["curves"] = curves
    curve_nodes = 0
    for oid, o in objects.items():
        if o.name == "AnimationCurveNode":
            curve_nodes += 1
            if not any(objects.get(q) is not None and objects[q].name == "AnimationLayer"
                       for q, _ in parents.get(oid, [])):
                errors.append("curve node %d not on a layer" % oid)
    s["curveNodes"] = curve_nodes

    takes = []
    tk = root.find("Takes")
    for t in (tk.all("Take") if tk else []):
        lt = t.find("LocalTime")
        takes.append({"name": t.props[0], "start": lt.props[0] / KTIME if lt else None,
                      "stop": lt.props[1] / KTIME if lt else None})
    s["takes"] = takes
    return s


def check(path):
    errors = []
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"Kaydara FBX Binary"):
        enc = "binary"
        root, version = read_binary(data, errors)
        if root is not None:
            for name in ("FileId", "CreationTime", "Creator"):
                if root.find(name) is None:
                    errors.append("binary file lacks %s" % name)
    else:
        enc = "ascii"
        try:
            text = data.decode("utf-8")
        except UnicodeDecodeError:
            text = None
            errors.append("ASCII file is not UTF-8")
        root = read_ascii(text, errors) if text is not None else None
        version = None
        if root is not None and root.find("FBXHeaderExtension") is not None:
            v = root.find("FBXHeaderExtension").find("FBXVersion")
            version = v.props[0] if v else None
    summary = {"file": path, "encoding": enc}
    if root is not None:
        summary.update(check_document(root, errors, version))
    summary["errors"] = errors
    return summary


def main():
    bad = False
    for path in sys.argv[1:]:
        s = check(path)
        bad = bad or bool(s["errors"])
        print(json.dumps(s, sort_keys=True))
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())

# Reads the files of the re-export round trips in one Blender process: each
# BVH and FBX file with Blender's own importer, each KORX file with Python's
# ElementTree (korx_etree.py, not the project's reader).
# Run as: blender -b --factory-startup --python reexport_blender.py -- OUT.json FILE...
# OUT.json: {path: ...}; for a .bvh or .fbx file {"ok": bool, "error": text,
# "fps": x, "bones": {name: parent}, "rest": {bone: [x, y, z]},
# "samples": [{"frame": x, "pos": {name: [x, y, z]}}]},
# one sample per key of the curve with the most keys (BVH: per line), the
# world position of every bone head; for a .korx file what korx_etree.py
# reads.
import json
import math
import os
import sys
import traceback

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from blender_bvh_open import real_open as _open  # noqa: E402
from korx_etree import read_korx  # noqa: E402


def read_scene(path):
    bpy.ops.wm.read_factory_settings(use_empty=True)
    if path.endswith(".bvh"):
        r = bpy.ops.import_anim.bvh(filepath=path, update_scene_fps=True, update_scene_duration=True)
    else:
        r = bpy.ops.import_scene.fbx(filepath=path, use_anim=True, automatic_bone_orientation=False,
                                     ignore_leaf_bones=False)
    entry = {"ok": "FINISHED" in r}
    scene = bpy.context.scene
    entry["fps"] = scene.render.fps / scene.render.fps_base
    bones = {}
    rest = {}
    times = []
    for ob in scene.objects:
        if ob.type == "ARMATURE":
            for b in ob.data.bones:
                bones[b.name] = b.parent.name if b.parent else None
                rest[b.name] = list(ob.matrix_world @ b.head_local)
        elif ob.parent is not None or ob.type == "EMPTY":
            bones[ob.name] = ob.parent.name if ob.parent else None
        ad = ob.animation_data
        if ad and ad.action:
            for fc in ad.action.fcurves:
                if len(fc.keyframe_points) > len(times):
                    times = [k.co[0] for k in fc.keyframe_points]
    entry["bones"] = bones
    entry["rest"] = rest
    samples = []
    for x in times:
        scene.frame_set(int(math.floor(x)), subframe=x - math.floor(x))
        pos = {}
        for ob in scene.objects:
            if ob.type == "ARMATURE":
                for pb in ob.pose.bones:
                    pos[pb.name] = list(ob.matrix_world @ pb.head)
            else:
                pos[ob.name] = list(ob.matrix_world.translation)
        samples.append({"frame": x, "pos": pos})
    entry["samples"] = samples
    return entry


args = sys.argv[sys.argv.index("--") + 1:]
out_path, files = args[0], args[1:]
report = {}
for path in files:
    try:
        report[path] = read_korx(path) if path.endswith(".korx") else read_scene(path)
    except Exception:
        report[path] = {"ok": False, "error": traceback.format_exc()}
with _open(out_path, "w") as f:
    json.dump(report, f)

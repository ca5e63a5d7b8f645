"""Imports FBX files with Blender's own importer and reports world positions.

Run inside Blender:
    blender -b --factory-startup --python blender_positions.py -- OUT.json KEYS FILE...
KEYS is a comma-separated list of key indices (-1: the last key). For every
file: a fresh scene, the import, the objects (name, type, parent), the
armature bones (name, parent), the frame rate, the number of keys and, at
each chosen key, the world position of every bone head and every object.
OUT.json: {file: {"ok": bool, "error": text, "fps": x, "objects": {...},
"bones": {...}, "keyCount": n, "samples": [{"key": i, "bones": {name: [x, y, z]},
"objects": {name: [x, y, z]}}]}}.
"""
import json
import math
import sys

import bpy

argv = sys.argv[sys.argv.index("--") + 1:]
out_path, keys, files = argv[0], [int(k) for k in argv[1].split(",")], argv[2:]
result = {}

for path in files:
    entry = {"ok": False}
    result[path] = entry
    try:
        bpy.ops.wm.read_factory_settings(use_empty=True)
        r = bpy.ops.import_scene.fbx(filepath=path, use_anim=True, automatic_bone_orientation=False,
                                     ignore_leaf_bones=False)
        entry["ok"] = "FINISHED" in r
        scene = bpy.context.scene
        entry["fps"] = scene.render.fps / scene.render.fps_base
        objects, bones = {}, {}
        for ob in scene.objects:
            objects[ob.name] = {"type": ob.type, "parent": ob.parent.name if ob.parent else None}
            if ob.type == "ARMATURE":
                for b in ob.data.bones:
                    bones[b.name] = b.parent.name if b.parent else None
        entry["objects"] = objects
        entry["bones"] = bones
        # The key times: those of the curve with the most keys.
        times = []
        for ob in scene.objects:
            ad = ob.animation_data
            if not ad or not ad.action:
                continue
            for fc in ad.action.fcurves:
                if len(fc.keyframe_points) > len(times):
                    times = [k.co[0] for k in fc.keyframe_points]
        entry["keyCount"] = len(times)
        samples = []
        for k in keys:
            if not times:
                break
            index = k if k >= 0 else len(times) + k
            x = times[index]
            scene.frame_set(int(math.floor(x)), subframe=x - math.floor(x))
            sample = {"key": index, "frame": x, "bones": {}, "objects": {}}
            for ob in scene.objects:
                sample["objects"][ob.name] = list(ob.matrix_world.translation)
                if ob.type == "ARMATURE":
                    for pb in ob.pose.bones:
                        sample["bones"][pb.name] = list(ob.matrix_world @ pb.head)
            samples.append(sample)
        entry["samples"] = samples
    except Exception as e:  # report, go on with the next file
        entry["ok"] = False
        entry["error"] = "%s: %s" % (type(e).__name__, e)

with open(out_path, "w") as f:
    json.dump(result, f)

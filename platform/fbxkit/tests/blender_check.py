"""Imports FBX files with Blender's own importer and reports what it made.

Run inside Blender: blender -b --factory-startup --python blender_check.py -- OUT.json FILE...
For every file: a fresh scene, the import, then the objects (name, type,
parent), the armatures with their bones (name, parent), the scene's frame
rate, and for every animated object or bone the evaluated location and
rotation (degrees) at a few frames. Writes one JSON object per file into
OUT.json: {file: {"ok": bool, "error": text, "fps": rate, "objects": {...},
"bones": {...}, "samples": {...}}}.
"""
import json
import math
import sys

import bpy

argv = sys.argv[sys.argv.index("--") + 1:]
out_path, files = argv[0], argv[1:]
result = {}


def clear():
    bpy.ops.wm.read_factory_settings(use_empty=True)


for path in files:
    entry = {"ok": False}
    result[path] = entry
    try:
        clear()
        r = bpy.ops.import_scene.fbx(filepath=path, use_anim=True, automatic_bone_orientation=False,
                                     ignore_leaf_bones=False)
        entry["ok"] = "FINISHED" in r
        scene = bpy.context.scene
        entry["fps"] = scene.render.fps / scene.render.fps_base
        objects = {}
        bones = {}
        samples = {}
        for ob in scene.objects:
            objects[ob.name] = {"type": ob.type, "parent": ob.parent.name if ob.parent else None}
            if ob.type == "ARMATURE":
                for b in ob.data.bones:
                    bones[b.name] = {"parent": b.parent.name if b.parent else None, "armature": ob.name}
        # Keyed values: each action's fcurves evaluated at frames 0, 1, 2 and
        # at its last key.
        for ob in scene.objects:
            ad = ob.animation_data
            if not ad or not ad.action:
                continue
            for fc in ad.action.fcurves:
                if not fc.keyframe_points:
                    continue
                key = "%s|%s|%d" % (ob.name, fc.data_path, fc.array_index)
                last = fc.keyframe_points[-1].co[0]
                first = fc.keyframe_points[0].co[0]
                samples[key] = {"first": first, "last": last, "count": len(fc.keyframe_points),
                                "values": [fc.evaluate(first + f) for f in (0, 1, 2)],
                                "lastValue": fc.evaluate(last)}
        entry["objects"] = objects
        entry["bones"] = bones
        entry["samples"] = samples
        entry["frameStart"] = scene.frame_start
        entry["frameEnd"] = scene.frame_end
    except Exception as e:  # report, go on with the next file
        entry["ok"] = False
        entry["error"] = "%s: %s" % (type(e).__name__, e)

with open(out_path, "w") as f:
    json.dump(result, f)

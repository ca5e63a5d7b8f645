"""Reads FBX and BVH files with Blender's own importers, all in one process.

Run inside Blender:
    blender -b --factory-startup --python blender_read.py -- OUT.json FILE...
For every file (FBX or BVH by its name): a fresh scene, the import, the
scene's frame rate (fps / fps_base), the keyed frames (those of the curve
with the most keys, their times in "times") and, at every key, the world
position of every object and of every bone head. OUT.json: {file: {"ok":
bool, "error": text, "rate": x, "keys": n, "times": [t...], "samples":
[{"bones": {name: [x, y, z]}, "objects": {name: [x, y, z]}, "turns": {name:
[w, x, y, z]}}]}} (turns: the world orientation of every object and bone), a sample per
key (the first and the last are those of the first and the last key).
"""
import json
import math
import os
import sys

import bpy

# The BVH plug-in's tests keep the patch of the BVH importer's 'rU' open.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..",
                                "kor", "kor_studio", "src", "plugins", "bvhoutput", "tests"))
import blender_bvh_open  # noqa: E402,F401

argv = sys.argv[sys.argv.index("--") + 1:]
out_path, files = argv[0], argv[1:]
result = {}
for path in files:
    entry = {"ok": False}
    result[path] = entry
    try:
        bpy.ops.wm.read_factory_settings(use_empty=True)
        if path.lower().endswith(".bvh"):
            r = bpy.ops.import_anim.bvh(filepath=path, update_scene_fps=True, update_scene_duration=True)
        else:
            r = bpy.ops.import_scene.fbx(filepath=path, use_anim=True, automatic_bone_orientation=False,
                                         ignore_leaf_bones=False)
        if "FINISHED" not in r:
            raise RuntimeError("import returned %s" % sorted(r))
        scene = bpy.context.scene
        entry["rate"] = scene.render.fps / scene.render.fps_base
        times = []
        for ob in scene.objects:
            ad = ob.animation_data
            if not ad or not ad.action:
                continue
            for fc in ad.action.fcurves:
                if len(fc.keyframe_points) > len(times):
                    times = [k.co[0] for k in fc.keyframe_points]
        entry["keys"] = len(times)
        entry["times"] = times
        samples = []
        for x in (times if times else [scene.frame_current]):
            scene.frame_set(int(math.floor(x)), subframe=x - math.floor(x))
            sample = {"bones": {}, "objects": {}, "turns": {}}
            for ob in scene.objects:
                sample["objects"][ob.name] = list(ob.matrix_world.translation)
                sample["turns"][ob.name] = list(ob.matrix_world.to_quaternion())
                if ob.type == "ARMATURE":
                    for pb in ob.pose.bones:
                        sample["bones"][pb.name] = list(ob.matrix_world @ pb.head)
                        sample["turns"][pb.name] = list((ob.matrix_world @ pb.matrix).to_quaternion())
            samples.append(sample)
        entry["samples"] = samples
        entry["ok"] = True
    except Exception as e:  # reported, and on with the next file
        entry["error"] = "%s: %s" % (type(e).__name__, e)

with open(out_path, "w") as f:
    json.dump(result, f)

# Imports BVH files with Blender's own importer and reports what it made.
# Run as: blender -b --factory-startup --python blender_import.py -- OUT.json FILE.bvh...
# OUT.json: {"files": {path: {"bones": [...], "frame_start": n, "frame_end": n, "fps": x} or {"error": text}}},
# the frame range being that of the armature's action.
import json
import os
import sys
import traceback

import bpy

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from blender_bvh_open import real_open as _open  # noqa: E402

args = sys.argv[sys.argv.index("--") + 1:]
out_path, files = args[0], args[1:]
report = {"files": {}}
for path in files:
    try:
        bpy.ops.wm.read_factory_settings(use_empty=True)
        result = bpy.ops.import_anim.bvh(filepath=path, update_scene_fps=True, update_scene_duration=True)
        if "FINISHED" not in result:
            raise RuntimeError("import returned %s" % sorted(result))
        armatures = [o for o in bpy.context.scene.objects if o.type == "ARMATURE"]
        if len(armatures) != 1:
            raise RuntimeError("%d armatures" % len(armatures))
        scene = bpy.context.scene
        action = armatures[0].animation_data.action
        first, last = action.frame_range
        report["files"][path] = {
            "bones": [b.name for b in armatures[0].data.bones],
            "frame_start": int(round(first)),
            "frame_end": int(round(last)),
            "fps": scene.render.fps / scene.render.fps_base,
        }
    except Exception:
        report["files"][path] = {"error": traceback.format_exc()}
with _open(out_path, "w") as f:
    json.dump(report, f)

"""Lets Blender's BVH importer open files under Python 3.11.

The importer opens files with mode 'rU', which Python 3.11 refuses; importing
this module makes the built-in open() drop the 'U'. real_open is the
original.
"""
import builtins

real_open = builtins.open


def _open_without_u(file, mode="r", *args, **kwargs):
    if isinstance(mode, str):
        mode = mode.replace("U", "")
    return real_open(file, mode, *args, **kwargs)


builtins.open = _open_without_u

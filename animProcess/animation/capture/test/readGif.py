#!/usr/bin/env python3
"""Reads a GIF with Pillow, as a viewer would, and reports what it found.

Usage: readGif.py <gif> <output folder>
Writes <output folder>/info.json (version, size, frame count, loop count or
null, per-frame duration in ms) and each
frame as composited RGB bytes, frame_<n>.rgb.
"""
import json
import os
import sys

from PIL import Image


def main():
    path, out = sys.argv[1], sys.argv[2]
    with Image.open(path) as im:
        info = {
            "format": im.format,
            "version": im.info.get("version", b"").decode("ascii", "replace"),
            "size": list(im.size),
            "frames": im.n_frames,
            "loop": im.info.get("loop"),
            "durations": [],
        }
        for n in range(im.n_frames):
            im.seek(n)
            info["durations"].append(im.info.get("duration"))
            with open(os.path.join(out, "frame_%d.rgb" % n), "wb") as f:
                f.write(im.convert("RGB").tobytes())
    with open(os.path.join(out, "info.json"), "w") as f:
        json.dump(info, f)


if __name__ == "__main__":
    main()

# Writes a tone as raw 16-bit little-endian PCM for lame: 440 Hz on the
# first channel, 660 Hz on the second.
#   makeTone.py OUT SECONDS RATE CHANNELS
import math
import struct
import sys

out_path, seconds, rate, channels = sys.argv[1], float(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
frequencies = [440.0, 660.0][:channels]
with open(out_path, "wb") as out:
    frame = bytearray()
    for i in range(int(seconds * rate)):
        for f in frequencies:
            frame += struct.pack("<h", int(9000 * math.sin(2 * math.pi * f * i / rate)))
        if len(frame) >= 65536:
            out.write(frame)
            frame = bytearray()
    out.write(frame)

# Writes two seconds of a 440 Hz tone as 16 kHz 16-bit little-endian mono,
# the raw input lame turns into the MP3 fixture.
import math
import struct
import sys

rate = 16000
with open(sys.argv[1], "wb") as out:
    for i in range(rate * 2):
        out.write(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / rate))))

# Writes one of the built-in sounds as 16 kHz 16-bit little-endian mono, the
# raw input lame encodes. Each sound is a pattern of tones: (frequency Hz,
# milliseconds), frequency 0 a pause. The short sounds are shorter patterns
# of their own, so they never equal the default ones.
import math
import struct
import sys

PATTERNS = {
    "alarm": [(880, 200), (0, 100), (880, 200), (0, 100), (1320, 400), (0, 400)] * 2,
    "alarm_short": [(880, 150), (0, 80), (1320, 250), (0, 200)],
    "timer": [(660, 300), (0, 150), (660, 300), (0, 600)] * 2,
    "timer_short": [(660, 200), (0, 100), (990, 200), (0, 200)],
    "reminder": [(523, 250), (659, 250), (784, 400), (0, 600)] * 2,
    "reminder_short": [(784, 200), (523, 300), (0, 200)],
    "notification": [(988, 120), (0, 60), (1319, 240), (0, 200)],
    "ringtone": [(440, 400), (480, 400), (0, 800)] * 2,
}

RATE = 16000


def samples(pattern):
    phase = 0.0
    for frequency, ms in pattern:
        count = RATE * ms // 1000
        for i in range(count):
            if frequency == 0:
                yield 0
                continue
            # A short fade at both ends keeps the tones free of clicks.
            edge = min(i, count - 1 - i, 160) / 160.0
            phase += 2 * math.pi * frequency / RATE
            yield int(9000 * edge * math.sin(phase))


def main():
    name, path = sys.argv[1], sys.argv[2]
    with open(path, "wb") as out:
        out.write(b"".join(struct.pack("<h", s) for s in samples(PATTERNS[name])))


if __name__ == "__main__":
    main()

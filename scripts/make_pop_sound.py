#!/usr/bin/env python3
"""Writes the short soft "pop" played when an abbreviation is typed.

A decaying sine that falls in pitch, mono 16-bit at 22050 Hz, about 60 ms. The shape is
computed, so the sound is reproducible byte for byte: the kept data/sounds/pop.wav is this
script's output, and running it again gives the same file.

Usage: make_pop_sound.py OUTPUT.wav
"""

import math
import struct
import sys
import wave

RATE = 22050
DURATION_S = 0.06
START_HZ = 1100.0
END_HZ = 520.0
PEAK = 0.45  # of full scale: a soft click, never louder than the user's other sounds


def samples():
    count = int(RATE * DURATION_S)
    phase = 0.0
    for i in range(count):
        t = i / count
        freq = START_HZ + (END_HZ - START_HZ) * t
        phase += 2.0 * math.pi * freq / RATE
        attack = min(1.0, i / (RATE * 0.002))  # 2 ms rise: no click at the start
        decay = math.exp(-6.0 * t) * (1.0 - t)  # reaches silence at the end
        yield int(round(32767 * PEAK * attack * decay * math.sin(phase)))


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: make_pop_sound.py OUTPUT.wav\n")
        return 2
    data = b"".join(struct.pack("<h", s) for s in samples())
    with wave.open(argv[1], "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

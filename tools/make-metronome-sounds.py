#!/usr/bin/env python3
"""Synthesises the metronome's five sounds and writes them as stereo PCM WAV files.

Run from the repository root:  tools/make-metronome-sounds.py [output folder]
The default output folder is resources/sounds. The program compiles the files in as binary data, so run
this again only to change a sound, and commit the script together with the files it writes.

Every sound is made here from sine waves and seeded noise; the output is the same on every run.
Sample rates, sample sizes and lengths are fixed: the metronome's pattern and the clip readers rely on them.
"""

import math
import os
import random
import struct
import sys
import wave

# name: (sample rate in Hz, bytes per sample, frames)
FORMATS = {
    "StrongClick": (48000, 2, 23615),
    "WeakClick": (44100, 2, 19097),
    "Kick": (44100, 3, 4052),
    "Snare": (44100, 3, 56643),
    "Hat": (44100, 2, 28352),
}


def click(rate, frames, pitch, level):
    """A woodblock-like tick: two detuned partials with a fast attack and an exponential decay."""
    out = []
    for i in range(frames):
        t = i / rate
        attack = min(1.0, t / 0.0005)
        decay = math.exp(-t * 38.0)
        v = 0.7 * math.sin(2 * math.pi * pitch * t) + 0.3 * math.sin(2 * math.pi * pitch * 2.41 * t)
        out.append(level * attack * decay * v)
    return out


def kick(rate, frames):
    """A bass drum: a sine whose pitch falls from 150 Hz to 45 Hz, with a short click on the front."""
    out = []
    phase = 0.0
    for i in range(frames):
        t = i / rate
        pitch = 45.0 + 105.0 * math.exp(-t * 35.0)
        phase += 2 * math.pi * pitch / rate
        body = math.sin(phase) * math.exp(-t * 22.0)
        front = math.exp(-t * 900.0) * 0.3
        fade = min(1.0, (frames - 1 - i) / 64.0)  # reaches zero at the last frame
        out.append(0.9 * (body + front) * fade)
    return out


def snare(rate, frames, rng):
    """A snare drum: a 190 Hz tone and a band of noise, the noise ringing on longer than the tone."""
    out = []
    low = 0.0
    for i in range(frames):
        t = i / rate
        tone = math.sin(2 * math.pi * 190.0 * t) * math.exp(-t * 30.0)
        white = rng.uniform(-1.0, 1.0)
        low += 0.25 * (white - low)  # one-pole low-pass; white - low is the bright part
        noise = (white - low) * (0.8 * math.exp(-t * 14.0) + 0.2 * math.exp(-t * 3.2))
        out.append(0.45 * tone + 0.5 * noise)
    return out


def hat(rate, frames, rng):
    """A closed-to-half-open hi-hat: high-passed noise with a quick decay and a faint tail."""
    out = []
    previous = 0.0
    for i in range(frames):
        t = i / rate
        white = rng.uniform(-1.0, 1.0)
        bright = white - previous  # first difference: mostly the top octaves
        previous = white
        out.append(0.35 * bright * (0.85 * math.exp(-t * 40.0) + 0.15 * math.exp(-t * 6.0)))
    return out


def write(path, rate, width, left, right):
    full_scale = (1 << (8 * width - 1)) - 1
    frames = bytearray()
    for a, b in zip(left, right):
        for v in (a, b):
            q = int(round(max(-1.0, min(1.0, v)) * full_scale))
            frames += struct.pack("<i", q)[:width]
    with wave.open(path, "wb") as w:
        w.setnchannels(2)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(bytes(frames))


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join("resources", "sounds")
    os.makedirs(folder, exist_ok=True)
    rng = random.Random(20261213)
    sounds = {}
    rate, _, n = FORMATS["StrongClick"]
    sounds["StrongClick"] = (click(rate, n, 1650.0, 0.9),) * 2
    rate, _, n = FORMATS["WeakClick"]
    sounds["WeakClick"] = (click(rate, n, 1100.0, 0.6),) * 2
    rate, _, n = FORMATS["Kick"]
    sounds["Kick"] = (kick(rate, n),) * 2
    rate, _, n = FORMATS["Snare"]
    # Two noise streams give the snare and the hat some width.
    sounds["Snare"] = (snare(rate, n, rng), snare(rate, n, rng))
    rate, _, n = FORMATS["Hat"]
    sounds["Hat"] = (hat(rate, n, rng), hat(rate, n, rng))
    for name, (rate, width, n) in FORMATS.items():
        left, right = sounds[name]
        assert len(left) == n and len(right) == n
        write(os.path.join(folder, name + ".wav"), rate, width, left, right)


if __name__ == "__main__":
    main()

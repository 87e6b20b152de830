#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Synthesises mev's event sounds into resources/Sounds/ and checks them.

    tools/make-sounds.py            write pebble, lift, parcel, ember and harbor .wav
    tools/make-sounds.py --check    analyse the files in resources/Sounds/ and fail on a fault

Standard library only (wave, math, struct). The output is deterministic: running the script
again gives the same bytes, so the committed files can be compared with a fresh run.

Every sound is a sum of notes. A note is a sine carrier, optionally frequency-modulated by a
sine at a ratio of the carrier (a soft bell-like colour), with a pitch that may glide, under a
smooth envelope: a raised-cosine attack and an exponential decay. The whole clip then gets a
raised-cosine fade-out that ends exactly at zero, and is scaled to a fixed peak well below full
scale, so there are no clicks at either end and no clipping.
"""

import math
import os
import struct
import sys
import wave

RATE = 44100
PEAK = 10 ** (-3.0 / 20)  # -3 dBFS
FADE_OUT = 0.040  # seconds
SOUNDS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "resources", "Sounds")


class Note:
    def __init__(self, start, freq, length, gain=1.0, attack=0.008, decay=6.0, glide_to=None,
                 fm_ratio=0.0, fm_index=0.0, fm_decay=8.0, harmonics=()):
        self.start = start  # seconds from the beginning of the clip
        self.freq = freq  # Hz at the start
        self.length = length  # seconds until the note is silent
        self.gain = gain
        self.attack = attack  # raised-cosine rise time
        self.decay = decay  # exponential decay rate, 1/s
        self.glide_to = glide_to  # Hz at the end of the note, exponential glide
        self.fm_ratio = fm_ratio  # modulator frequency as a multiple of the carrier
        self.fm_index = fm_index  # modulation index at the onset
        self.fm_decay = fm_decay  # the index fades faster than the note: bright onset, pure tail
        self.harmonics = harmonics  # (multiple, relative gain) pairs added to the carrier

    def render(self, out):
        first = int(round(self.start * RATE))
        count = int(round(self.length * RATE))
        phase = 0.0
        mod_phase = 0.0
        # A note that is cut at its end would click: its own tail fades over the last 15 ms.
        tail = int(0.015 * RATE)
        for n in range(count):
            t = n / RATE
            if self.glide_to:
                freq = self.freq * (self.glide_to / self.freq) ** (t / self.length)
            else:
                freq = self.freq
            if t < self.attack:
                env = 0.5 - 0.5 * math.cos(math.pi * t / self.attack)
            else:
                env = 1.0
            env *= math.exp(-self.decay * t)
            if n >= count - tail:
                env *= 0.5 - 0.5 * math.cos(math.pi * (count - n) / tail)
            index = self.fm_index * math.exp(-self.fm_decay * t)
            value = math.sin(phase + index * math.sin(mod_phase))
            for multiple, gain in self.harmonics:
                value += gain * math.sin(multiple * phase)
            out[first + n] += self.gain * env * value
            phase += 2 * math.pi * freq / RATE
            mod_phase += 2 * math.pi * freq * self.fm_ratio / RATE


def render(notes, duration):
    samples = [0.0] * int(round(duration * RATE))
    for note in notes:
        note.render(samples)
    fade = int(FADE_OUT * RATE)
    total = len(samples)
    for n in range(total - fade, total):
        samples[n] *= 0.5 - 0.5 * math.cos(math.pi * (total - 1 - n) / fade)
    samples[0] = 0.0
    samples[-1] = 0.0
    loudest = max(abs(s) for s in samples)
    return [s * PEAK / loudest for s in samples]


def pebble():
    # A soft drop: a round tone that falls quickly in pitch, with a faint octave above.
    return render([
        Note(0.0, 1180, 0.26, attack=0.004, decay=16, glide_to=620, harmonics=((2, 0.12),)),
    ], 0.30)


def lift():
    # Rising two-note: a fourth up, each note lightly bell-coloured.
    bell = dict(attack=0.006, decay=9, fm_ratio=2.0, fm_index=0.9, fm_decay=14)
    return render([
        Note(0.000, 659.26, 0.22, **bell),
        Note(0.110, 880.00, 0.30, **bell),
    ], 0.42)


def parcel():
    # Warm triple: three quick notes of a major triad with a soft second harmonic.
    warm = dict(attack=0.010, decay=8, harmonics=((2, 0.25), (3, 0.06)))
    return render([
        Note(0.000, 392.00, 0.26, **warm),
        Note(0.095, 493.88, 0.26, **warm),
        Note(0.190, 587.33, 0.34, **warm),
    ], 0.55)


def ember():
    # Low descending: a minor third down, dark and slow, gliding slightly at the end.
    dark = dict(attack=0.014, decay=5, fm_ratio=1.0, fm_index=0.6, fm_decay=10,
                harmonics=((2, 0.18),))
    return render([
        Note(0.000, 311.13, 0.30, **dark),
        Note(0.180, 261.63, 0.44, glide_to=246.94, **dark),
    ], 0.64)


def harbor():
    # Gentle chord arpeggio: C major spread upwards, each note ringing into the next.
    soft = dict(attack=0.012, decay=4.5, fm_ratio=3.0, fm_index=0.35, fm_decay=12)
    return render([
        Note(0.000, 523.25, 0.74, gain=0.9, **soft),
        Note(0.075, 659.26, 0.67, gain=0.8, **soft),
        Note(0.150, 783.99, 0.60, gain=0.7, **soft),
        Note(0.225, 1046.50, 0.53, gain=0.6, **soft),
    ], 0.80)


SOUNDS = {"pebble": pebble, "lift": lift, "parcel": parcel, "ember": ember, "harbor": harbor}


def write(path, samples):
    frames = b"".join(struct.pack("<h", int(round(s * 32767))) for s in samples)
    with wave.open(path, "wb") as out:
        out.setnchannels(1)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(frames)


def read(path):
    with wave.open(path, "rb") as source:
        params = source.getparams()
        data = source.readframes(params.nframes)
    samples = [v / 32768 for (v,) in struct.iter_unpack("<h", data)]
    return params, samples


def pitch_contour(samples, frame=0.06):
    """Rough pitch per frame from upward zero crossings, for frames that are not quiet."""
    size = int(frame * RATE)
    contour = []
    loudest = max(abs(s) for s in samples)
    for begin in range(0, len(samples) - size, size):
        chunk = samples[begin:begin + size]
        if max(abs(s) for s in chunk) < 0.1 * loudest:
            break
        crossings = sum(1 for a, b in zip(chunk, chunk[1:]) if a < 0 <= b)
        contour.append(round(crossings / frame))
    return contour


def check(name, path):
    params, samples = read(path)
    faults = []
    duration = params.nframes / params.framerate
    if params.nchannels != 1 or params.sampwidth != 2 or params.framerate not in (44100, 48000):
        faults.append("not 16-bit mono at 44.1 or 48 kHz")
    if not 0.1 <= duration < 1.0:
        faults.append(f"duration {duration:.3f} s")
    peak = max(abs(s) for s in samples)
    peak_db = 20 * math.log10(peak)
    if peak_db >= -0.5 or any(abs(s) >= 32767 / 32768 for s in samples):
        faults.append(f"peak {peak_db:.2f} dBFS: too close to clipping")
    # No click at either end: silent edges and a gradual rise and fall.
    edge = int(0.001 * RATE)
    head = max(abs(s) for s in samples[:edge]) / peak
    tail = max(abs(s) for s in samples[-edge:]) / peak
    if abs(samples[0]) > 1 / 32768 or abs(samples[-1]) > 1 / 32768:
        faults.append("first or last sample not silent")
    if head > 0.35 or tail > 0.05:
        faults.append(f"edges not faded (first ms {head:.2f}, last ms {tail:.2f} of peak)")
    # No discontinuity inside: the largest step between samples stays near that of a sine.
    step = max(abs(b - a) for a, b in zip(samples, samples[1:])) / peak
    if step > 0.6:
        faults.append(f"step of {step:.2f} of peak between two samples")
    print(f"{name:7} {duration:.3f} s  peak {peak_db:6.2f} dBFS  first ms {head:.3f}  "
          f"last ms {tail:.4f}  largest step {step:.3f}  pitch {pitch_contour(samples)}")
    for fault in faults:
        print(f"  fault: {fault}")
    return not faults


def main(argv):
    os.makedirs(SOUNDS_DIR, exist_ok=True)
    if argv[1:] == ["--check"]:
        ok = all([check(name, os.path.join(SOUNDS_DIR, name + ".wav")) for name in SOUNDS])
        return 0 if ok else 1
    if argv[1:]:
        print(__doc__.strip().splitlines()[2])
        return 2
    for name, make in SOUNDS.items():
        write(os.path.join(SOUNDS_DIR, name + ".wav"), make())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

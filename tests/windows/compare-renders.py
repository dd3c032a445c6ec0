#!/usr/bin/env python3
"""Compares the Windows render of the built-in phrase with the Linux one (32-bit float WAV files).

The voice computes in single precision with the C maths library, whose last bits differ between
glibc and the Windows runtime; the sound must not. The phrase opens with silence: both renders
start sounding at the same sample, over the first half second of sound every sample agrees within
1e-4, and over the whole phrase the level envelope (RMS in 50 ms windows, where the Linux render is
above -60 dBFS) within 0.1 dB.

    compare-renders.py LINUX.wav WINDOWS.wav
"""

import math
import struct
import sys

SAMPLE_TOLERANCE = 1e-4
HEAD_SECONDS = 0.5
ENVELOPE_TOLERANCE_DB = 0.1
WINDOW_SECONDS = 0.05
QUIET_DB = -60.0


def read_float_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError("%s is not a WAV file" % path)
    offset, fmt, samples = 12, None, None
    while offset + 8 <= len(data):
        chunk, size = data[offset:offset + 4], struct.unpack_from("<I", data, offset + 4)[0]
        body = data[offset + 8:offset + 8 + size]
        if chunk == b"fmt ":
            tag, channels, rate = struct.unpack_from("<HHI", body, 0)
            bits = struct.unpack_from("<H", body, 14)[0]
            if tag == 0xFFFE:
                tag = struct.unpack_from("<H", body, 24)[0]
            fmt = (tag, channels, rate, bits)
        elif chunk == b"data":
            samples = body
        offset += 8 + size + (size & 1)
    if fmt is None or samples is None:
        raise ValueError("%s has no format or no data" % path)
    tag, channels, rate, bits = fmt
    if tag != 3 or bits != 32:
        raise ValueError("%s is not 32-bit floating point" % path)
    count = len(samples) // 4
    return rate, channels, struct.unpack("<%df" % count, samples[:count * 4])


def envelope_db(samples, channels, frames_per_window):
    levels = []
    step = frames_per_window * channels
    for start in range(0, len(samples) - step + 1, step):
        window = samples[start:start + step]
        mean_square = sum(v * v for v in window) / len(window)
        levels.append(10.0 * math.log10(mean_square) if mean_square > 0.0 else -math.inf)
    return levels


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    rate, channels, linux = read_float_wav(argv[1])
    windows_rate, windows_channels, windows = read_float_wav(argv[2])
    if (rate, channels) != (windows_rate, windows_channels) or len(linux) != len(windows):
        print("renders differ in shape: %d Hz x %d, %d values (Linux) against %d Hz x %d, %d values (Windows)"
              % (rate, channels, len(linux), windows_rate, windows_channels, len(windows)))
        return 1

    onsets = [next((i for i, v in enumerate(x) if v != 0.0), None) for x in (linux, windows)]
    if onsets[0] is None:
        print("the Linux render is silent")
        return 1
    if onsets[0] != onsets[1]:
        print("the renders start sounding at different samples: %s (Linux) and %s (Windows)"
              % (onsets[0] // channels, None if onsets[1] is None else onsets[1] // channels))
        return 1
    start = onsets[0] - onsets[0] % channels
    head = slice(start, start + int(HEAD_SECONDS * rate) * channels)
    worst = max(abs(a - b) for a, b in zip(linux[head], windows[head]))
    peak = max(abs(a) for a in linux[head])

    frames = int(WINDOW_SECONDS * rate)
    linux_levels = envelope_db(linux, channels, frames)
    windows_levels = envelope_db(windows, channels, frames)
    compared = [(a, b) for a, b in zip(linux_levels, windows_levels) if a > QUIET_DB]
    if not compared:
        print("the Linux render is silent")
        return 1
    envelope = max(abs(a - b) if math.isfinite(b) else math.inf for a, b in compared)

    print("sound from %.3f s; its first %.1f s: largest sample difference %.3g (peak %.3f, tolerance %g); "
          "level envelope over %d windows: largest difference %.4f dB (tolerance %g dB)"
          % (start / channels / rate, HEAD_SECONDS, worst, peak, SAMPLE_TOLERANCE, len(compared), envelope,
             ENVELOPE_TOLERANCE_DB))
    return 0 if worst <= SAMPLE_TOLERANCE and envelope <= ENVELOPE_TOLERANCE_DB else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))

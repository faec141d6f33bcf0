#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Makes the benchmark's workloads with sox and flac.

    make_workloads.py OUT_DIR [--seconds N] [--only NAME,NAME...] [--list]

Every workload is music-like synthetic audio: several tones with vibrato
(each tone frequency-modulated by a slow sine) under tremolo, mixed with
different weights into each channel, plus independent noise per channel, so
that residuals are several bits wide and the stereo modes get used. Files
already in OUT_DIR are kept (a workload is made only when its file is
missing); the name carries the length, so short and long sets live side by
side. Writes OUT_DIR/<name>-<seconds>s.flac and prints one path per line.
"""
import argparse
import os
import shutil
import subprocess
import sys

# name, sample rate, bits, channels, flac options
WORKLOADS = [
    ("44k16s-l5", 44100, 16, 2, ["-5"]),
    ("44k16s-l8", 44100, 16, 2, ["-8"]),
    ("96k24s-l8", 96000, 24, 2, ["-8"]),
    ("192k24s-l8", 192000, 24, 2, ["-8"]),
    ("48k16-6ch-l5", 48000, 16, 6, ["-5"]),
    ("44k8s-l5", 44100, 8, 2, ["-5"]),
    ("44k16m-l5", 44100, 16, 1, ["-5"]),
    ("44k16s-b16384", 44100, 16, 2, ["-5", "--lax", "-b", "16384"]),
    ("44k16s-b65535", 44100, 16, 2, ["-5", "--lax", "-b", "65535"]),
    ("44k16s-b192", 44100, 16, 2, ["-5", "-b", "192"]),
    ("44k16s-lpc32", 44100, 16, 2, ["-8", "--lax", "-l", "32"]),
    ("44k16s-l0", 44100, 16, 2, ["-0"]),
]

# Tones: (vibrato rate Hz, carrier Hz). Chords a musician would not frown at.
TONES = [(5.1, 196.0), (5.7, 246.9), (6.3, 293.7), (4.4, 392.0), (4.9, 587.3)]


# Level of each channel's own noise against the full-scale tones: sets how
# wide the residuals are (about 55% of the PCM size at 16 bits, as music).
NOISE = 0.03


def weights(channel, channels):
    """Mix weights of the tones in one output channel: neighbours alike."""
    out = []
    for t in range(len(TONES)):
        # Each tone leans to one side of the channel ring, like panned instruments.
        pos = (t + 0.5) / len(TONES) * channels
        d = abs(channel + 0.5 - pos)
        d = min(d, channels - d)
        out.append(0.35 / (1.0 + d))
    return out


def sox_command(rate, bits, channels, seconds):
    tones = len(TONES)
    synth = ["sox", "-R", "-V1", "-n", "-r", str(rate), "-c", str(tones), "-p", "synth", str(seconds)]
    for vib, _ in TONES:
        synth += ["sine", str(vib)]
    synth += ["synth", str(seconds)]
    for _, freq in TONES:
        synth += ["sine", "fmod", str(freq)]
    # A faster tremolo and a slow swell over everything.
    synth += ["tremolo", "3.3", "35", "tremolo", "0.21", "50"]
    noise = ["sox", "-R", "-V1", "-n", "-r", str(rate), "-c", str(channels), "-p", "synth", str(seconds)]
    noise += ["pinknoise"] * channels
    mixes = []
    for c in range(channels):
        terms = [f"{t + 1}v{w:.3f}" for t, w in enumerate(weights(c, channels))]
        terms.append(f"{tones + c + 1}v{NOISE:.3f}")
        mixes.append(",".join(terms))
    return ["sox", "-R", "-V1", "-M", "|" + " ".join(synth), "|" + " ".join(noise),
            "-t", "raw", "-e", "signed-integer", "-b", str(bits), "-L", "-",
            "remix", *mixes, "gain", "-n", "-1"]


def make(out_dir, workload, seconds):
    name, rate, bits, channels, options = workload
    path = os.path.join(out_dir, f"{name}-{seconds}s.flac")
    if os.path.exists(path):
        return path
    part = path + ".part"
    encoder = ["flac", "--silent", "--force", "--no-padding", "--no-seektable", "--force-raw-format",
               "--endian=little", "--sign=signed", f"--channels={channels}", f"--bps={bits}",
               f"--sample-rate={rate}", *options, "-o", part, "-"]
    sox = subprocess.Popen(sox_command(rate, bits, channels, seconds), stdout=subprocess.PIPE)
    flac = subprocess.run(encoder, stdin=sox.stdout)
    sox.stdout.close()
    if sox.wait() != 0 or flac.returncode != 0:
        if os.path.exists(part):
            os.remove(part)
        raise SystemExit(f"make_workloads: making {name} failed")
    os.replace(part, path)  # only whole files ever carry the final name
    return path


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("out_dir")
    ap.add_argument("--seconds", type=int, default=60)
    ap.add_argument("--only", default="", help="comma-separated workload names")
    ap.add_argument("--list", action="store_true", help="print the workload names and stop")
    args = ap.parse_args()
    if args.list:
        for workload in WORKLOADS:
            print(workload[0])
        return 0
    for tool in ("sox", "flac"):
        if shutil.which(tool) is None:
            print(f"make_workloads: {tool} not found", file=sys.stderr)
            return 77
    only = set(filter(None, args.only.split(",")))
    unknown = only - {w[0] for w in WORKLOADS}
    if unknown:
        print(f"make_workloads: unknown workload(s): {', '.join(sorted(unknown))}", file=sys.stderr)
        return 2
    os.makedirs(args.out_dir, exist_ok=True)
    for workload in WORKLOADS:
        if not only or workload[0] in only:
            print(make(args.out_dir, workload, args.seconds))
    return 0


if __name__ == "__main__":
    sys.exit(main())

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
import random
import shutil
import struct
import subprocess
import sys

# name, sample rate, bits, channels, flac options[, character]: music (the
# default), speech (bursts of voiced tones and breath, silent gaps), quiet
# (the music some 80 dB down: a few bits of residual) or noise (full-scale
# white noise, uniform random bytes from a fixed seed, which flac can only
# store verbatim)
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
    # The thin shapes: few bits per sample, or much per-frame work for few
    # samples, each in more than one character of sound.
    ("44k8s-l8", 44100, 8, 2, ["-8"]),
    ("22k8m-speech-l5", 22050, 8, 1, ["-5"], "speech"),
    ("22k16m-speech-l5", 22050, 16, 1, ["-5"], "speech"),
    ("16k16m-speech-l8", 16000, 16, 1, ["-8"], "speech"),
    ("44k16s-quiet-l5", 44100, 16, 2, ["-5"], "quiet"),
    ("48k24s-quiet-l8", 48000, 24, 2, ["-8"], "quiet"),
    ("44k16s-noise-l5", 44100, 16, 2, ["-5"], "noise"),
    ("96k24s-noise-l8", 96000, 24, 2, ["-8"], "noise"),
    ("44k12s-l5", 44100, 12, 2, ["-5"]),
    ("48k20s-l8", 48000, 20, 2, ["-8"]),
    ("44k16s-b576", 44100, 16, 2, ["-5", "-b", "576"]),
    ("44k16m-speech-b192", 44100, 16, 1, ["-5", "-b", "192"], "speech"),
    ("44k16s-b1001", 44100, 16, 2, ["-5", "-b", "1001"]),
    ("96k24s-lpc32", 96000, 24, 2, ["-8", "--lax", "-l", "32"]),
    ("48k24m-lpc16", 48000, 24, 1, ["-8", "--lax", "-l", "16"]),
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


def sox_command(rate, bits, channels, seconds, character="music"):
    raw = ["-t", "raw", "-e", "signed-integer", "-b", str(bits), "-L", "-"]
    if character == "speech":
        # A voice: a pitch that wanders (a low sawtooth, bent by a slow sine)
        # through two formant bands, syllables of about 5 Hz, phrases that
        # stop for a breath, and a little room noise.
        voice = ["sox", "-R", "-V1", "-n", "-r", str(rate), "-c", "1", "-p", "synth", str(seconds),
                 "sawtooth", "110-160", "synth", str(seconds), "sine", "fmod", "0.7",
                 "sinc", "-4000", "equalizer", "700", "2q", "10", "equalizer", "1800", "3q", "6",
                 "tremolo", "4.7", "90", "tremolo", "0.31", "100"]
        room = ["sox", "-R", "-V1", "-n", "-r", str(rate), "-c", "1", "-p", "synth", str(seconds), "brownnoise"]
        mixes = [f"1v0.9,2v0.004" for _ in range(channels)]
        return ["sox", "-R", "-V1", "-M", "|" + " ".join(voice), "|" + " ".join(room), *raw,
                "remix", *mixes, "gain", "-n", "-3"]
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
    level = ["gain", "-n", "-80"] if character == "quiet" else ["gain", "-n", "-1"]
    # The quiet cut keeps sox's dither off: a near-silence is a few bits of
    # the signal itself, not added noise.
    dither = ["-D"] if character == "quiet" else []
    return ["sox", "-R", "-V1", *dither, "-M", "|" + " ".join(synth), "|" + " ".join(noise), *raw,
            "remix", *mixes, *level]


def extensible_wav(rate, channels, container, valid, data):
    """A WAVE_FORMAT_EXTENSIBLE file of PCM samples `valid` bits deep in
    `container`-bit words: how flac is given 12- and 20-bit input, which its
    raw reader does not take."""
    pcm_guid = bytes.fromhex("0100000000001000800000aa00389b71")
    block = channels * container // 8
    fmt = struct.pack("<HHIIHHHHI16s", 0xFFFE, channels, rate, rate * block, block, container, 22, valid,
                      0, pcm_guid)
    return (b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(data)) + b"WAVE" + b"fmt " +
            struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data)


def make(out_dir, workload, seconds):
    name, rate, bits, channels, options = workload[:5]
    character = workload[5] if len(workload) > 5 else "music"
    path = os.path.join(out_dir, f"{name}-{seconds}s.flac")
    if os.path.exists(path):
        return path
    part = path + ".part"
    common = ["flac", "--silent", "--force", "--no-padding", "--no-seektable", *options, "-o", part]
    if character == "noise":
        data = random.Random(f"{name}-{seconds}").randbytes(rate * seconds * channels * bits // 8)
        flac = subprocess.run([*common[:-2], "--force-raw-format", "--endian=little", "--sign=signed",
                               f"--channels={channels}", f"--bps={bits}", f"--sample-rate={rate}", "-o", part, "-"],
                              input=data)
        ok = flac.returncode == 0
    elif bits in (8, 16, 24, 32):
        encoder = [*common[:-2], "--force-raw-format", "--endian=little", "--sign=signed",
                   f"--channels={channels}", f"--bps={bits}", f"--sample-rate={rate}", "-o", part, "-"]
        sox = subprocess.Popen(sox_command(rate, bits, channels, seconds, character), stdout=subprocess.PIPE)
        flac = subprocess.run(encoder, stdin=sox.stdout)
        sox.stdout.close()
        ok = sox.wait() == 0 and flac.returncode == 0
    else:
        # The next container size from sox, its low bits cleared (the bytes
        # are little-endian, and the cut is below 8 bits), in a WAV that says
        # how many bits are valid.
        container = 16 if bits <= 16 else 24
        sox = subprocess.run(sox_command(rate, container, channels, seconds, character), stdout=subprocess.PIPE)
        data = bytearray(sox.stdout)
        size, mask = container // 8, (0xFF << (container - bits)) & 0xFF
        data[0::size] = bytes(b & mask for b in data[0::size])
        flac = subprocess.run([*common, "-"], input=extensible_wav(rate, channels, container, bits, bytes(data)))
        ok = sox.returncode == 0 and flac.returncode == 0
    if not ok:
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

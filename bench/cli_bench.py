#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""End-to-end benchmark of the flacdec command beside flac and ffmpeg.

    cli_bench.py BUILD_DIR [--cores 0-3] [--seconds 60,300] [--runs 7]
                 [--rounds 1] [--tmpfs DIR] [--disk DIR] [--only NAME,...]
                 [--no-many]

Every command runs pinned to the same cores (taskset) under hyperfine;
wall times are medians, CPU times (user + system) means. --rounds N splits
each workload's runs into N hyperfine calls over all the commands, each
starting from another one, for machines whose speed drifts. For each workload
(made by make_workloads.py) and each target folder (tmpfs and disk) it
prints, beside the times:

  j1/flac     wall and CPU of `flac -d` over `flacdec -j 1` (goal >= 1.6)
  t1/flac-t   the same for `flac -t` over `flacdec -t -j 1` (goal >= 1.6)
  def/flac    wall of `flac -d` over `flacdec` with default options (>= 2.5)
  def/ffmpeg  wall of `ffmpeg -i f.flac f.wav` over default `flacdec` (>= 2)
  def/floor   default `flacdec` wall over the MD5 floor (<= 1.5): the time
              the command's MD5 (libcrypto) takes over the same PCM
              (bench/md5_floor, its CPU time, which a busy machine does not
              stretch)
  cpu def/j1  CPU of default `flacdec` over `flacdec -j 1` (<= 1.3)

then 20 files of 30 s decoded and tested at once (flacdec's default against
flac, goal >= 3), and the peak resident size of -j 1 and -j 8 on the longest
workloads (goals 16 MB and 80 MB).
"""
import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_WORKLOADS = ["44k16s-l5", "44k16s-l8", "96k24s-l8", "192k24s-l8", "48k16-6ch-l5", "44k8s-l5",
                     "44k16m-l5", "44k16s-b192"]


def hyperfine(commands, cores, runs, workdir, rounds=1):
    """{name: (median wall, mean cpu)} for [(name, argv)].

    hyperfine times each command's runs one after the other, so a machine
    whose speed drifts (a virtual one beside busy neighbours) would favour
    whichever command ran in a fast spell. The runs are split into rounds,
    each round a hyperfine call over every command, in turn from a different
    first command: the drift falls on all of them alike."""
    walls = {name: [] for name, _ in commands}
    cpus = {name: [] for name, _ in commands}
    per_round = max(1, -(-runs // rounds))
    for r in range(rounds):
        order = commands[r % len(commands):] + commands[:r % len(commands)]
        out = tempfile.NamedTemporaryFile(suffix=".json", delete=False)
        out.close()
        argv = ["hyperfine", "-N", "--warmup", "1", "--runs", str(per_round), "--export-json", out.name,
                "--style", "none"]
        for _, cmd in order:
            argv.append(" ".join(["taskset", "-c", cores] + cmd))
        subprocess.run(argv, cwd=workdir, check=True, stdout=subprocess.DEVNULL)
        with open(out.name) as f:
            results = json.load(f)["results"]
        os.unlink(out.name)
        for (name, _), res in zip(order, results):
            walls[name] += res["times"]
            cpus[name].append(res["user"] + res["system"])
    return {name: (statistics.median(walls[name]), statistics.fmean(cpus[name])) for name, _ in commands}


def peak_kb(argv):
    r = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    return int(r.stderr.strip().splitlines()[-1])


def md5_floor(tool, flacdec, flac, scratch):
    wav = os.path.join(scratch, "floor.wav")
    subprocess.run([flacdec, "-q", "-f", "-o", wav, flac], check=True)
    cpu, wall, _ = subprocess.run([tool, wav, "5"], check=True, capture_output=True, text=True).stdout.split()
    os.unlink(wav)
    return float(cpu)


def ratio(a, b):
    return a / b if b > 0 else float("nan")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("build")
    ap.add_argument("--cores", default="0-3")
    ap.add_argument("--seconds", default="60,300")
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--tmpfs", default="/dev/shm/flacdec-cli-bench")
    ap.add_argument("--disk", default="/var/tmp/flacdec-cli-bench")
    ap.add_argument("--only", default="")
    ap.add_argument("--no-many", action="store_true")
    args = ap.parse_args()
    flacdec = os.path.abspath(os.path.join(args.build, "cli", "flacdec"))
    floor_tool = os.path.abspath(os.path.join(args.build, "bench", "md5_floor"))
    for tool in ("hyperfine", "taskset", "flac", "ffmpeg", "sox"):
        if shutil.which(tool) is None:
            print(f"cli_bench: {tool} not found", file=sys.stderr)
            return 77
    for path in (flacdec, floor_tool):
        if not os.path.exists(path):
            print(f"cli_bench: {path} not built", file=sys.stderr)
            return 77
    names = [n for n in args.only.split(",") if n] or DEFAULT_WORKLOADS
    seconds = [int(s) for s in args.seconds.split(",")]
    inputs = os.path.join(args.tmpfs, "inputs")
    os.makedirs(inputs, exist_ok=True)
    files = []
    for s in seconds:
        made = subprocess.run([sys.executable, os.path.join(HERE, "make_workloads.py"), inputs, "--seconds", str(s),
                               "--only", ",".join(names)], check=True, capture_output=True, text=True).stdout
        files += made.split()
    print(f"cores {args.cores}, {args.runs} runs each; load before: {open('/proc/loadavg').read().split()[:3]}")
    print(f"{'workload':<22} {'to':<5} {'floor':>6} {'j1':>6} {'def':>6} {'flac':>6} {'ffmpeg':>6} "
          f"{'j1/flac':>11} {'t1/flac-t':>11} {'def/flac':>8} {'def/ffm':>7} {'def/flr':>7} {'cpu d/j1':>8}")
    for target in (args.tmpfs, args.disk):
        kind = "tmpfs" if target == args.tmpfs else "disk"
        out_dir = os.path.join(target, "out")
        os.makedirs(out_dir, exist_ok=True)
        for flac_file in files:
            name = os.path.basename(flac_file)[:-5]
            floor = md5_floor(floor_tool, flacdec, flac_file, out_dir)
            o = os.path.join(out_dir, "o.wav")
            t = hyperfine([
                ("j1", [flacdec, "-q", "-f", "-j", "1", "-o", o, flac_file]),
                ("def", [flacdec, "-q", "-f", "-o", o, flac_file]),
                ("flac", ["flac", "-s", "-d", "-f", "-o", o, flac_file]),
                ("ffmpeg", ["ffmpeg", "-v", "error", "-y", "-i", flac_file, o]),
                ("t1", [flacdec, "-q", "-t", "-j", "1", flac_file]),
                ("flac-t", ["flac", "-s", "-t", flac_file]),
            ], args.cores, args.runs, out_dir, args.rounds)
            os.unlink(o)
            w = {k: v[0] for k, v in t.items()}
            c = {k: v[1] for k, v in t.items()}
            print(f"{name:<22} {kind:<5} {floor * 1e3:6.1f} {w['j1'] * 1e3:6.1f} {w['def'] * 1e3:6.1f} "
                  f"{w['flac'] * 1e3:6.1f} {w['ffmpeg'] * 1e3:6.1f} "
                  f"{ratio(w['flac'], w['j1']):5.2f}/{ratio(c['flac'], c['j1']):<5.2f} "
                  f"{ratio(w['flac-t'], w['t1']):5.2f}/{ratio(c['flac-t'], c['t1']):<5.2f} "
                  f"{ratio(w['flac'], w['def']):8.2f} {ratio(w['ffmpeg'], w['def']):7.2f} "
                  f"{ratio(w['def'], floor):7.2f} {ratio(c['def'], c['j1']):8.2f}", flush=True)
    if not args.no_many:
        many = os.path.join(args.tmpfs, "many")
        os.makedirs(many, exist_ok=True)
        base = subprocess.run([sys.executable, os.path.join(HERE, "make_workloads.py"), inputs, "--seconds", "30",
                               "--only", "44k16s-l5"], check=True, capture_output=True, text=True).stdout.split()[0]
        copies = []
        for i in range(20):
            p = os.path.join(many, f"f{i:02d}.flac")
            if not os.path.exists(p):
                shutil.copyfile(base, p)
            copies.append(p)
        out_dir = os.path.join(args.tmpfs, "many-out")
        os.makedirs(out_dir, exist_ok=True)
        t = hyperfine([
            ("dec", [flacdec, "-q", "-f", "--output-dir", out_dir] + copies),
            ("flac", ["flac", "-s", "-d", "-f", f"--output-prefix={out_dir}/"] + copies),
            ("test", [flacdec, "-q", "-t"] + copies),
            ("flac-t", ["flac", "-s", "-t"] + copies),
        ], args.cores, max(3, args.runs // 2), out_dir)
        print(f"20 files of 30 s: decode {t['dec'][0]:.3f} s vs flac {t['flac'][0]:.3f} s "
              f"(x{ratio(t['flac'][0], t['dec'][0]):.2f}); test {t['test'][0]:.3f} s vs flac -t "
              f"{t['flac-t'][0]:.3f} s (x{ratio(t['flac-t'][0], t['test'][0]):.2f})")
    longest = [f for f in files if f.endswith(f"-{max(seconds)}s.flac")]
    peaks = {}
    for f in longest:
        for j in ("1", "8"):
            for mode in (["-t"], ["-f", "-o", os.path.join(args.tmpfs, "out", "m.wav")]):
                k = peak_kb([flacdec, "-q", "-j", j] + mode + [f])
                peaks[j] = max(peaks.get(j, 0), k)
    if peaks:
        print(f"peak resident size over the {max(seconds)} s workloads: -j 1 {peaks['1'] / 1024:.1f} MB, "
              f"-j 8 {peaks['8'] / 1024:.1f} MB")
    print(f"load after: {open('/proc/loadavg').read().split()[:3]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

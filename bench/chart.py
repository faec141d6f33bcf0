#!/usr/bin/env python3
# SPDX-License-Identifier: BSD-3-Clause
"""Draws the benchmark's JSON as an SVG bar chart (standard library only).

    chart.py RESULTS.json OUT.svg [SUMMARY.md]

One panel per host pattern; per workload, one bar per peer: the peer's time
over flacdec's (min of the runs), so that higher is better for flacdec. Lines
mark parity (1.0) and the 1.5 goal. SUMMARY.md, when named, gets the same
ratios as one compact table (both patterns per cell), as the README shows.
"""
import json
import re
import sys
from xml.sax.saxutils import escape

def short(name):
    """A workload's name without the length its file name carries."""
    return re.sub(r"-\d+s$", "", name)


COLOURS = ["#4e79a7", "#f28e2b", "#59a14f", "#e15759", "#76b7b2", "#edc948"]
PATTERNS = {"frame": "one frame per call", "window": "windows advanced by consumed"}


def ratios(doc):
    """{pattern: {workload: {peer: ratio}}} from the results' minima."""
    out = {}
    for w in doc["workloads"]:
        mins = {}
        for r in w.get("results", []):
            if r.get("status") == "ok" and "min" in r:
                mins[(r["pattern"], r["backend"])] = r["min"]
        for (pattern, backend), t in mins.items():
            ours = mins.get((pattern, "flacdec"))
            if backend != "flacdec" and ours:
                out.setdefault(pattern, {}).setdefault(w["name"], {})[backend] = t / ours
    return out


def summary(doc, data):
    peers = [b for b in doc["backends"] if b != "flacdec"]
    patterns = [p for p in ("frame", "window") if p in data]
    mins = {}
    for w in doc["workloads"]:
        for r in w.get("results", []):
            if r["backend"] == "flacdec" and "min" in r:
                mins[(w["name"], r["pattern"])] = r["min"]
    cell = lambda vals: " / ".join("-" if v is None else f"{v:.2f}" for v in vals)  # noqa: E731
    lines = ["| workload | flacdec ns | " + " | ".join(peers) + " | fastest peer |",
             "|---|---:|" + "---:|" * len(peers) + "---:|"]
    for w in doc["workloads"]:
        name = w["name"]
        row = [short(name), cell(mins.get((name, p)) for p in patterns)]
        for peer in peers:
            row.append(cell(data.get(p, {}).get(name, {}).get(peer) for p in patterns))
        row.append(cell(min(data.get(p, {}).get(name, {}).values(), default=None) for p in patterns))
        lines.append("| " + " | ".join(row) + " |")
    return "\n".join(lines) + "\n"


def main():
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    with open(sys.argv[1]) as f:
        doc = json.load(f)
    data = ratios(doc)
    peers = [b for b in doc["backends"] if b != "flacdec"]
    workloads = [w["name"] for w in doc["workloads"]]
    patterns = [p for p in ("frame", "window") if p in data] or ["frame"]
    top = max([1.6] + [v for p in data.values() for w in p.values() for v in w.values()])
    top = (int(top * 4) + 1) / 4.0  # a round ceiling, in quarters

    group = max(18 * max(len(peers), 1) + 14, 40)
    left, right, panel_h, gap, head = 56, 16, 230, 120, 64
    width = max(left + right + group * max(len(workloads), 1), 640)
    height = head + len(patterns) * (panel_h + gap)
    s = []
    add = s.append
    add(f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
        f'font-family="sans-serif" font-size="11">')
    add(f'<rect width="{width}" height="{height}" fill="white"/>')
    title = "Peer decode time over flacdec's (higher: flacdec faster), min of %d runs" % doc.get("repeat", 0)
    add(f'<text x="{left}" y="18" font-size="14" font-weight="bold">{escape(title)}</text>')
    note = "%s, %s, CPU %s; %s; load %s" % (doc.get("date", ""), doc.get("arch", ""), doc.get("cpus_allowed", ""),
                                           doc.get("cpu", ""), doc.get("load_before", ""))
    if doc.get("label"):
        note = doc["label"] + "; " + note
    add(f'<text x="{left}" y="34" fill="#555">{escape(note)}</text>')
    for i, peer in enumerate(peers):
        x = left + i * 110
        add(f'<rect x="{x}" y="44" width="10" height="10" fill="{COLOURS[i % len(COLOURS)]}"/>')
        add(f'<text x="{x + 14}" y="53">{escape(peer)}</text>')

    for pi, pattern in enumerate(patterns):
        y0 = head + pi * (panel_h + gap) + 16
        y_of = lambda v: y0 + panel_h - v / top * panel_h  # noqa: E731
        add(f'<text x="{left}" y="{y0 - 4}" font-weight="bold">{escape(PATTERNS.get(pattern, pattern))}</text>')
        tick = 0.0
        while tick <= top + 1e-9:
            y = y_of(tick)
            add(f'<line x1="{left}" x2="{width - right}" y1="{y:.1f}" y2="{y:.1f}" stroke="#eee"/>')
            add(f'<text x="{left - 6}" y="{y + 4:.1f}" text-anchor="end">{tick:.2f}</text>')
            tick += 0.25
        for level, colour, dash in ((1.0, "#333", ""), (1.5, "#c00", ' stroke-dasharray="6,4"')):
            y = y_of(level)
            add(f'<line x1="{left}" x2="{width - right}" y1="{y:.1f}" y2="{y:.1f}" stroke="{colour}"{dash}/>')
        for wi, name in enumerate(workloads):
            gx = left + wi * group + 7
            for i, peer in enumerate(peers):
                v = data.get(pattern, {}).get(name, {}).get(peer)
                if v is None:
                    continue
                x = gx + i * 18
                y = y_of(v)
                add(f'<rect x="{x}" y="{y:.1f}" width="16" height="{y0 + panel_h - y:.1f}" '
                    f'fill="{COLOURS[i % len(COLOURS)]}"><title>{escape(peer)} {v:.2f}</title></rect>')
            tx, ty = gx + group / 2 - 7, y0 + panel_h + 8
            add(f'<text x="{tx:.1f}" y="{ty}" text-anchor="end" '
                f'transform="rotate(-40 {tx:.1f} {ty})">{escape(short(name))}</text>')
        add(f'<line x1="{left}" x2="{left}" y1="{y0}" y2="{y0 + panel_h}" stroke="#333"/>')
    add("</svg>")
    with open(sys.argv[2], "w") as f:
        f.write("\n".join(s) + "\n")
    if len(sys.argv) == 4:
        with open(sys.argv[3], "w") as f:
            f.write(summary(doc, data))
    return 0


if __name__ == "__main__":
    sys.exit(main())

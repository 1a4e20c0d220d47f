#!/usr/bin/env python3
"""Draws the benchmark's picture from what bench/run.sh printed.

    ONLY="sweep busy" bench/run.sh | tee bench/out.txt
    bench/plot.py bench/out.txt docs/benchmarks.svg

Two parts, each from one table of the output: time against CPUs for kvond,
each peer, cat and the two floors, a panel for each place and string of the
"CPUs" table; and the busy rows, a panel for each count of busy CPUs with a
group of bars for each string. Times are drawn on a log scale, since the
strings' times lie a hundredfold apart. The SVG is written by hand, so that
it needs nothing but Python, and the same output always gives the same
bytes.
"""

import math
import sys

PANEL_W, PANEL_H = 300, 220
MARGIN_L, MARGIN_T, MARGIN_B, GAP = 56, 34, 40, 24
FONT = 'font-family="DejaVu Sans, Arial, sans-serif"'

# The series of the CPUs table, drawn in this order, the last on top.
SERIES = [
    ("mapped", "#bbbbbb", "2 3", 1.5),
    ("floor", "#777777", "2 3", 1.5),
    ("cat", "#777777", "6 3", 1.5),
    ("ugrep", "#9467bd", "", 1.5),
    ("grep", "#2ca02c", "", 1.5),
    ("rg", "#ff7f0e", "", 1.5),
    ("kvond", "#1f4e9c", "", 3.0),
]
BARS = [
    ("all CPUs", "#1f4e9c"),
    ("idle ones", "#6baed6"),
    ("one", "#ff7f0e"),
    ("floor", "#777777"),
]


def tables(lines):
    """The tables drawn: the '==' line above each, its header's columns
    (the first line that begins with the first column's name) and its rows,
    each a list of fields, up to the next blank line."""
    found = []
    title = None
    i = 0
    while i < len(lines):
        line = lines[i]
        if line.startswith("== "):
            title = line[3:].strip()
        elif title and line.split()[:1] in (["where"], ["busy"]):
            header = split_header(line)
            rows = []
            i += 1
            while i < len(lines) and lines[i].strip():
                rows.append(lines[i].split())
                i += 1
            found.append((title, header, rows))
            title = None
            continue
        i += 1
    return found


def split_header(line):
    # Header cells are single words but for the busy table's two.
    for two in ("all CPUs", "idle ones"):
        line = line.replace(two, two.replace(" ", "_"))
    return [cell.replace("_", " ") for cell in line.split()]


def number(text):
    try:
        return float(text)
    except ValueError:
        return None


def log_scale(values, top, bottom):
    values = [v for v in values if v and v > 0]
    lo = 10 ** math.floor(math.log10(min(values)))
    hi = 10 ** math.ceil(math.log10(max(values)))
    if hi / lo < 100:
        hi = lo * 100

    def y(v):
        return bottom - (math.log10(v) - math.log10(lo)) / (math.log10(hi) - math.log10(lo)) * (
            bottom - top
        )

    ticks = []
    decade = lo
    while decade <= hi * 1.0001:
        for m in (1, 2, 5):
            if decade * m <= hi * 1.0001:
                ticks.append(decade * m)
        decade *= 10
    return y, ticks


def label(v):
    return f"{v:g}"


def axes(out, x0, y0, y, ticks, title):
    out.append(f'<text x="{x0 + PANEL_W / 2:.1f}" y="{y0 - 12}" text-anchor="middle" '
               f'font-size="13" {FONT}>{title}</text>')
    out.append(f'<rect x="{x0}" y="{y0}" width="{PANEL_W}" height="{PANEL_H}" '
               'fill="none" stroke="#444444"/>')
    for t in ticks:
        ty = y(t)
        out.append(f'<line x1="{x0}" y1="{ty:.1f}" x2="{x0 + PANEL_W}" y2="{ty:.1f}" '
                   'stroke="#e4e4e4"/>')
        out.append(f'<text x="{x0 - 5}" y="{ty + 4:.1f}" text-anchor="end" font-size="10" '
                   f'{FONT}>{label(t)}</text>')


def sweep(out, header, rows, top):
    col = {name: i for i, name in enumerate(header)}
    places = list(dict.fromkeys(r[col["where"]] for r in rows))
    strings = list(dict.fromkeys(r[col["string"]] for r in rows))
    cpus = sorted({int(r[col["cpus"]]) for r in rows})
    series = [s for s in SERIES if s[0] in col]
    for pi, place in enumerate(places):
        for si, string in enumerate(strings):
            x0 = MARGIN_L + si * (PANEL_W + MARGIN_L + GAP)
            y0 = top + pi * (PANEL_H + MARGIN_T + MARGIN_B)
            mine = [r for r in rows if r[col["where"]] == place and r[col["string"]] == string]
            values = [number(r[col[s[0]]]) for r in mine for s in series]
            if not any(values):
                continue
            y, ticks = log_scale(values, y0, y0 + PANEL_H)
            axes(out, x0, y0, y, ticks, f'{place}: "{string}", ms')

            def x(n):
                return x0 + 16 + cpus.index(n) * (PANEL_W - 32) / max(1, len(cpus) - 1)

            for n in cpus:
                out.append(f'<text x="{x(n):.1f}" y="{y0 + PANEL_H + 14}" text-anchor="middle" '
                           f'font-size="10" {FONT}>{n}</text>')
            out.append(f'<text x="{x0 + PANEL_W / 2:.1f}" y="{y0 + PANEL_H + 28}" '
                       f'text-anchor="middle" font-size="10" {FONT}>CPUs</text>')
            for name, colour, dash, width in series:
                points = [(x(int(r[col["cpus"]])), number(r[col[name]])) for r in mine]
                points = [(px, y(v)) for px, v in points if v and v > 0]
                if not points:
                    continue
                path = " ".join(f"{px:.1f},{py:.1f}" for px, py in points)
                extra = f' stroke-dasharray="{dash}"' if dash else ""
                out.append(f'<polyline points="{path}" fill="none" stroke="{colour}" '
                           f'stroke-width="{width}"{extra}/>')
    return top + len(places) * (PANEL_H + MARGIN_T + MARGIN_B), len(strings), series


def busy(out, header, rows, top):
    col = {name: i for i, name in enumerate(header)}
    counts = list(dict.fromkeys(r[col["busy"]] for r in rows))
    bars = [b for b in BARS if b[0] in col]
    for ci, count in enumerate(counts):
        x0 = MARGIN_L + ci * (PANEL_W + MARGIN_L + GAP)
        y0 = top
        mine = [r for r in rows if r[col["busy"]] == count]
        values = [number(r[col[b[0]]]) for r in mine for b in bars]
        y, ticks = log_scale(values, y0, y0 + PANEL_H)
        axes(out, x0, y0, y, ticks, f"{count} CPUs busy with other work, ms")
        group = PANEL_W / len(mine)
        width = (group - 10) / len(bars)
        for ri, r in enumerate(mine):
            gx = x0 + ri * group + 5
            for bi, (name, colour) in enumerate(bars):
                v = number(r[col[name]])
                if not v or v <= 0:
                    continue
                by = y(v)
                out.append(f'<rect x="{gx + bi * width:.1f}" y="{by:.1f}" width="{width - 1:.1f}" '
                           f'height="{y0 + PANEL_H - by:.1f}" fill="{colour}"/>')
            out.append(f'<text x="{gx + (group - 10) / 2:.1f}" y="{y0 + PANEL_H + 14}" '
                       f'text-anchor="middle" font-size="10" {FONT}>{r[col["string"]]}</text>')
    return top + PANEL_H + MARGIN_T + MARGIN_B, len(counts), bars


def legend(out, x, y, entries, kind):
    for name, colour, *rest in entries:
        if kind == "line":
            dash, width = rest
            extra = f' stroke-dasharray="{dash}"' if dash else ""
            out.append(f'<line x1="{x}" y1="{y - 4}" x2="{x + 24}" y2="{y - 4}" stroke="{colour}" '
                       f'stroke-width="{width}"{extra}/>')
        else:
            out.append(f'<rect x="{x + 6}" y="{y - 10}" width="12" height="10" fill="{colour}"/>')
        out.append(f'<text x="{x + 30}" y="{y}" font-size="11" {FONT}>{name}</text>')
        x += 40 + 7 * len(name)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: bench/plot.py RUN_OUTPUT SVG")
    with open(sys.argv[1], encoding="utf-8", errors="replace") as f:
        found = tables(f.read().splitlines())
    cpus_table = next((t for t in found if t[0].startswith("CPUs:")), None)
    busy_table = next((t for t in found if "busy with other work" in t[0]), None)
    if not cpus_table and not busy_table:
        sys.exit(f"{sys.argv[1]}: neither the CPUs table nor the busy one is there")
    out = []
    y = 20
    columns = 1
    if cpus_table:
        out.append(f'<text x="{MARGIN_L}" y="{y + 6}" font-size="15" font-weight="bold" {FONT}>'
                   "Time against the CPUs kvond may use: 1 GiB of code, cached</text>")
        legend_y = y + 28
        y, n, series = sweep(out, cpus_table[1], cpus_table[2], y + 44 + MARGIN_T)
        legend(out, MARGIN_L, legend_y, list(reversed(series)), "line")
        columns = max(columns, n)
    if busy_table:
        out.append(f'<text x="{MARGIN_L}" y="{y + 6}" font-size="15" font-weight="bold" {FONT}>'
                   "kvond while other work keeps some of its CPUs busy</text>")
        legend_y = y + 28
        y, n, bars = busy(out, busy_table[1], busy_table[2], y + 44 + MARGIN_T)
        legend(out, MARGIN_L, legend_y, bars, "bar")
        columns = max(columns, n)
    width = MARGIN_L + columns * (PANEL_W + MARGIN_L + GAP)
    height = y
    with open(sys.argv[2], "w", encoding="utf-8", newline="\n") as f:
        f.write(f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
                f'viewBox="0 0 {width} {height}">\n')
        f.write(f'<rect width="{width}" height="{height}" fill="white"/>\n')
        for line in out:
            f.write(line + "\n")
        f.write("</svg>\n")


if __name__ == "__main__":
    main()

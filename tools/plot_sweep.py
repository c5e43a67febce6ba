#!/usr/bin/env python3
"""Draw comparative statics from the CSV file of a parameter sweep.

Usage: python3 tools/plot_sweep.py FILE.csv --x NAME --y STAT[,STAT...]
                                   [--by NAME] [--out FILE.png]

The CSV has a header line and one line per point of the sweep: `point`,
`mode`, the parameters, `converged` (1 or 0), the iteration counts and the
statistics. Reals are written as shortest round-trip text or nan, inf, -inf;
a field the mode does not compute is empty.

Each statistic of --y gets a panel that draws it against the column --x, the
points sorted by x, one line per value of the column --by (with a legend).
Points whose `converged` is 0 carry a black cross. Empty fields, nan and
+-inf are gaps; a point without a finite x is left out. The figure goes to
--out, by default FILE with .png in place of .csv.

A missing or empty file, a missing column, a field of --x or --y that is not
a number, a `converged` other than 0 or 1, or a line with the wrong number of
fields stops the tool with a one-line message and exit status 2.

Reading and checking the file needs only the standard library, so the
readers can be imported and used without numpy and matplotlib.
"""

import argparse
import csv
import math
import os
import sys

if __name__ == "__main__":
    sys.dont_write_bytecode = True    # run as a tool, leave no __pycache__ in tools/

# figure_common sits next to this file. Running the script puts this folder on
# sys.path; loading the file by its path (importlib, runpy) does not.
_HERE = os.path.dirname(os.path.abspath(__file__))
if _HERE not in sys.path:
    sys.path.insert(0, _HERE)

from figure_common import (InputError, default_out, import_plotting,  # noqa: E402
                           parse_number, quote_field, read_error, run_reporting, save_figure)

PROG = "plot_sweep"
CONVERGED = "converged"


# ---------------------------------------------------------------------------
# Reading and checking the CSV file

class Sweep:
    """The header and the rows of a sweep file, each row with its line number."""

    def __init__(self, path, columns, rows, lines):
        self.path = path
        self.columns = columns
        self.rows = rows
        self.lines = lines

    def index(self, name):
        try:
            return self.columns.index(name)
        except ValueError:
            raise InputError(f"{self.path}: no column '{name}'") from None

    def texts(self, name):
        i = self.index(name)
        return [row[i].strip() for row in self.rows]

    def numbers(self, name):
        """The column's values as floats, nan for gaps."""
        out = []
        for text, lineno in zip(self.texts(name), self.lines):
            value = parse_number(text)
            if value is None:
                raise InputError(f"{self.path} line {lineno}: column '{name}': "
                                 f"not a number: {quote_field(text)}")
            out.append(value)
        return out

    def converged(self):
        out = []
        for text, lineno in zip(self.texts(CONVERGED), self.lines):
            if text not in ("0", "1"):
                raise InputError(f"{self.path} line {lineno}: column '{CONVERGED}': "
                                 f"not 0 or 1: {quote_field(text)}")
            out.append(text == "1")
        return out


def read_sweep(path):
    try:
        with open(path, newline="", encoding="utf-8-sig") as f:
            reader = csv.reader(f)
            header = next(reader, None)
            rows, lines = [], []
            for row in reader:
                if not row or (len(row) == 1 and not row[0].strip()):
                    continue        # a blank line
                rows.append(row)
                lines.append(reader.line_num)
    except UnicodeDecodeError:
        raise InputError(f"{path}: not a text file (not UTF-8)") from None
    except csv.Error as e:
        raise InputError(f"{path} line {reader.line_num}: {e}") from None
    except OSError as e:
        raise read_error(path, e) from None

    if header is None or not any(field.strip() for field in header):
        raise InputError(f"{path}: empty file")
    columns = [name.strip() for name in header]
    for i, name in enumerate(columns):
        if name in columns[:i]:
            raise InputError(f"{path} line 1: column '{name}' appears twice")
    if not rows:
        raise InputError(f"{path}: no data lines after the header")
    for row, lineno in zip(rows, lines):
        if len(row) != len(columns):
            raise InputError(f"{path} line {lineno}: {len(row)} fields, "
                             f"the header has {len(columns)}")
    return Sweep(path, columns, rows, lines)


# ---------------------------------------------------------------------------
# The lines to draw

class Group:
    """The points of one value of --by, sorted by x."""

    def __init__(self, label):
        self.label = label
        self.x = []
        self.y = {}            # statistic -> values, aligned with x
        self.converged = []
        self.lines = []        # line numbers in the file


class Series:
    def __init__(self, x, stats, by, groups, points, left_out):
        self.x = x
        self.stats = stats
        self.by = by
        self.groups = groups
        self.points = points          # data lines in the file
        self.left_out = left_out      # points without a finite x

    @property
    def not_converged(self):
        return sum(not c for g in self.groups for c in g.converged)


def _group_order(keys):
    """Values of --by in numeric order when they all are numbers, else in text order."""
    distinct = list(dict.fromkeys(keys))
    values = [parse_number(k) for k in distinct]
    if all(v is not None and math.isfinite(v) for v in values):
        return [k for _, k in sorted(zip(values, distinct))]
    return sorted(distinct)


def prepare(sweep, x, stats, by=None):
    """Check the columns and split the points into groups sorted by x."""
    for name in [x, *stats, CONVERGED] + ([by] if by else []):
        sweep.index(name)
    xs = sweep.numbers(x)
    ys = {stat: sweep.numbers(stat) for stat in stats}
    converged = sweep.converged()
    keys = sweep.texts(by) if by else [""] * len(xs)

    groups = []
    left_out = 0
    for key in _group_order(keys):
        label = f"{by} = {key if key else '(empty)'}" if by else ""
        group = Group(label)
        members = [i for i, k in enumerate(keys) if k == key]
        placed = sorted((i for i in members if math.isfinite(xs[i])), key=lambda i: xs[i])
        left_out += len(members) - len(placed)
        group.x = [xs[i] for i in placed]
        group.y = {stat: [v if math.isfinite(v) else math.nan
                          for v in (ys[stat][i] for i in placed)] for stat in stats}
        group.converged = [converged[i] for i in placed]
        group.lines = [sweep.lines[i] for i in placed]
        groups.append(group)
    return Series(x, stats, by, groups, len(xs), left_out)


def parse_stats(text):
    stats = list(dict.fromkeys(s.strip() for s in text.split(",")))
    if not stats or any(not s for s in stats):
        raise InputError(f"--y {text!r}: expected STAT[,STAT...] with no empty name")
    return stats


# ---------------------------------------------------------------------------
# Drawing

NOT_CONVERGED_LABEL = "not converged (converged = 0)"


def draw(series, title, np, plt):
    """The figure: one panel per statistic, one line per group."""
    from matplotlib.lines import Line2D

    n = len(series.stats)
    ncols = min(n, 3)
    nrows = math.ceil(n / ncols)
    fig, axes = plt.subplots(nrows, ncols, figsize=(5.2 * ncols, 4.0 * nrows),
                             squeeze=False, layout="constrained")
    handles = []
    for i, group in enumerate(series.groups):
        if series.by:
            handles.append(Line2D([], [], color=f"C{i % 10}", marker="o", ms=5,
                                  label=group.label))
    if series.not_converged:
        handles.append(Line2D([], [], ls="none", marker="X", color="k", ms=9,
                              label=NOT_CONVERGED_LABEL))

    for ax, stat in zip(axes.flat, series.stats):
        drawn = False
        for i, group in enumerate(series.groups):
            x = np.array(group.x, dtype=float)
            y = np.array(group.y[stat], dtype=float)
            colour = f"C{i % 10}"
            ax.plot(x, y, "-o", color=colour, ms=5, lw=1.5)
            failed = ~np.array(group.converged, dtype=bool)
            if failed.any():
                ax.plot(x[failed], y[failed], "X", color="k", ms=9, zorder=5)
            drawn |= bool(np.isfinite(y).any())
        if not drawn:
            ax.text(0.5, 0.5, "no values (empty or nan)", transform=ax.transAxes,
                    ha="center", va="center", color="0.4")
            xs = [x for group in series.groups for x in group.x]
            if xs:
                # The x range of the other panels, not matplotlib's default.
                pad = 0.05 * (max(xs) - min(xs) or 1.0)
                ax.set_xlim(min(xs) - pad, max(xs) + pad)
        ax.set_title(stat, fontsize=11)
        ax.set_xlabel(series.x)
        ax.set_ylabel(stat)
        ax.grid(alpha=0.35)
    for ax in list(axes.flat)[n:]:
        ax.remove()
    if handles:
        axes.flat[0].legend(handles=handles, fontsize=8, loc="best")

    notes = [f"{series.points} point{'' if series.points == 1 else 's'}"]
    if series.not_converged:
        notes.append(f"{series.not_converged} not converged")
    if series.left_out:
        notes.append(f"{series.left_out} without a value of {series.x} left out")
    fig.suptitle(f"{title} ({', '.join(notes)})", fontsize=12)
    return fig


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="plot_sweep.py",
        description="Draw statistics of a parameter sweep against a parameter.")
    parser.add_argument("csv_file", metavar="FILE.csv", help="the sweep's CSV file")
    parser.add_argument("--x", required=True, metavar="NAME",
                        help="column on the horizontal axis")
    parser.add_argument("--y", required=True, metavar="STAT[,STAT...]",
                        help="columns to draw, one panel each")
    parser.add_argument("--by", metavar="NAME", help="one line per value of this column")
    parser.add_argument("--out", metavar="FILE.png",
                        help="figure file (default: FILE with .png in place of .csv)")
    args = parser.parse_args(argv)
    out = args.out if args.out else default_out(args.csv_file)

    def work():
        stats = parse_stats(args.y)
        series = prepare(read_sweep(args.csv_file), args.x, stats, args.by)
        np, plt = import_plotting()
        with np.errstate(invalid="ignore"):
            fig = draw(series, os.path.basename(args.csv_file), np, plt)
        save_figure(fig, out)
        return f"wrote {out}"

    return run_reporting(PROG, work)


if __name__ == "__main__":
    sys.exit(main())

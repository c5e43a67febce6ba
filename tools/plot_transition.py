#!/usr/bin/env python3
"""Draw the path of firmdyn transition's CSV file.

Usage: python3 tools/plot_transition.py FILE.csv [--periods N] [--out FILE.png]

The CSV has a header line and one line per period: `t` first (-1 for the
baseline's stationary period, then 0, 1, ... to the last), then the path's
columns. Panels: wage, entry_mass, exitrate, JC and JD, and consumption
where the file has it (wage mode). Each panel draws its columns against t
from 0, with the baseline's stationary level (the row t = -1) as a dashed
line and the new one (the last row, which the path reaches within its
tolerance) as a dotted line. --periods N draws t = 0 .. N - 1 only. The
figure goes to --out, by default FILE with .png in place of .csv.

A missing or empty file, a missing column, a field that is not a number or a
line with the wrong number of fields stops the tool with a one-line message
and exit status 2.
"""

import csv
import math
import os
import sys

if __name__ == "__main__":
    sys.dont_write_bytecode = True    # run as a tool, leave no __pycache__ in tools/

_HERE = os.path.dirname(os.path.abspath(__file__))
if _HERE not in sys.path:
    sys.path.insert(0, _HERE)

from figure_common import (InputError, parse_number, quote_field, read_error,  # noqa: E402
                           run_path_figure)

PROG = "plot_transition"
PANELS = [("wage", ["wage"]), ("entry mass", ["entry_mass"]), ("exit rate", ["exitrate"]),
          ("job creation and destruction", ["JC", "JD"]), ("consumption", ["consumption"])]
OPTIONAL = {"consumption"}   # fixed mode has no household

def number(text, path, lineno, name):
    x = parse_number(text) if text.strip() else None
    if x is not None:
        return x
    raise InputError(f"{path} line {lineno}: column '{name}': not a number: {quote_field(text)}")


def read_path(path):
    """The columns of the file as lists of floats, by name."""
    return read_columns(path, ["t"] + [c for _, cols in PANELS for c in cols
                                       if c not in OPTIONAL])


def read_columns(path, needed):
    """The columns of a path's file (t = -1 first, then periods) as lists of
    floats, by name; each of `needed` must be there."""
    try:
        with open(path, newline="", encoding="utf-8-sig") as f:
            reader = csv.reader(f)
            header = next(reader, None)
            rows = [(row, reader.line_num) for row in reader if any(x.strip() for x in row)]
    except UnicodeDecodeError:
        raise InputError(f"{path}: not a text file (not UTF-8)") from None
    except csv.Error as e:
        raise InputError(f"{path}: {e}") from None
    except OSError as e:
        raise read_error(path, e) from None
    if header is None or not any(h.strip() for h in header):
        raise InputError(f"{path}: empty file")
    names = [h.strip() for h in header]
    for name in needed:
        if name not in names:
            raise InputError(f"{path}: no column '{name}'")
    if not rows:
        raise InputError(f"{path}: no data lines after the header")
    columns = {name: [] for name in names}
    for row, lineno in rows:
        if len(row) != len(names):
            raise InputError(f"{path} line {lineno}: {len(row)} fields, the header has "
                             f"{len(names)}")
        for name, text in zip(names, row):
            columns[name].append(number(text, path, lineno, name))
    if columns["t"][0] != -1 or len(rows) < 2:
        raise InputError(f"{path}: the first row is not the baseline (t = -1) followed by "
                         f"periods")
    return columns


def draw(columns, title, periods, np, plt):
    panels = [(label, cols) for label, cols in PANELS if all(c in columns for c in cols)]
    ncols = min(len(panels), 3)
    nrows = math.ceil(len(panels) / ncols)
    fig, axes = plt.subplots(nrows, ncols, figsize=(4.6 * ncols, 3.6 * nrows),
                             squeeze=False, layout="constrained")
    t = np.array(columns["t"][1:])
    keep = t < periods if periods else np.ones_like(t, dtype=bool)
    for ax, (label, cols) in zip(axes.flat, panels):
        for i, name in enumerate(cols):
            values = np.array(columns[name])
            colour = f"C{i}"
            ax.plot(t[keep], values[1:][keep], "-o", ms=2.5, lw=1.2, color=colour, label=name)
            ax.axhline(values[0], ls="--", lw=0.9, color=colour, alpha=0.7)
            ax.axhline(values[-1], ls=":", lw=1.2, color=colour, alpha=0.9)
        if len(cols) > 1:
            ax.legend(fontsize=8, loc="best")
        ax.set_title(label, fontsize=11)
        ax.set_xlabel("t")
        ax.grid(alpha=0.35)
    for ax in list(axes.flat)[len(panels):]:
        ax.remove()
    fig.suptitle(f"{title}: dashed the baseline's stationary level, dotted the new one",
                 fontsize=11)
    return fig


def main(argv=None):
    return run_path_figure(PROG, "Draw the path of firmdyn transition.",
                           "the CSV of firmdyn transition --csv", read_path, draw, argv)


if __name__ == "__main__":
    sys.exit(main())

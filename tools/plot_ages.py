#!/usr/bin/env python3
"""Draw firms by age from the file of firmdyn solve --ages.

Usage: python3 tools/plot_ages.py FILE.csv [--out FILE.png]

The file has a header line `age,firm_share,emp_share,survival,exit_hazard,
avgemp,jc,jd,net_growth` and one line per age 0..J, then a last line whose
age is "J+": every firm older than J. Three panels draw the exit hazard, the
average employment and the share of employment against age; the older
firms' row is a separate marker at J + 1, labelled J+. The figure goes to
--out, by default FILE with .png in place of .csv.

A missing or empty file, a header other than the table's, an age out of
order, a field that is not a number or a line with the wrong number of
fields stops the tool with a one-line message and exit status 2.
"""

import argparse
import csv
import math
import os
import sys

if __name__ == "__main__":
    sys.dont_write_bytecode = True    # run as a tool, leave no __pycache__ in tools/

_HERE = os.path.dirname(os.path.abspath(__file__))
if _HERE not in sys.path:
    sys.path.insert(0, _HERE)

from figure_common import (NON_FINITE, InputError, default_out,  # noqa: E402
                           import_plotting, quote_field, read_error, run_reporting, save_figure)

PROG = "plot_ages"
COLUMNS = ["age", "firm_share", "emp_share", "survival", "exit_hazard", "avgemp", "jc", "jd",
           "net_growth"]
PANELS = [("exit_hazard", "exit hazard"), ("avgemp", "average employment"),
          ("emp_share", "share of employment")]


def number(text, path, line, column):
    try:
        x = float(text)
    except ValueError:
        x = None
    if x is None or (not math.isfinite(x) and text.strip().lower() not in NON_FINITE):
        raise InputError(f"{path}: line {line}: {column} is {quote_field(text)}, not a number")
    return x


def read_ages(path):
    """The table as {"ages": [0..J], "rows": [dict per age], "older": dict}."""
    try:
        with open(path, newline="") as f:
            lines = list(csv.reader(f))
    except OSError as e:
        raise read_error(path, e) from None
    if not lines:
        raise InputError(f"{path}: the file is empty")
    if lines[0] != COLUMNS:
        raise InputError(f"{path}: line 1 is not the header of firmdyn solve --ages "
                         f"({','.join(COLUMNS)})")
    rows = []
    older = None
    for i, fields in enumerate(lines[1:], start=2):
        if len(fields) != len(COLUMNS):
            raise InputError(f"{path}: line {i} has {len(fields)} fields, not {len(COLUMNS)}")
        if older is not None:
            raise InputError(f"{path}: line {i} follows the row of the older firms")
        age = fields[0]
        values = {c: number(t, path, i, c) for c, t in zip(COLUMNS[1:], fields[1:])}
        if age == f"{len(rows) - 1}+" and rows:
            older = values
        elif age == str(len(rows)):
            rows.append(values)
        else:
            raise InputError(f"{path}: line {i}: age {quote_field(age)} where "
                             f"{len(rows)} or {len(rows) - 1}+ belongs")
    if not rows or older is None:
        raise InputError(f"{path}: no rows of ages 0..J followed by the row J+")
    return {"ages": list(range(len(rows))), "rows": rows, "older": older}


def draw(table, title, np, plt):
    """Three panels against age; the older firms as a hollow marker at J + 1."""
    last = table["ages"][-1]
    fig, axes = plt.subplots(1, 3, figsize=(15.0, 4.2), layout="constrained")
    for ax, (column, label) in zip(axes, PANELS):
        y = np.array([r[column] for r in table["rows"]], dtype=float)
        ax.plot(table["ages"], y, "-o", ms=4, lw=1.5, color="C0", label=f"ages 0 to {last}")
        ax.plot([last + 1], [table["older"][column]], "s", ms=7, mfc="none", color="C1",
                label=f"older ({last}+)")
        ax.set_xlabel("age")
        ax.set_title(label, fontsize=11)
        step = max(1, (last + 1) // 10)
        # The ages at a step, short of the older firms' label.
        ticks = [t for t in range(0, last + 1, step) if last + 1 - t >= 2] + [last + 1]
        ax.set_xticks(ticks)
        ax.set_xticklabels([str(t) if t <= last else f"{last}+" for t in ticks])
        ax.grid(alpha=0.35)
    axes[0].legend(fontsize=8, loc="best")
    fig.suptitle(f"Firms by age: {title}", fontsize=12)
    return fig


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="plot_ages.py",
        description="Draw exit hazard, average size and employment share against age.")
    parser.add_argument("csv_file", metavar="FILE.csv", help="the file of firmdyn solve --ages")
    parser.add_argument("--out", metavar="FILE.png",
                        help="figure file (default: FILE with .png in place of .csv)")
    args = parser.parse_args(argv)
    out = args.out if args.out else default_out(args.csv_file)

    def work():
        table = read_ages(args.csv_file)
        np, plt = import_plotting()
        fig = draw(table, os.path.basename(args.csv_file), np, plt)
        save_figure(fig, out)
        return f"wrote {out}"

    return run_reporting(PROG, work)


if __name__ == "__main__":
    sys.exit(main())

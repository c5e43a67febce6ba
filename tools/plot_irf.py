#!/usr/bin/env python3
"""Draw the impulse responses of firmdyn transition's or shock's CSV file.

Usage: python3 tools/plot_irf.py FILE.csv [--periods N] [--out FILE.png]

The CSV has a header line and one line per period: `t` first (-1 for the
baseline's stationary period, then 0, 1, ...), then the responses irf_X =
100 log(X_t / X_B) (a transition with dated inputs, or `firmdyn shock
--csv`). Each response the file holds gets a panel, its values against t from
0 with a line at 0; where the file also has irf_X_neg (shock's response to
-EPS) the panel draws both signs. A response of -inf (a quantity that is 0,
as entry in a period without entrants) is a gap. --periods N draws t = 0 ..
N - 1 only. The figure goes to --out, by default FILE with .png in place of
.csv.

A missing or empty file, a file without responses, a field that is not a
number or a line with the wrong number of fields stops the tool with a
one-line message and exit status 2.
"""

import math
import os
import sys

if __name__ == "__main__":
    sys.dont_write_bytecode = True    # run as a tool, leave no __pycache__ in tools/

_HERE = os.path.dirname(os.path.abspath(__file__))
if _HERE not in sys.path:
    sys.path.insert(0, _HERE)

from figure_common import InputError, run_path_figure  # noqa: E402
from plot_transition import read_columns  # noqa: E402

PROG = "plot_irf"
RESPONSES = ["wage", "production", "consumption", "entry_mass", "exitrate", "firm_count", "JC",
             "JD", "tfp", "tfp_firms"]


def read_responses(path):
    """The file's columns by name; it must hold t and at least one response."""
    columns = read_columns(path, ["t"])
    if not any(f"irf_{name}" in columns for name in RESPONSES):
        raise InputError(f"{path}: no response columns (irf_wage, ...): a transition with "
                         f"dated inputs or firmdyn shock --csv writes them")
    return columns


def draw(columns, title, periods, np, plt):
    names = [n for n in RESPONSES if f"irf_{n}" in columns]
    ncols = min(len(names), 4)
    nrows = math.ceil(len(names) / ncols)
    fig, axes = plt.subplots(nrows, ncols, figsize=(3.9 * ncols, 3.0 * nrows),
                             squeeze=False, layout="constrained")
    t = np.array(columns["t"][1:])
    keep = t < periods if periods else np.ones_like(t, dtype=bool)
    both = any(f"irf_{n}_neg" in columns for n in names)
    for ax, name in zip(axes.flat, names):
        for i, (column, label) in enumerate(((f"irf_{name}", "+EPS" if both else name),
                                             (f"irf_{name}_neg", "-EPS"))):
            if column not in columns:
                continue
            values = np.array(columns[column][1:])
            values[~np.isfinite(values)] = np.nan
            ax.plot(t[keep], values[keep], "-o", ms=2.0, lw=1.1, color=f"C{i}", label=label)
        ax.axhline(0.0, ls="--", lw=0.8, color="0.4")
        if both:
            ax.legend(fontsize=8, loc="best")
        ax.set_title(name, fontsize=11)
        ax.set_xlabel("t")
        ax.grid(alpha=0.35)
    for ax in list(axes.flat)[len(names):]:
        ax.remove()
    fig.suptitle(f"{title}: 100 log(X_t / X_B); gaps where the quantity is 0", fontsize=11)
    return fig


def main(argv=None):
    return run_path_figure(PROG, "Draw the impulse responses of a firmdyn path.",
                           "the CSV of firmdyn transition --csv (dated inputs) or shock --csv", read_responses, draw, argv)


if __name__ == "__main__":
    sys.exit(main())

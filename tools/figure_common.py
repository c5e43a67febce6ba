"""What the figure tools share: the error that ends a run, reading a CSV
field as a number, quoting fields in messages, the messages for files that
cannot be read, importing numpy and matplotlib, the figure's default name,
saving a figure, how a run ends (one line, exit status 2), and the command
line of a tool that draws a path's CSV.

Needs only the standard library: numpy and matplotlib are imported by
import_plotting, when a tool is about to draw.
"""

import math
import os
import re
import sys

EXIT_STATUS = 2

# Fields that stand for NaN or +-Infinity, in lower case.
NON_FINITE = frozenset({"nan", "+nan", "-nan", "inf", "+inf", "-inf",
                        "infinity", "+infinity", "-infinity"})


_NUMBER = re.compile(r"[+-]?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?\Z")


def parse_number(text):
    """The value of a field: a float, nan for an empty or non-finite field
    (a gap), or None when the field is not a number."""
    field = text.strip()
    if not field or field.lower() in NON_FINITE:
        return math.nan
    if _NUMBER.match(field):
        return float(field)
    return None


def default_out(path):
    """The figure's file when none is given: the CSV file's name as .png."""
    root, ext = os.path.splitext(path)
    return (root if ext.lower() == ".csv" else path) + ".png"


class InputError(Exception):
    """A problem with the input that ends the run with a one-line message."""


def quote_field(text, limit=40):
    """Quote a field for an error message, escaping control characters."""
    if len(text) > limit:
        text = text[:limit] + "..."
    escaped = text.encode("unicode_escape").decode("ascii").replace('"', '\\"')
    return '"' + escaped + '"'


def read_error(path, error):
    """The InputError for an OSError raised while opening or reading `path`."""
    if isinstance(error, FileNotFoundError):
        return InputError(f"{path}: file not found")
    if isinstance(error, IsADirectoryError):
        return InputError(f"{path}: is a directory, not a file")
    return InputError(f"{path}: cannot read: {error.strerror}")


def import_plotting():
    """Import numpy and matplotlib (Agg), or stop with advice on installing."""
    try:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        import numpy as np
    except ImportError as e:
        missing = getattr(e, "name", None) or "matplotlib"
        advice = "install python3-matplotlib (apt-get install python3-matplotlib python3-numpy)"
        system = "/usr/bin/python3"
        here = os.path.realpath(sys.executable) if sys.executable else ""
        if os.path.exists(system) and os.path.realpath(system) != here:
            advice += f", or run this script with {system}"
        raise InputError(f"cannot import {missing} with {sys.executable or 'python'}: "
                         f"{advice}") from None
    return np, plt


def save_figure(fig, path):
    """Write `fig` to `path` as PNG and close it, written or not."""
    try:
        fig.savefig(path, dpi=120)
    except OSError as e:
        raise InputError(f"{path}: cannot write: {e.strerror}") from None
    finally:
        import matplotlib.pyplot as plt
        plt.close(fig)


def run_reporting(prog, work):
    """Run work() and return the exit status. work returns what it did, which
    is printed as "PROG: ..."; an InputError instead prints "PROG: message" on
    stderr and gives EXIT_STATUS."""
    try:
        done = work()
    except InputError as e:
        print(f"{prog}: {e}", file=sys.stderr)
        return EXIT_STATUS
    print(f"{prog}: {done}")
    return 0


def run_path_figure(prog, description, csv_help, read, draw, argv=None):
    """The command line of a tool that draws the periods of a path's CSV:
    FILE.csv, --periods N (t = 0 .. N - 1 only) and --out FILE.png. `read`
    takes the file's name and returns its columns; `draw(columns, title,
    periods, np, plt)` returns the figure. Returns the exit status."""
    import argparse
    parser = argparse.ArgumentParser(prog=f"{prog}.py", description=description)
    parser.add_argument("csv_file", metavar="FILE.csv", help=csv_help)
    parser.add_argument("--periods", type=int, metavar="N", help="draw t = 0 .. N - 1 only")
    parser.add_argument("--out", metavar="FILE.png",
                        help="figure file (default: FILE with .png in place of .csv)")
    args = parser.parse_args(argv)
    out = args.out if args.out else default_out(args.csv_file)

    def work():
        if args.periods is not None and args.periods < 1:
            raise InputError(f"--periods {args.periods}: must be >= 1")
        columns = read(args.csv_file)
        np, plt = import_plotting()
        fig = draw(columns, os.path.basename(args.csv_file), args.periods, np, plt)
        save_figure(fig, out)
        return f"wrote {out}"

    return run_reporting(prog, work)

"""What the figure tools share: the error that ends a run, reading a CSV
field as a number, quoting fields in messages, the messages for files that
cannot be read, importing numpy and matplotlib, the figure's default name,
saving a figure, and how a run ends (one line, exit status 2).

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

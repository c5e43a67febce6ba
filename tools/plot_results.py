#!/usr/bin/env python3
"""Draw the figures of one solver run from its Output folder.

Usage: python3 tools/plot_results.py [OUTPUT_DIR] [--out FIGDIR]

Reads the text files the solver writes (one value per line, CR LF line ends,
1-based indices) and writes six PNG files into FIGDIR (default
OUTPUT_DIR/figures):

  value_function.png        W(a, 1) against log productivity, exit threshold
  employment_policy.png     ellgrid(DecN(a, 1)) against log productivity
  size_distribution.png     stationary and entrants' firm-size distributions
  distribution_heatmap.png  NormMuSurv over productivity and employment
  transition_matrix.png     tra(a, a')
  convergence.png           the errors of Logfile.txt

The sizes come from the folder: na productivity points are the lines of
agrid.txt (2..10000), nl employment levels the lines of ellgrid.txt
(3..1000000). The other files must agree with them: W, DecN, DecX, NormMuSurv
(and Mu) hold na * nl lines, productivity outer (line (a - 1) * nl + n holds
(a, n)); tra holds na * na lines (line (a - 1) * na + a' holds tra(a, a'));
sizedist, MuEnt1st (and Mu1) nl lines; NormMuSurvN1 na lines. Mu, Mu1 and
NormMuSurvN1 are not drawn: their line counts are checked when they are there.

The entrants' productivity band ent_first..ent_last (1-based, inside 1..na)
comes from OUTPUT_DIR/model.conf when there is one (lines NAME = VALUE, #
comments, blank lines; other keys are ignored except na and nl, which must
match the grids), else it is 6..13.

Fields printed as overflow (asterisks), NaN or +-Infinity are read as
missing values and left as gaps; each file with such fields gives one warning
line on stderr. A missing file, a wrong line count, a field that is not a
number or a malformed model.conf stops the tool with a one-line message and
exit status 2.

Reading and checking the files needs only the standard library, so the
readers can be imported and used without numpy and matplotlib.
"""

import argparse
import math
import os
import re
import sys
import warnings

if __name__ == "__main__":
    sys.dont_write_bytecode = True    # run as a tool, leave no __pycache__ in tools/

# figure_common sits next to this file. Running the script puts this folder on
# sys.path; loading the file by its path (importlib, runpy) does not.
_HERE = os.path.dirname(os.path.abspath(__file__))
if _HERE not in sys.path:
    sys.path.insert(0, _HERE)

from figure_common import (NON_FINITE, InputError, import_plotting,  # noqa: E402
                           quote_field, read_error, run_reporting, save_figure)

PROG = "plot_results"

NA_LIMITS = (2, 10000)        # productivity points: the lines of agrid.txt
NL_LIMITS = (3, 1000000)      # employment levels: the lines of ellgrid.txt
DEFAULT_ENTRANTS = (6, 13)    # ent_first..ent_last when there is no model.conf

# The log prints values with 6 decimals: a printed 0.000000 means |x| < 5e-7.
PRINT_RESOLUTION = 5e-7


# ---------------------------------------------------------------------------
# Reading the value and index files

_FIXED_POINT = re.compile(r"[+-]?(?:\d+(?:\.\d*)?|\.\d+)\Z")
_INTEGER = re.compile(r"[+-]?\d+\Z")
_OVERFLOW = re.compile(r"\*+\Z")


def classify_field(text):
    """Return ("number", float), ("overflow", None), ("nan", None) or ("bad", None)."""
    field = text.strip()
    if _OVERFLOW.match(field):
        return "overflow", None
    if field.lower() in NON_FINITE:
        return "nan", None
    if _FIXED_POINT.match(field):
        return "number", float(field)
    return "bad", None


def read_lines(path):
    """Return the lines of a text file without their CR LF (or LF) ends."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise read_error(path, e) from None
    lines = data.decode("latin-1").split("\n")
    if lines[-1] == "":
        lines.pop()          # the terminator of the last line
    return [line[:-1] if line.endswith("\r") else line for line in lines]


def _check_count(path, lines, count, why=""):
    """`why` tells where `count` comes from, e.g. " = na 20 x nl 250"."""
    if len(lines) < count:
        raise InputError(f"{path} line {len(lines) + 1}: missing "
                         f"(file has {len(lines)} lines, expected {count}{why})")
    if len(lines) > count:
        raise InputError(f"{path} line {count + 1}: unexpected extra line "
                         f"(file has {len(lines)} lines, expected {count}{why})")


class MissingReport:
    """Collects one warning line per file that holds missing values."""

    def __init__(self, stream=None):
        self.stream = stream if stream is not None else sys.stderr
        self.lines = []

    def missing(self, path, count, first_line):
        if count:
            noun = "field" if count == 1 else "fields"
            msg = (f"{PROG}: warning: {path}: {count} {noun} printed as "
                   f"overflow/NaN/Infinity (first at line {first_line}), "
                   f"shown as gaps")
            self.lines.append(msg)
            print(msg, file=self.stream)


def read_values(path, count, report, integer=False, why=""):
    """Read `count` one-per-line numbers (any number when `count` is None);
    missing values become None."""
    lines = read_lines(path)
    if count is not None:
        _check_count(path, lines, count, why)
    values = []
    n_missing = 0
    first_missing = None
    for lineno, line in enumerate(lines, start=1):
        field = line.strip()
        if integer:
            if _INTEGER.match(field):
                values.append(int(field))
                continue
            kind = "overflow" if _OVERFLOW.match(field) else "bad"
        else:
            kind, value = classify_field(line)
            if kind == "number":
                values.append(value)
                continue
        if kind == "bad":
            what = "not an integer" if integer else "not a number"
            raise InputError(f"{path} line {lineno}: {what}: {quote_field(line)}")
        values.append(None)
        n_missing += 1
        if first_missing is None:
            first_missing = lineno
    report.missing(path, n_missing, first_missing)
    return values


def as_matrix(values, rows, cols):
    """Line (a - 1) * cols + n holds element (a, n): rows outer."""
    return [values[r * cols:(r + 1) * cols] for r in range(rows)]


def check_range(path, values, allowed, what):
    for i, v in enumerate(values):
        if v is not None and v not in allowed:
            raise InputError(f"{path} line {i + 1}: {what} {v} is out of range "
                             f"{min(allowed)}..{max(allowed)}")


# ---------------------------------------------------------------------------
# Reading the log

_STAMP = re.compile(r"\s*(Wage\s+)?Iteration\s+(\d+|\*+)\s+started at")
_LABELLED = re.compile(r"\s*(error|error ce|converged wage)\s*=(.*)\Z")


class LogError:
    """One error line of the log: value is None when the field is missing."""

    __slots__ = ("value", "missing", "line", "wage_iteration")

    def __init__(self, value, missing, line, wage_iteration):
        self.value = value
        self.missing = missing          # None, "overflow" or "nan"
        self.line = line
        self.wage_iteration = wage_iteration

    def __repr__(self):
        return (f"LogError({self.value!r}, {self.missing!r}, "
                f"line={self.line}, wage_iteration={self.wage_iteration})")


class Log:
    def __init__(self):
        self.bellman_steps = []     # "error =" lines of the value iteration
        self.distribution = []     # "error =" lines of the distribution steps
        self.entry = []            # "error ce=" lines, one per wage iteration
        self.wage_iterations = 0   # "Wage Iteration" stamps seen
        self.converged_wage = None  # text of the "converged wage=" field

    @property
    def is_wage_equilibrium(self):
        return self.wage_iterations > 0 or bool(self.entry)


def parse_log(path, lines, report):
    """Split the log's error lines into Bellman steps, distribution steps and
    free-entry (wage iteration) errors.

    Both the Bellman steps and the distribution steps log "error =". Every
    Bellman step's error is followed by a later stamp ("Iteration NN started
    at", one per step in a fixed_wage run, printed once more before the loop
    stops) or by the "error ce=" line that closes a wage iteration. So the
    distribution steps are the "error =" lines after the last stamp and the
    last "error ce=" line, and all earlier ones are Bellman steps. Other
    labelled lines (the results at the end of the log) are not read.
    """
    log = Log()
    errors = []           # (LogError, markers seen before it)
    markers = 0
    n_missing = 0
    first_missing = None
    for lineno, line in enumerate(lines, start=1):
        stamp = _STAMP.match(line)
        if stamp:
            markers += 1
            if stamp.group(1):
                log.wage_iterations += 1
            continue
        m = _LABELLED.match(line)
        if not m:
            continue
        label, field = m.group(1), m.group(2)
        if label == "converged wage":
            log.converged_wage = field.strip()
            continue
        kind, value = classify_field(field)
        if kind == "bad":
            raise InputError(f"{path} line {lineno}: not a number: {quote_field(line)}")
        missing = None if kind == "number" else kind
        if missing:
            n_missing += 1
            if first_missing is None:
                first_missing = lineno
        entry = LogError(value, missing, lineno, log.wage_iterations)
        if label == "error ce":
            markers += 1
            log.entry.append(entry)
        else:
            errors.append((entry, markers))
    for entry, seen in errors:
        (log.distribution if seen == markers else log.bellman_steps).append(entry)
    report.missing(path, n_missing, first_missing)
    return log


# ---------------------------------------------------------------------------
# Reading model.conf

_CONF_ENTRY = re.compile(r"([A-Za-z_][A-Za-z0-9_.]*)\s*=\s*(\S.*)\Z")


def read_model_conf(path):
    """Return {name: (value text, line number)} from a model.conf, or None
    when there is no such file. A `#` starts a comment; blank lines are skipped."""
    if not os.path.lexists(path):
        return None
    entries = {}
    for lineno, line in enumerate(read_lines(path), start=1):
        text = line.split("#", 1)[0].strip()
        if not text:
            continue
        m = _CONF_ENTRY.match(text)
        if not m:
            raise InputError(f"{path} line {lineno}: not NAME = VALUE: {quote_field(line)}")
        name, value = m.group(1), m.group(2).strip()
        if name in entries:
            raise InputError(f"{path} line {lineno}: {name} given twice "
                             f"(first at line {entries[name][1]})")
        entries[name] = (value, lineno)
    return entries


def _conf_integer(path, entries, name):
    """(value, line number) of an integer entry, or (None, None) when absent."""
    if name not in entries:
        return None, None
    value, lineno = entries[name]
    if not _INTEGER.match(value):
        raise InputError(f"{path} line {lineno}: {name} is not an integer: "
                         f"{quote_field(value)}")
    return int(value), lineno


def entrant_band(output_dir, na, nl):
    """The entrants' productivity indices, from model.conf or the default band.
    The conf's na and nl, when given, must match the grids."""
    path = os.path.join(output_dir, "model.conf")
    entries = read_model_conf(path)
    if entries is None:
        first, last = DEFAULT_ENTRANTS
        if last > na:
            raise InputError(f"{path}: not found, and the default entrant band "
                             f"{first}..{last} is outside 1..{na} (na from agrid.txt)")
        return range(first, last + 1)

    for name, size, grid in (("na", na, "agrid.txt"), ("nl", nl, "ellgrid.txt")):
        value, lineno = _conf_integer(path, entries, name)
        if value is not None and value != size:
            raise InputError(f"{path} line {lineno}: {name} = {value}, "
                             f"but {grid} has {size} lines")

    band = {}
    for name, default in zip(("ent_first", "ent_last"), DEFAULT_ENTRANTS):
        value, lineno = _conf_integer(path, entries, name)
        if value is None:
            value, where = default, f": {name} (default {default})"
        else:
            where = f" line {lineno}: {name} = {value}"
        band[name] = (value, where)
        if not 1 <= band[name][0] <= na:
            raise InputError(f"{path}{where} is outside 1..{na} (na from agrid.txt)")
    (first, _), (last, where) = band["ent_first"], band["ent_last"]
    if last < first:
        raise InputError(f"{path}{where} is below ent_first = {first}")
    return range(first, last + 1)


# ---------------------------------------------------------------------------
# Loading a whole Output folder

class Results:
    pass


def _read_grid(path, report, limits, what):
    values = read_values(path, None, report)
    lo, hi = limits
    if not lo <= len(values) <= hi:
        n = len(values)
        raise InputError(f"{path}: {n} line{'' if n == 1 else 's'}, "
                         f"expected {lo}..{hi} {what} (one per line)")
    return values


def load(output_dir, report):
    if not os.path.isdir(output_dir):
        raise InputError(f"{output_dir}: no such directory")

    def path(name):
        return os.path.join(output_dir, name)

    r = Results()
    r.agrid = _read_grid(path("agrid.txt"), report, NA_LIMITS, "productivity points")
    r.ellgrid = _read_grid(path("ellgrid.txt"), report, NL_LIMITS, "employment levels")
    na, nl = r.na, r.nl = len(r.agrid), len(r.ellgrid)
    r.entrants = entrant_band(output_dir, na, nl)

    cells = na * nl
    by_cell = f" = na {na} x nl {nl}"
    by_level = " = nl, the lines of ellgrid.txt"
    by_point = " = na, the lines of agrid.txt"

    def array(name, integer=False):
        return read_values(path(name), cells, report, integer=integer, why=by_cell)

    r.W = as_matrix(array("W.txt"), na, nl)

    decn = array("DecN.txt", integer=True)
    check_range(path("DecN.txt"), decn, range(1, nl + 1), "employment index")
    r.DecN = as_matrix(decn, na, nl)

    decx = array("DecX.txt", integer=True)
    check_range(path("DecX.txt"), decx, (0, 1), "exit decision")
    r.DecX = as_matrix(decx, na, nl)

    r.sizedist = read_values(path("sizedist.txt"), nl, report, why=by_level)
    r.MuEnt1st = read_values(path("MuEnt1st.txt"), nl, report, why=by_level)
    r.NormMuSurv = as_matrix(array("NormMuSurv.txt"), na, nl)
    r.tra = as_matrix(read_values(path("tra.txt"), na * na, report,
                                  why=f" = na {na} x na {na}"), na, na)

    # Written by the solver but not drawn: only their sizes are checked.
    for name, count, why in (("Mu.txt", cells, by_cell), ("Mu1.txt", nl, by_level),
                             ("NormMuSurvN1.txt", na, by_point)):
        if os.path.lexists(path(name)):
            _check_count(path(name), read_lines(path(name)), count, why)

    log_path = path("Logfile.txt")
    r.log = parse_log(log_path, read_lines(log_path), report)
    return r


def exit_threshold(decx_first_column):
    """1-based index of the lowest productivity whose firms stay (DecX = 0),
    or None when every productivity exits."""
    for a, d in enumerate(decx_first_column, start=1):
        if d == 0:
            return a
    return None


def employment_policy(results):
    """Employment chosen at each productivity, ellgrid(DecN(a, 1))."""
    out = []
    for a in range(results.na):
        n = results.DecN[a][0]
        out.append(None if n is None else results.ellgrid[n - 1])
    return out


# ---------------------------------------------------------------------------
# Drawing

def _arr(np, values):
    return np.array([math.nan if v is None else v for v in values], dtype=float)


def _save(fig, figdir, name):
    path = os.path.join(figdir, name)
    save_figure(fig, path)
    return path


def _no_data(ax, text="no data"):
    ax.text(0.5, 0.5, text, transform=ax.transAxes, ha="center", va="center",
            color="0.4")


def plot_value_function(np, plt, r, figdir):
    x = _arr(np, r.agrid)
    w = np.array([[math.nan if v is None else v for v in row] for row in r.W])
    w1 = w[:, 0]
    with np.errstate(invalid="ignore"):
        spread = np.nanmax(w, axis=1) - np.nanmin(w, axis=1) if np.isfinite(w).any() else None
    decx = [row[0] for row in r.DecX]

    fig, ax = plt.subplots(figsize=(8, 5), layout="constrained")
    ax.axhline(0, color="0.3", lw=0.6, zorder=0)
    ax.plot(x, w1, color="0.6", lw=1, zorder=1)
    stay = np.array([d == 0 for d in decx])
    leave = np.array([d == 1 for d in decx])
    ax.plot(x[stay], w1[stay], "o", color="tab:blue", label="firms stay (DecX = 0)")
    ax.plot(x[leave], w1[leave], "x", color="tab:red", ms=7, mew=1.5,
            label="firms exit (DecX = 1)")

    a_stay = exit_threshold(decx)
    if a_stay is None:
        note = "every productivity exits"
    elif a_stay == 1:
        note = "no productivity exits"
    else:
        lo, hi = x[a_stay - 2], x[a_stay - 1]
        note = f"first staying index a = {a_stay}"
        if np.isfinite(lo) and np.isfinite(hi):
            cut = 0.5 * (lo + hi)
            ax.axvline(cut, color="k", ls="--", lw=1,
                       label=f"exit threshold (between a = {a_stay - 1} and {a_stay})")
            ax.axvspan(np.nanmin(x) - 1, cut, color="tab:red", alpha=0.06, lw=0)
    finite_x = x[np.isfinite(x)]
    if finite_x.size:
        pad = 0.03 * (finite_x.max() - finite_x.min() or 1.0)
        ax.set_xlim(finite_x.min() - pad, finite_x.max() + pad)
    if not np.isfinite(w1).any():
        _no_data(ax)

    if spread is not None and np.nanmax(spread) == 0:
        columns = "W(a, n) is the same for every n: shown for n = 1"
    elif spread is not None:
        columns = f"shown for n = 1 (columns differ by up to {np.nanmax(spread):.3g})"
    else:
        columns = "shown for n = 1"
    ax.set_title(f"Value function W(a, n = 1)\n{columns}; {note}", fontsize=11)
    ax.set_xlabel("log productivity, agrid(a)")
    ax.set_ylabel("firm value W (units of output)")
    ax.grid(alpha=0.3)
    ax.legend(loc="upper left")
    return _save(fig, figdir, "value_function.png")


def plot_employment_policy(np, plt, r, figdir):
    x = _arr(np, r.agrid)
    ell = _arr(np, employment_policy(r))
    decx = [row[0] for row in r.DecX]
    entrant = np.zeros(r.na, dtype=bool)
    entrant[[a - 1 for a in r.entrants]] = True

    fig, ax = plt.subplots(figsize=(8, 5), layout="constrained")
    positive = ell > 0
    zero = ell == 0
    ax.plot(x[positive], ell[positive], "-", color="0.6", lw=1, zorder=1)
    ax.plot(x[positive], ell[positive], "o", color="tab:blue", ms=5, zorder=3,
            label="employment chosen, ellgrid(DecN(a, 1))")
    if zero.any():
        # Zero employment has no place on a log axis: mark it along the bottom.
        bottom = ax.get_xaxis_transform()
        ax.plot(x[zero], np.full(zero.sum(), 0.03), "v", color="tab:blue", ms=7,
                transform=bottom, zorder=3, label="zero employment (along the bottom)")
    ax.plot(x[entrant & positive], ell[entrant & positive], "o", ms=12,
            mfc="none", mec="tab:orange", mew=2, zorder=4,
            label=f"entrants' productivity (a = {r.entrants[0]}..{r.entrants[-1]})")
    if (entrant & zero).any():
        ax.plot(x[entrant & zero], np.full((entrant & zero).sum(), 0.03), "o", ms=12,
                mfc="none", mec="tab:orange", mew=2, zorder=4,
                transform=ax.get_xaxis_transform())
    ent_x = x[entrant]
    if np.isfinite(ent_x).any():
        ax.axvspan(np.nanmin(ent_x), np.nanmax(ent_x), color="tab:orange",
                   alpha=0.08, lw=0)
    a_stay = exit_threshold(decx)
    if a_stay is not None and a_stay > 1:
        lo, hi = x[a_stay - 2], x[a_stay - 1]
        if np.isfinite(lo) and np.isfinite(hi):
            ax.axvline(0.5 * (lo + hi), color="k", ls="--", lw=1,
                       label=f"exit threshold (a = {a_stay - 1} | {a_stay})")
    if positive.any():
        ax.set_yscale("log")
        ax.set_ylim(np.nanmin(ell[positive]) / 2, np.nanmax(ell[positive]) * 2)
    else:
        _no_data(ax, "no positive employment")
    ax.set_title("Employment policy ellgrid(DecN(a, 1))", fontsize=11)
    ax.set_xlabel("log productivity, agrid(a)")
    ax.set_ylabel("employment (workers, log scale)")
    _grid(ax)
    ax.legend(loc="upper left")
    return _save(fig, figdir, "employment_policy.png")


def plot_size_distribution(np, plt, r, figdir):
    ell = _arr(np, r.ellgrid)
    panels = ((r.sizedist, "Stationary distribution (sizedist)", "tab:blue"),
              (r.MuEnt1st, "Entrants (MuEnt1st)", "tab:orange"))
    masses = [_arr(np, values) for values, _, _ in panels]
    held = np.zeros(ell.shape, dtype=bool)
    for m in masses:
        held |= (m > 0) & (ell > 0)
    fig, axes = plt.subplots(1, 2, figsize=(12, 5), sharey=True, layout="constrained")
    for ax, m, (_, title, colour) in zip(axes, masses, panels):
        show = (m > 0) & (ell > 0)
        if show.any():
            ax.vlines(ell[show], 0, m[show], color=colour, lw=2)
            ax.plot(ell[show], m[show], "o", color=colour, ms=5)
        else:
            _no_data(ax, "no mass at positive employment")
        ax.set_xscale("log")
        if held.any():
            ax.set_xlim(ell[held].min() / 1.8, ell[held].max() * 1.8)
        at_zero = m[ell == 0]
        zero_mass = float(np.nansum(at_zero)) if at_zero.size else 0.0
        total = float(np.nansum(m))
        gaps = int(np.isnan(m).sum())
        ax.text(0.98, 0.97,
                f"mass at zero employment: {zero_mass:.4f}\n(not on the log axis)\n"
                f"total mass: {total:.4f}" + (f"\n{gaps} missing value{'s' if gaps > 1 else ''}" if gaps else ""),
                transform=ax.transAxes, ha="right", va="top", fontsize=9,
                bbox=dict(boxstyle="round", fc="white", ec="0.7"))
        ax.set_title(title, fontsize=11)
        ax.set_xlabel("employment, ellgrid(n) (workers, log scale)")
        _grid(ax)
    axes[0].set_ylabel("share of firms")
    axes[0].set_ylim(bottom=0)
    fig.suptitle("Firm-size distribution", fontsize=12)
    return _save(fig, figdir, "size_distribution.png")


def _grid(ax):
    ax.grid(alpha=0.35, which="major")
    ax.grid(alpha=0.12, which="minor")


def _heat_colormap(plt):
    cmap = plt.get_cmap("viridis").copy()
    cmap.set_bad("0.75")        # missing values
    cmap.set_under("white")     # no mass
    return cmap


def _product_ticklabels(r, rows):
    labels = []
    for a in rows:
        v = r.agrid[a]
        labels.append(f"{a + 1}  ({v:.2f})" if v is not None else f"{a + 1}")
    return labels


def _thin_ticks(count, most=25):
    step = max(1, math.ceil(count / most))
    return list(range(0, count, step))


def _missing_patch_legend(np, ax, data):
    if np.isnan(data).any():
        from matplotlib.patches import Patch
        ax.legend(handles=[Patch(color="0.75", label="missing value")],
                  loc="upper left", bbox_to_anchor=(0, -0.12), fontsize=9, frameon=False)


def plot_distribution_heatmap(np, plt, r, figdir):
    from matplotlib.colors import LogNorm
    mu = np.array([[math.nan if v is None else v for v in row] for row in r.NormMuSurv])
    # Columns (employment levels) that hold mass or a missing value.
    cols = np.flatnonzero((np.nan_to_num(mu) > 0).any(axis=0) | np.isnan(mu).any(axis=0))
    fig, ax = plt.subplots(figsize=(10, 6.5), layout="constrained")
    positive = mu[mu > 0]
    if cols.size and positive.size:
        data = mu[:, cols]
        vmin, vmax = positive.min(), positive.max()
        if vmin == vmax:
            vmin = vmax / 10
        shown = np.where(data > 0, data, np.where(np.isnan(data), np.nan, vmin / 10))
        image = ax.imshow(shown, origin="lower", aspect="auto", interpolation="nearest",
                          cmap=_heat_colormap(plt), norm=LogNorm(vmin=vmin, vmax=vmax))
        fig.colorbar(image, ax=ax, label="share of surviving firms (log scale)",
                     extend="min")
        ticks = _thin_ticks(len(cols))
        ax.set_xticks(ticks)
        ax.set_xticklabels([_fmt_employment(r.ellgrid[cols[i]]) for i in ticks],
                           rotation=45, ha="right")
        _missing_patch_legend(np, ax, data)
    else:
        _no_data(ax, "no mass in NormMuSurv")
    rows = _thin_ticks(r.na, most=40)
    ax.set_yticks(rows)
    ax.set_yticklabels(_product_ticklabels(r, rows), fontsize=8)
    ax.set_xlabel("employment, ellgrid(n) (workers; only levels that hold mass)")
    ax.set_ylabel("productivity index a  (log productivity)")
    ax.set_title("Stationary distribution of surviving firms (NormMuSurv); "
                 "white: no mass", fontsize=11)
    return _save(fig, figdir, "distribution_heatmap.png")


def _fmt_employment(v):
    if v is None:
        return "?"
    if v == 0:
        return "0"
    if v < 10:
        return f"{v:.2f}"
    if v < 100:
        return f"{v:.1f}"
    return f"{v:.0f}"


def plot_transition_matrix(np, plt, r, figdir):
    tra = np.array([[math.nan if v is None else v for v in row] for row in r.tra])
    fig, ax = plt.subplots(figsize=(8, 7), layout="constrained")
    cmap = plt.get_cmap("viridis").copy()
    cmap.set_bad("0.75")
    image = ax.imshow(tra, origin="lower", cmap=cmap, interpolation="nearest",
                      vmin=0, vmax=np.nanmax(tra) if np.isfinite(tra).any() else 1)
    fig.colorbar(image, ax=ax, label="probability", shrink=0.85)
    ticks = _thin_ticks(r.na, most=40)
    ax.set_xticks(ticks)
    ax.set_xticklabels([str(a + 1) for a in ticks], fontsize=8)
    ax.set_yticks(ticks)
    ax.set_yticklabels(_product_ticklabels(r, ticks), fontsize=8)
    ax.set_xlabel("next period's productivity index a'")
    ax.set_ylabel("this period's productivity index a  (log productivity)")
    ax.set_title("Productivity transition matrix tra(a, a') = P(a' | a)", fontsize=11)
    _missing_patch_legend(np, ax, tra)
    return _save(fig, figdir, "transition_matrix.png")


def _plot_errors(np, ax, entries, colour, label, signed=False, split=False):
    """Draw |error| on a log axis; missing fields as marks on the top edge,
    printed zeros on the print-resolution floor. With `split`, the line is
    broken where a new wage iteration starts."""
    x = np.arange(1, len(entries) + 1)
    v = np.array([math.nan if e.value is None else e.value for e in entries], dtype=float)
    mag = np.abs(v)
    nonzero = mag > 0
    drawn = False
    if signed:
        ax.plot(x, np.where(nonzero, mag, math.nan), "-", color="0.6", lw=1)
        pos, neg = v > 0, v < 0
        if pos.any():
            ax.plot(x[pos], mag[pos], "^", color="tab:red", ms=7, label=f"{label} > 0")
        if neg.any():
            ax.plot(x[neg], mag[neg], "v", color="tab:blue", ms=7, label=f"{label} < 0")
        drawn = pos.any() or neg.any()
    else:
        line = np.where(nonzero, mag, math.nan)
        group = np.array([e.wage_iteration for e in entries]) if split else np.zeros(len(x))
        for i, g in enumerate(dict.fromkeys(group.tolist())):
            sel = group == g
            ax.plot(x[sel], line[sel], "-", color=colour, lw=1.5,
                    marker="." if len(x) < 80 else None, label=label if i == 0 else None)
        drawn = nonzero.any()
    zero = v == 0
    if zero.any():
        ax.plot(x[zero], np.full(zero.sum(), PRINT_RESOLUTION), "o", mfc="none",
                mec="k", ms=6, label="printed as 0 (|x| < 5e-7)")
        drawn = True
    top = ax.get_xaxis_transform()
    for kind, marker, text in (("overflow", "*", "overflow (too wide to print)"),
                               ("nan", "X", "NaN")):
        sel = np.array([e.missing == kind for e in entries], dtype=bool)
        if sel.any():
            ax.plot(x[sel], np.ones(sel.sum()), marker, color="tab:purple", ms=9,
                    transform=top, clip_on=False, label=f"{text}, top edge")
    if drawn:
        ax.set_yscale("log")
    elif not entries:
        _no_data(ax)
    else:
        _no_data(ax, "no printable value")
    if len(x):
        ax.set_xlim(0.5 - 0.02 * len(x), len(x) + 0.5 + 0.02 * len(x))
    from matplotlib.ticker import MaxNLocator
    ax.xaxis.set_major_locator(MaxNLocator(integer=True))
    _grid(ax)
    if ax.get_legend_handles_labels()[0]:
        # Below the axes, where it cannot hide the data.
        ax.legend(loc="upper center", bbox_to_anchor=(0.5, -0.13), ncol=2,
                  fontsize=8, frameon=False)


def _count(entries, noun):
    return f"{len(entries)} {noun}" + ("" if len(entries) == 1 else "s")


def plot_convergence(np, plt, r, figdir):
    log = r.log
    wage = log.is_wage_equilibrium
    # wage_equilibrium solves its value functions silently: its log has no
    # Bellman step errors, and then the panel is left out.
    show_steps = bool(log.bellman_steps) or not wage
    n = (2 if wage else 1) + show_steps
    fig, axes = plt.subplots(1, n, figsize=(5.2 * n, 4.8), layout="constrained")
    axes = list(axes)

    if show_steps:
        ax = axes.pop(0)
        _plot_errors(np, ax, log.bellman_steps, "tab:blue", "error", split=wage)
        if wage and log.wage_iterations <= 40:
            # A dotted line where each wage iteration's Bellman steps start.
            starts = {}
            for i, e in enumerate(log.bellman_steps, start=1):
                starts.setdefault(e.wage_iteration, i)
            for it, i in starts.items():
                if i > 1:
                    ax.axvline(i - 0.5, color="0.5", ls=":", lw=1)
        ax.set_title(f"Value function iteration ({_count(log.bellman_steps, 'Bellman step')})" +
                     ("\n(dotted: start of a wage iteration)" if wage else ""), fontsize=11)
        ax.set_xlabel("Bellman step" + (" (all wage iterations)" if wage else ""))
        ax.set_ylabel("error (log scale)")

    ax = axes.pop(0)
    _plot_errors(np, ax, log.distribution, "tab:green", "error")
    ax.set_title(f"Stationary distribution iteration ({_count(log.distribution, 'step')})",
                 fontsize=11)
    ax.set_xlabel("step")
    ax.set_ylabel("error (log scale)")

    if wage:
        ax = axes.pop(0)
        _plot_errors(np, ax, log.entry, "tab:red", "error ce", signed=True)
        title = "Free-entry condition per wage iteration"
        if log.converged_wage:
            title += f"\nconverged wage = {log.converged_wage}"
        ax.set_title(title, fontsize=11)
        ax.set_xlabel("wage iteration")
        ax.set_ylabel("|error ce| (log scale; marker shows sign)")
        fig.suptitle("Convergence (wage_equilibrium run)", fontsize=12)
    else:
        fig.suptitle("Convergence (fixed_wage run)", fontsize=12)
    return _save(fig, figdir, "convergence.png")


def render(results, figdir, np, plt):
    try:
        os.makedirs(figdir, exist_ok=True)
    except OSError as e:
        raise InputError(f"{figdir}: cannot create the folder: {e.strerror}") from None
    # Missing values are NaN: all-NaN rows and the like are expected, not news.
    with np.errstate(invalid="ignore", divide="ignore"), warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        return [plot(np, plt, results, figdir) for plot in (
            plot_value_function, plot_employment_policy, plot_size_distribution,
            plot_distribution_heatmap, plot_transition_matrix, plot_convergence)]


def main(argv=None):
    parser = argparse.ArgumentParser(
        prog="plot_results.py",
        description="Draw the figures of a solver run from its Output folder.")
    parser.add_argument("output_dir", nargs="?", default="Output", metavar="OUTPUT_DIR",
                        help="folder with the solver's text output (default: Output)")
    parser.add_argument("--out", metavar="FIGDIR",
                        help="folder for the PNG files (default: OUTPUT_DIR/figures)")
    args = parser.parse_args(argv)
    figdir = args.out if args.out else os.path.join(args.output_dir, "figures")

    def work():
        np, plt = import_plotting()
        written = render(load(args.output_dir, MissingReport()), figdir, np, plt)
        return f"wrote {len(written)} figures to {figdir}"

    return run_reporting(PROG, work)


if __name__ == "__main__":
    sys.exit(main())

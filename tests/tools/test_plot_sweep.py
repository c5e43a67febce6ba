#!/usr/bin/env python3
"""Tests of tools/plot_sweep.py.

Run from the repository root with
    python3 -m unittest tests/tools/test_plot_sweep.py
or  python3 tests/tools/test_plot_sweep.py

The reading tests need only the standard library. The tests that draw need
matplotlib for the interpreter running them and are skipped without it. The
sweep files are written by the tests into temporary folders.
"""

import math
import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
# tool_loading sits next to this file, also under python3 -m unittest; importing
# it and the tools writes no __pycache__ into the source tree.
sys.dont_write_bytecode = True
if HERE not in sys.path:
    sys.path.insert(0, HERE)

from tool_loading import (PlottingTest, TempDirTest, load_tool,  # noqa: E402
                          png_size, run_script, tool_path)

TOOL = tool_path("plot_sweep")

PARAMETERS = ("beta alpha cf rho abar sigma ce_entry wage_step tolWage maxitWage tolV "
              "tolMu maxitV maxitMu na nl ell_max wage ent_first ent_last wage_method").split()
COUNTS = "converged wage_iterations value_sweeps dist_steps".split()
STATISTICS = ("firms exitrate avgemp avgemp_incumbents avgemp_exiters coworker_mean VarG "
              "Correlation JC JD entrant_share1 entrant_share2 entrant_share3 "
              "entrant_share4 NewFirmSize Y L final_wage MM output labor Y_L ce AA").split()
HEADER = ["point", "mode", *PARAMETERS, *COUNTS, *STATISTICS]

tool = load_tool("plot_sweep")


# A wage-mode sweep over cf (not in sorted order) for two values of rho. The
# point at rho 0.95, cf 10 did not converge; VarG is nan at one point and inf
# at another; ce and AA, which the wage mode does not compute, are empty.
POINTS = [
    # (rho, cf, converged, firms, VarG)
    ("0.9", "20", "1", "0.25", "0.5"),
    ("0.9", "10", "1", "0.5", "nan"),
    ("0.9", "30", "1", "0.125", "0.25"),
    ("0.95", "30", "1", "0.1", "0.2"),
    ("0.95", "10", "0", "0.4", "0.8"),
    ("0.95", "20", "1", "0.2", "inf"),
]


def sweep_rows():
    rows = []
    for point, (rho, cf, converged, firms, varg) in enumerate(POINTS):
        row = dict.fromkeys(HEADER, "1")
        row.update(point=str(point), mode="wage", rho=rho, cf=cf, converged=converged,
                   firms=firms, VarG=varg, wage_method="bisection", ce="", AA="",
                   Y="1e-05", JC="-inf")
        rows.append([row[name] for name in HEADER])
    return rows


def write_csv(path, header=HEADER, rows=None):
    rows = sweep_rows() if rows is None else rows
    with open(path, "w", newline="") as f:
        f.write("".join(",".join(fields) + "\n" for fields in [header, *rows]))
    return path


def run_tool(*args):
    return run_script(TOOL, *args)


def same(a, b):
    """List equality with nan equal to nan."""
    return len(a) == len(b) and all(x == y or (math.isnan(x) and math.isnan(y))
                                    for x, y in zip(a, b))


class ReadingTest(TempDirTest):

    def test_fields(self):
        nan = math.nan
        cases = [("0.1", 0.1), ("1e-05", 1e-05), ("-3", -3.0), ("2.5E+10", 2.5e10),
                 (" 7 ", 7.0), ("", nan), ("nan", nan), ("inf", nan), ("-inf", nan),
                 ("abc", None), ("1_000", None), ("0x10", None), ("1.0.0", None),
                 ("wage", None)]
        for text, value in cases:
            with self.subTest(field=text):
                got = tool.parse_number(text)
                if value is None or not math.isnan(value):
                    self.assertEqual(got, value)
                else:
                    self.assertTrue(math.isnan(got))

    def test_groups_sorted_by_x(self):
        sweep = tool.read_sweep(write_csv(os.path.join(self.tmp, "s.csv")))
        series = tool.prepare(sweep, "cf", ["firms", "VarG", "ce"], by="rho")
        self.assertEqual([g.label for g in series.groups], ["rho = 0.9", "rho = 0.95"])
        low, high = series.groups
        self.assertEqual((low.x, high.x), ([10.0, 20.0, 30.0], [10.0, 20.0, 30.0]))
        self.assertEqual(low.y["firms"], [0.5, 0.25, 0.125])
        self.assertEqual(high.lines, [6, 7, 5])
        self.assertEqual(high.converged, [False, True, True])
        # nan, inf and empty fields are gaps.
        self.assertTrue(same(low.y["VarG"], [math.nan, 0.5, 0.25]))
        self.assertTrue(same(high.y["VarG"], [0.8, math.nan, 0.2]))
        self.assertTrue(all(math.isnan(v) for v in low.y["ce"] + high.y["ce"]))
        self.assertEqual((series.points, series.not_converged, series.left_out), (6, 1, 0))

        # Without --by: one group; a point without a finite x is left out.
        rows = sweep_rows()
        rows[0][HEADER.index("cf")] = "nan"
        rows[1][HEADER.index("cf")] = ""
        sweep = tool.read_sweep(write_csv(os.path.join(self.tmp, "gaps.csv"), rows=rows))
        series = tool.prepare(sweep, "cf", ["firms"])
        self.assertEqual(len(series.groups), 1)
        self.assertEqual(series.groups[0].x, [10.0, 20.0, 30.0, 30.0])
        self.assertEqual(series.groups[0].y["firms"], [0.4, 0.2, 0.125, 0.1])
        self.assertEqual(series.left_out, 2)

    def test_group_order(self):
        cases = [(["0.95", "0.9", "1", "0.9"], ["0.9", "0.95", "1"]),
                 (["wage", "fixed", "wage"], ["fixed", "wage"]),
                 (["10", "", "2"], ["", "10", "2"])]     # an empty value: text order
        for keys, expected in cases:
            with self.subTest(keys=keys):
                self.assertEqual(tool._group_order(keys), expected)

    def test_default_out(self):
        cases = [("runs/s.csv", "runs/s.png"), ("s.CSV", "s.png"), ("sweep", "sweep.png"),
                 ("a.b/s.txt", "a.b/s.txt.png")]
        for path, expected in cases:
            with self.subTest(path=path):
                self.assertEqual(tool.default_out(path), expected)


class DrawTest(PlottingTest):

    def test_panels_lines_and_legend(self):
        np, plt = tool.import_plotting()
        sweep = tool.read_sweep(write_csv(os.path.join(self.tmp, "s.csv")))
        cases = [
            # (stats, by, panels, legend entries)
            (["firms", "VarG", "Y", "ce"], "rho", 4,
             ["rho = 0.9", "rho = 0.95", tool.NOT_CONVERGED_LABEL]),
            (["firms"], None, 1, [tool.NOT_CONVERGED_LABEL]),
        ]
        for stats, by, panels, legend in cases:
            with self.subTest(stats=stats, by=by):
                series = tool.prepare(sweep, "cf", stats, by)
                fig = tool.draw(series, "s.csv", np, plt)
                try:
                    axes = fig.axes
                    self.assertEqual([ax.get_title() for ax in axes], stats)
                    self.assertEqual([t.get_text() for t in axes[0].get_legend().get_texts()],
                                     legend)
                    # The cross sits on the point that did not converge: cf 10, firms 0.4.
                    crosses = [line for line in axes[0].get_lines() if line.get_marker() == "X"]
                    self.assertEqual(len(crosses), 1)
                    self.assertEqual((list(crosses[0].get_xdata()),
                                      list(crosses[0].get_ydata())), ([10.0], [0.4]))
                    self.assertIn("6 points, 1 not converged", fig._suptitle.get_text())
                finally:
                    plt.close(fig)

    def test_writes_png(self):
        csv_path = write_csv(os.path.join(self.tmp, "sweep.csv"))
        cases = [
            (["--x", "cf", "--y", "firms,VarG", "--by", "rho"], csv_path[:-4] + ".png"),
            (["--x", "rho", "--y", "JC", "--by", "mode", "--out",
              os.path.join(self.tmp, "jc.png")], os.path.join(self.tmp, "jc.png")),
        ]
        for args, out in cases:
            with self.subTest(args=args):
                result = run_tool(csv_path, *args)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertEqual(result.stdout, f"plot_sweep: wrote {out}\n")
                size = png_size(out)
                self.assertIsNotNone(size, f"{out} is not a PNG file")
                self.assertGreater(min(size), 200)

    def test_bad_input(self):
        good = write_csv(os.path.join(self.tmp, "good.csv"))
        header_only = write_csv(os.path.join(self.tmp, "header_only.csv"), rows=[])
        empty = os.path.join(self.tmp, "empty.csv")
        open(empty, "w").close()
        rows = sweep_rows()
        rows[2][HEADER.index("firms")] = "abc"
        not_number = write_csv(os.path.join(self.tmp, "not_number.csv"), rows=rows)
        rows = sweep_rows()
        rows[1][HEADER.index("converged")] = "yes"
        bad_converged = write_csv(os.path.join(self.tmp, "bad_converged.csv"), rows=rows)
        rows = sweep_rows()
        rows[3] = rows[3][:-1]
        short = write_csv(os.path.join(self.tmp, "short.csv"), rows=rows)
        twice = write_csv(os.path.join(self.tmp, "twice.csv"), header=HEADER[:-1] + ["firms"])
        no_converged = write_csv(os.path.join(self.tmp, "no_converged.csv"),
                                 header=[name.replace("converged", "ok") for name in HEADER])
        absent = os.path.join(self.tmp, "absent.csv")
        n = len(HEADER)

        cases = [
            # (what, arguments, message after "plot_sweep: ")
            ("missing file", [absent, "--x", "cf", "--y", "firms"], f"{absent}: file not found"),
            ("empty file", [empty, "--x", "cf", "--y", "firms"], f"{empty}: empty file"),
            ("header only", [header_only, "--x", "cf", "--y", "firms"],
             f"{header_only}: no data lines after the header"),
            ("no column for --x", [good, "--x", "foo", "--y", "firms"],
             f"{good}: no column 'foo'"),
            ("no column for --y", [good, "--x", "cf", "--y", "firms,bar"],
             f"{good}: no column 'bar'"),
            ("no column for --by", [good, "--x", "cf", "--y", "firms", "--by", "baz"],
             f"{good}: no column 'baz'"),
            ("no converged column", [no_converged, "--x", "cf", "--y", "firms"],
             f"{no_converged}: no column 'converged'"),
            ("column twice", [twice, "--x", "cf", "--y", "firms"],
             f"{twice} line 1: column 'firms' appears twice"),
            ("not a number in --y", [not_number, "--x", "cf", "--y", "VarG,firms"],
             f'{not_number} line 4: column \'firms\': not a number: "abc"'),
            ("not a number in --x", [good, "--x", "wage_method", "--y", "firms"],
             f'{good} line 2: column \'wage_method\': not a number: "bisection"'),
            ("converged not 0 or 1", [bad_converged, "--x", "cf", "--y", "firms"],
             f'{bad_converged} line 3: column \'converged\': not 0 or 1: "yes"'),
            ("short line", [short, "--x", "cf", "--y", "firms"],
             f"{short} line 5: {n - 1} fields, the header has {n}"),
            ("empty name in --y", [good, "--x", "cf", "--y", "firms,"],
             "--y 'firms,': expected STAT[,STAT...] with no empty name"),
        ]
        for what, args, message in cases:
            with self.subTest(what):
                result = run_tool(*args, "--out", os.path.join(self.tmp, "out.png"))
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(result.stderr, f"plot_sweep: {message}\n")
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "out.png")))

        result = run_tool(good, "--x", "cf")           # --y is required
        self.assertEqual(result.returncode, 2)
        self.assertIn("--y", result.stderr)


class MissingMatplotlibTest(unittest.TestCase):

    def test_one_line_advice(self):
        with tempfile.TemporaryDirectory() as tmp:
            csv_path = write_csv(os.path.join(tmp, "s.csv"))
            # Make "import matplotlib" fail inside a child interpreter.
            code = ("import runpy, sys; sys.modules['matplotlib'] = None; "
                    f"sys.argv = ['plot_sweep.py', {csv_path!r}, '--x', 'cf', '--y', 'firms']; "
                    f"runpy.run_path({TOOL!r}, run_name='__main__')")
            result = subprocess.run([sys.executable, "-c", code], capture_output=True,
                                    text=True, timeout=120)
        self.assertEqual(result.returncode, 2)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn("install python3-matplotlib", lines[0])


if __name__ == "__main__":
    unittest.main()

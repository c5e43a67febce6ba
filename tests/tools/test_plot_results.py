#!/usr/bin/env python3
"""Tests of tools/plot_results.py.

Run from the repository root with
    python3 -m unittest tests/tools/test_plot_results.py
or  python3 tests/tools/test_plot_results.py

The reading tests need only the standard library. The tests that run the tool
need matplotlib for the interpreter running them and are skipped without it.
Inputs are built in temporary folders from the reference run in
tests/data/fixed_wage/Output, which is never written to, or written by the
tests with other sizes (na = 3 productivity points, nl = 4 employment levels).
"""

import io
import os
import shutil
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

from tool_loading import (REPO, PlottingTest, load_tool,  # noqa: E402
                          png_size, run_script, tool_path)

TOOL = tool_path("plot_results")
REFERENCE = os.path.join(REPO, "tests", "data", "fixed_wage", "Output")
WAGE_LOG = os.path.join(REPO, "tests", "data", "plot_fixture", "wage_equilibrium_Logfile.txt")

FIGURES = ("value_function.png", "employment_policy.png", "size_distribution.png",
           "distribution_heatmap.png", "transition_matrix.png", "convergence.png")


tool = load_tool("plot_results")


def copy_reference(dest):
    # copyfile, not copy2: the copies must be writable whatever the source's mode.
    shutil.copytree(REFERENCE, dest, copy_function=shutil.copyfile)
    return dest


def edit_lines(path, changes):
    """Replace 1-based lines of a CR LF file: {line number: new text}."""
    with open(path, newline="") as f:
        lines = f.read().split("\r\n")
    for lineno, text in changes.items():
        lines[lineno - 1] = text
    with open(path, "w", newline="") as f:
        f.write("\r\n".join(lines))


def keep_lines(path, count):
    with open(path, newline="") as f:
        lines = f.read().split("\r\n")[:-1]
    lines = (lines + lines)[:count]
    with open(path, "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in lines))


# A run with na = 3, nl = 4 and the entrants on a = 2..3. Arrays over (a, n)
# are listed by productivity a, one row of nl values each.
SMALL_CONF = """# entrants on the two upper productivity points

na = 3
nl = 4
ent_first = 2   # 1-based
ent_last = 3
beta = 0.8
"""
SMALL = {
    "agrid.txt": [-0.5, 0.0, 0.5],
    "ellgrid.txt": [0.0, 1.0, 2.5, 5.0],
    "W.txt": [-1.5, -1.4, -1.3, -1.2, 0.5, 0.6, 0.7, 0.8, 3.0, 3.1, 3.2, 3.3],
    "DecN.txt": [1, 1, 1, 1, 2, 2, 3, 3, 4, 4, 4, 4],
    "DecX.txt": [1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0],
    "Mu.txt": [0.0] * 4 + [0.1, 0.2, 0.1, 0.0, 0.0, 0.1, 0.2, 0.3],
    "NormMuSurv.txt": [0.0] * 4 + [0.1, 0.2, 0.1, 0.0, 0.0, 0.1, 0.2, 0.3],
    "NormMuSurvN1.txt": [0.0, 0.1, 0.0],
    "sizedist.txt": [0.1, 0.3, 0.3, 0.3],
    "Mu1.txt": [0.1, 0.3, 0.3, 0.3],
    "MuEnt1st.txt": [1.0, 0.0, 0.0, 0.0],
    "tra.txt": [0.7, 0.2, 0.1, 0.25, 0.5, 0.25, 0.1, 0.2, 0.7],
}


def write_small(dest, conf=SMALL_CONF):
    """Write the na = 3, nl = 4 run into `dest`; no model.conf when conf is None."""
    os.makedirs(dest)
    for name, values in SMALL.items():
        with open(os.path.join(dest, name), "w", newline="") as f:
            f.write("".join((f"{v:6d}" if isinstance(v, int) else f"{v:15.6f}") + "\r\n"
                            for v in values))
    # A fixed_wage log: three stamped Bellman steps, then two distribution steps.
    log = ["", ""]
    for it, error in enumerate(("2.000000", "0.010000", "0.000000"), start=1):
        log += [f"Iteration {it:2d} started at 01-Jan-26 00:00:00  ", "", f"error = {error}", ""]
    log += ["Iteration  4 started at 01-Jan-26 00:00:00  ", "",
            "error =   0.125000", "", "error =   0.000001", ""]
    with open(os.path.join(dest, "Logfile.txt"), "w", newline="") as f:
        f.write("".join(line + "\r\n" for line in log))
    if conf is not None:
        with open(os.path.join(dest, "model.conf"), "w") as f:
            f.write(conf)
    return dest


def run_tool(*args):
    return run_script(TOOL, *args)


def read_log(path):
    report = tool.MissingReport(stream=io.StringIO())
    return tool.parse_log(path, tool.read_lines(path), report), report


class ReadingTest(unittest.TestCase):

    def test_fields(self):
        cases = [
            ("       0.500000", "number", 0.5),
            ("      -0.979257", "number", -0.979257),
            ("  1234567.000000", "number", 1234567.0),
            ("***************", "overflow", None),
            ("**********", "overflow", None),
            ("            NaN", "nan", None),
            ("       Infinity", "nan", None),
            ("      -Infinity", "nan", None),
            ("  abc", "bad", None),
            ("", "bad", None),
            ("   1_000.000000", "bad", None),   # float() would accept these
            ("          1e+05", "bad", None),
            ("            inf0", "bad", None),
            ("    1.0.0", "bad", None),
            ("  **1.0", "bad", None),
        ]
        for text, kind, value in cases:
            with self.subTest(field=text):
                self.assertEqual(tool.classify_field(text), (kind, value))

    def test_reference_is_read_productivity_outer_and_one_based(self):
        report = tool.MissingReport(stream=io.StringIO())
        r = tool.load(REFERENCE, report)
        # Line (a - 1) * 250 + n holds (a, n): line 2751 is W(12, 1).
        self.assertEqual(r.W[11][0], -2.633801)
        self.assertEqual(r.W[19][249], 2466.846924)
        self.assertEqual(r.tra[0][:2], [0.443635, 0.319799])
        # DecX(a, 1) is 1 (exit) for a = 1..11 and 0 from a = 12 on.
        self.assertEqual(tool.exit_threshold([row[0] for row in r.DecX]), 12)
        # DecN(8, 1) = 10 picks ellgrid(10); DecN(1, 1) = 1 picks ellgrid(1) = 0.
        policy = tool.employment_policy(r)
        self.assertEqual(policy[7], r.ellgrid[9])
        self.assertEqual(policy[0], 0.0)
        # Only the log's first error is an overflow marker.
        self.assertEqual(len(report.lines), 1)
        self.assertIn("Logfile.txt: 1 field", report.lines[0])
        self.assertIn("line 5", report.lines[0])

    def test_sizes_come_from_the_grids(self):
        with tempfile.TemporaryDirectory() as tmp:
            r = tool.load(write_small(os.path.join(tmp, "Output")),
                          tool.MissingReport(stream=io.StringIO()))
        self.assertEqual((r.na, r.nl, r.entrants), (3, 4, range(2, 4)))
        # Line (a - 1) * 4 + n holds (a, n): line 5 is W(2, 1), line 7 DecN(2, 3).
        self.assertEqual(r.W[1][0], 0.5)
        self.assertEqual(r.DecN[1][2], 3)
        self.assertEqual(r.tra[1], [0.25, 0.5, 0.25])
        self.assertEqual(tool.exit_threshold([row[0] for row in r.DecX]), 2)
        self.assertEqual(tool.employment_policy(r), [0.0, 1.0, 5.0])
        self.assertEqual(([e.value for e in r.log.bellman_steps],
                          [e.value for e in r.log.distribution]),
                         ([2.0, 0.01, 0.0], [0.125, 0.000001]))

    def test_exit_threshold(self):
        cases = [([1] * 11 + [0] * 9, 12), ([0] * 20, 1), ([1] * 20, None),
                 ([None, 1, 0] + [0] * 17, 3)]
        for decx, expected in cases:
            with self.subTest(decx=decx):
                self.assertEqual(tool.exit_threshold(decx), expected)

    def test_log_phases(self):
        log, _ = read_log(os.path.join(REFERENCE, "Logfile.txt"))
        # 63 stamped Bellman steps; the 116 errors after the last stamp
        # (starting at 0.125000) are distribution steps.
        self.assertEqual(len(log.bellman_steps), 63)
        self.assertEqual(log.bellman_steps[0].missing, "overflow")
        self.assertEqual(log.bellman_steps[-1].value, 0.000001)
        self.assertEqual(len(log.distribution), 116)
        self.assertEqual(log.distribution[0].value, 0.125)
        self.assertFalse(log.is_wage_equilibrium)

        log, report = read_log(WAGE_LOG)
        self.assertTrue(log.is_wage_equilibrium)
        self.assertEqual([len([e for e in log.bellman_steps if e.wage_iteration == k])
                          for k in (1, 2, 3, 4)], [12, 11, 9, 8])
        self.assertEqual([e.value for e in log.entry], [-0.512345, 0.201234, -0.00321, 0.0])
        self.assertEqual(len(log.distribution), 11)
        self.assertEqual(log.distribution[0].value, 0.125)
        self.assertEqual([e.missing for e in log.bellman_steps if e.missing],
                         ["overflow", "nan"])
        self.assertEqual(log.converged_wage, "0.987654")
        self.assertEqual(len(report.lines), 1)
        self.assertIn("2 fields", report.lines[0])

        # Stamp numbers print as ** from 100 on; such a stamp still counts.
        lines = ["", "", "Wage Iteration ** started at 05-Mar-24 13:04:59  ",
                 "", "error =   0.500000", "", "error ce=   0.100000",
                 "", "error =   0.250000", "", "wage=  1.000000"]
        log = tool.parse_log("Logfile.txt", lines, tool.MissingReport(io.StringIO()))
        self.assertEqual(([e.value for e in log.bellman_steps], [e.value for e in log.entry],
                          [e.value for e in log.distribution]), ([0.5], [0.1], [0.25]))


class RunTest(PlottingTest):

    def assert_figures(self, figdir):
        for name in FIGURES:
            with self.subTest(figure=name):
                path = os.path.join(figdir, name)
                self.assertTrue(os.path.isfile(path), f"{name} not written")
                size = png_size(path)
                self.assertIsNotNone(size, f"{name} is not a PNG file")
                self.assertGreater(min(size), 200)

    def test_fixed_wage_reference(self):
        figdir = os.path.join(self.tmp, "figs")
        result = run_tool(REFERENCE, "--out", figdir)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_figures(figdir)
        self.assertEqual(result.stderr.splitlines(),
                         [f"plot_results: warning: {REFERENCE}/Logfile.txt: 1 field printed "
                          "as overflow/NaN/Infinity (first at line 5), shown as gaps"])

    def test_wage_equilibrium_with_missing_values(self):
        out = copy_reference(os.path.join(self.tmp, "Output"))
        shutil.copyfile(WAGE_LOG, os.path.join(out, "Logfile.txt"))
        edit_lines(os.path.join(out, "W.txt"), {2760: "***************", 3010: "            NaN"})
        edit_lines(os.path.join(out, "NormMuSurv.txt"), {3098: "      -Infinity"})
        edit_lines(os.path.join(out, "agrid.txt"), {3: "            NaN"})
        edit_lines(os.path.join(out, "DecN.txt"), {2001: "******"})
        result = run_tool(out)       # figures go to OUTPUT_DIR/figures
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assert_figures(os.path.join(out, "figures"))
        warnings = result.stderr.splitlines()
        self.assertNotIn("Traceback", result.stderr)
        expected = [("agrid.txt", "1 field", "line 3"), ("W.txt", "2 fields", "line 2760"),
                    ("DecN.txt", "1 field", "line 2001"),
                    ("NormMuSurv.txt", "1 field", "line 3098"),
                    ("Logfile.txt", "2 fields", "line 5")]
        self.assertEqual(len(warnings), len(expected), result.stderr)
        for line, (name, count, first) in zip(warnings, expected):
            with self.subTest(file=name):
                self.assertTrue(line.startswith("plot_results: warning: "), line)
                self.assertIn(os.path.join(out, name) + ": " + count, line)
                self.assertIn(f"(first at {first})", line)

    def test_malformed_inputs(self):
        def remove(name):
            return lambda out: os.remove(os.path.join(out, name))

        def lines(name, count):
            return lambda out: keep_lines(os.path.join(out, name), count)

        def edit(name, lineno, text):
            return lambda out: edit_lines(os.path.join(out, name), {lineno: text})

        cases = [
            # (what, change, file named, what follows its name in the message)
            ("missing file", remove("W.txt"), "W.txt", ": file not found"),
            ("missing log", remove("Logfile.txt"), "Logfile.txt", ": file not found"),
            ("too few lines", lines("sizedist.txt", 249), "sizedist.txt",
             " line 250: missing (file has 249 lines, expected 250 = nl"),
            ("agrid shorter than the arrays", lines("agrid.txt", 19), "W.txt",
             " line 4751: unexpected extra line (file has 5000 lines, "
             "expected 4750 = na 19 x nl 250)"),
            ("one productivity point", lines("agrid.txt", 1), "agrid.txt",
             ": 1 line, expected 2..10000 productivity points"),
            ("two employment levels", lines("ellgrid.txt", 2), "ellgrid.txt",
             ": 2 lines, expected 3..1000000 employment levels"),
            ("file not drawn, too short", lines("Mu1.txt", 249), "Mu1.txt", " line 250: missing"),
            ("file not drawn, too long", lines("NormMuSurvN1.txt", 21), "NormMuSurvN1.txt",
             " line 21: unexpected extra line"),
            ("too many lines", lines("tra.txt", 401), "tra.txt", " line 401: unexpected extra"),
            ("not a number", edit("W.txt", 17, "  abc"), "W.txt",
             ' line 17: not a number: "  abc"'),
            ("empty field", edit("sizedist.txt", 3, ""), "sizedist.txt", " line 3: not a number"),
            ("not an integer", edit("DecN.txt", 5, "   1.5"), "DecN.txt",
             ' line 5: not an integer: "   1.5"'),
            ("employment index 0", edit("DecN.txt", 7, "     0"), "DecN.txt",
             " line 7: employment index 0 is out of range 1..250"),
            ("employment index past the grid", edit("DecN.txt", 4999, "   251"), "DecN.txt",
             " line 4999: employment index 251"),
            ("exit decision not 0/1", edit("DecX.txt", 250, "     2"), "DecX.txt",
             " line 250: exit decision 2"),
            ("log error not a number", edit("Logfile.txt", 9, "error =        abc"),
             "Logfile.txt", ' line 9: not a number: "error =        abc"'),
        ]
        for what, change, name, message in cases:
            with self.subTest(what):
                out = copy_reference(os.path.join(self.tmp, what.replace(" ", "_")))
                change(out)
                result = run_tool(out)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertNotIn("Traceback", result.stderr)
                stderr = result.stderr.splitlines()
                self.assertEqual(len(stderr), 1, result.stderr)
                self.assertTrue(stderr[0].startswith(
                    f"plot_results: {os.path.join(out, name)}{message}"), stderr[0])
                self.assertFalse(os.path.exists(os.path.join(out, "figures")),
                                 "figures written despite the error")

        out = copy_reference(os.path.join(self.tmp, "band_in_conf"))
        with open(os.path.join(out, "model.conf"), "w") as f:
            f.write("ent_first = 6\nent_last = 21\n")
        result = run_tool(out)
        self.assertEqual((result.returncode, result.stderr),
                         (2, f"plot_results: {os.path.join(out, 'model.conf')} line 2: "
                             "ent_last = 21 is outside 1..20 (na from agrid.txt)\n"))

        result = run_tool(os.path.join(self.tmp, "absent"))
        self.assertEqual(result.returncode, 2)
        self.assertEqual(result.stderr.strip(),
                         f"plot_results: {os.path.join(self.tmp, 'absent')}: no such directory")


class SmallRunTest(PlottingTest):
    """A run with other sizes, and the model.conf that sets its entrant band."""

    def test_draws(self):
        out = write_small(os.path.join(self.tmp, "Output"))
        result = run_tool(out)
        self.assertEqual((result.returncode, result.stderr), (0, ""))
        RunTest.assert_figures(self, os.path.join(out, "figures"))

    def test_bad_model_conf(self):
        cases = [
            # (what, model.conf or None for none, what follows its name in the message)
            ("no NAME = VALUE", "ent_first 2\n", ' line 1: not NAME = VALUE: "ent_first 2"'),
            ("no name", "# band\n= 3\n", " line 2: not NAME = VALUE"),
            ("no value", "ent_first = 2\nent_last =\n", " line 2: not NAME = VALUE"),
            ("not an integer", "ent_first = two\n",
             ' line 1: ent_first is not an integer: "two"'),
            ("not an integer (real)", "ent_first = 2\nent_last = 3.0\n",
             ' line 2: ent_last is not an integer: "3.0"'),
            ("given twice", "ent_first = 2\n\nent_first = 3\n",
             " line 3: ent_first given twice (first at line 1)"),
            ("first below 1", "ent_first = 0\nent_last = 3\n",
             " line 1: ent_first = 0 is outside 1..3 (na from agrid.txt)"),
            ("last past na", "ent_first = 2\nent_last = 4\n",
             " line 2: ent_last = 4 is outside 1..3"),
            ("last below first", "ent_first = 3\nent_last = 2\n",
             " line 2: ent_last = 2 is below ent_first = 3"),
            ("default last past na", "ent_first = 2\n",
             ": ent_last (default 13) is outside 1..3"),
            ("na disagrees with agrid", "na = 20\nent_first = 2\nent_last = 3\n",
             " line 1: na = 20, but agrid.txt has 3 lines"),
            ("nl disagrees with ellgrid", "nl = 250\nent_first = 2\nent_last = 3\n",
             " line 1: nl = 250, but ellgrid.txt has 4 lines"),
            ("no model.conf, default band past na", None,
             ": not found, and the default entrant band 6..13 is outside 1..3"),
        ]
        for what, conf, message in cases:
            with self.subTest(what):
                out = write_small(os.path.join(self.tmp, what.replace(" ", "_")), conf)
                result = run_tool(out)
                self.assertEqual(result.returncode, 2, result.stderr)
                stderr = result.stderr.splitlines()
                self.assertEqual(len(stderr), 1, result.stderr)
                self.assertTrue(stderr[0].startswith(
                    f"plot_results: {os.path.join(out, 'model.conf')}{message}"), stderr[0])
                self.assertFalse(os.path.exists(os.path.join(out, "figures")))


class MissingMatplotlibTest(unittest.TestCase):

    def test_one_line_advice(self):
        # Make "import matplotlib" fail inside a child interpreter.
        code = ("import runpy, sys; sys.modules['matplotlib'] = None; "
                f"sys.argv = ['plot_results.py', {REFERENCE!r}]; "
                f"runpy.run_path({TOOL!r}, run_name='__main__')")
        result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                                timeout=120)
        self.assertNotEqual(result.returncode, 0)
        self.assertNotIn("Traceback", result.stderr)
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertIn("install python3-matplotlib", lines[0])


if __name__ == "__main__":
    unittest.main()

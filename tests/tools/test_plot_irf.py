#!/usr/bin/env python3
"""Tests of tools/plot_irf.py: reading the responses' CSV, its errors, a figure.

Run from the repository root with python3 tests/tools/test_plot_irf.py.
The drawing test needs matplotlib and is skipped without it.
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
if HERE not in sys.path:
    sys.path.insert(0, HERE)

from tool_loading import PlottingTest, TempDirTest, load_tool, png_size, run_script, tool_path  # noqa: E402

TOOL = tool_path("plot_irf")
tool = load_tool("plot_irf")

# A shock's file: both signs, entry stopped (-inf) in period 0 at -EPS.
HEADER = "t,z,irf_wage,irf_entry_mass,z_neg,irf_wage_neg,irf_entry_mass_neg"
ROWS = ["-1,1,0,0,1,0,0",
        "0,1.05,7.6,105,0.95,-6.6,-inf",
        "1,1.045,6.9,18,0.955,-7.1,-160",
        "2,1.04,6.2,-30,0.96,-6.4,1.5"]


class ReadingTest(TempDirTest):
    def write(self, text):
        return super().write(text, "s.csv")

    def test_reads_both_signs_and_minus_infinity_as_a_gap(self):
        columns = tool.read_responses(self.write("\n".join([HEADER, *ROWS]) + "\n"))
        self.assertEqual(columns["t"], [-1, 0, 1, 2])
        self.assertEqual(columns["irf_wage_neg"][2], -7.1)
        self.assertNotEqual(columns["irf_entry_mass_neg"][1], columns["irf_entry_mass_neg"][1])

    def test_bad_files_stop_with_one_line(self):
        cases = [
            ("", "empty file"),
            ("t,wage\n-1,1\n0,1\n", "no response columns"),
            (HEADER + "\n", "no data lines"),
            (HEADER + "\n" + ROWS[0] + "\n0,1,x,0,1,0,0\n", "column 'irf_wage': not a number"),
            (HEADER + "\n" + ROWS[1] + "\n", "not the baseline"),
        ]
        for text, message in cases:
            with self.subTest(message):
                r = run_script(TOOL, self.write(text), "--out", os.path.join(self.tmp, "x.png"))
                self.assertEqual(r.returncode, 2)
                self.assertEqual(len(r.stderr.splitlines()), 1)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "x.png")))


class DrawingTest(PlottingTest):
    def test_draws_one_sign_and_both(self):
        one = ",".join(HEADER.split(",")[:4]), [",".join(r.split(",")[:4]) for r in ROWS]
        for header, rows in ((HEADER, ROWS), one):
            with self.subTest(header):
                path = os.path.join(self.tmp, "s.csv")
                with open(path, "w") as f:
                    f.write("\n".join([header, *rows]) + "\n")
                r = run_script(TOOL, path, "--periods", "2")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIsNotNone(png_size(os.path.join(self.tmp, "s.png")))


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Tests of tools/plot_transition.py: reading the path's CSV, its errors, a figure.

Run from the repository root with python3 tests/tools/test_plot_transition.py.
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

TOOL = tool_path("plot_transition")
tool = load_tool("plot_transition")

HEADER = "t,wage,entry_mass,theta,exitrate,JC,JD,consumption"
ROWS = ["-1,1,0.003,1,0.34,0.28,0.28,0.72",
        "0,0.9,0,0.5,0.13,0.12,0.12,0.78",
        "1,0.85,0.002,1,0.3,0.15,0.15,0.7",
        "2,0.85,0.0028,1,0.34,0.16,0.16,0.69"]


class ReadingTest(TempDirTest):
    def write(self, text):
        return super().write(text, "t.csv")

    def test_reads_every_column(self):
        columns = tool.read_path(self.write("\n".join([HEADER, *ROWS]) + "\n"))
        self.assertEqual(columns["t"], [-1, 0, 1, 2])
        self.assertEqual(columns["wage"][1], 0.9)

    def test_bad_files_stop_with_one_line(self):
        cases = [
            ("", "empty file"),
            (HEADER.replace(",JD", "") + "\n" + ROWS[0].rsplit(",", 1)[0] + "\n",
             "no column 'JD'"),
            (HEADER + "\n", "no data lines"),
            (HEADER + "\n" + ROWS[0] + "\n0,x,0,1,0,0,0,0\n", "column 'wage': not a number"),
            (HEADER + "\n" + ROWS[0] + "\n0,1\n", "2 fields, the header has 8"),
            (HEADER + "\n" + ROWS[1] + "\n" + ROWS[2] + "\n", "not the baseline"),
        ]
        for text, message in cases:
            with self.subTest(message):
                r = run_script(TOOL, self.write(text), "--out", os.path.join(self.tmp, "x.png"))
                self.assertEqual(r.returncode, 2)
                self.assertEqual(len(r.stderr.splitlines()), 1)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "x.png")))

    def test_a_missing_file(self):
        r = run_script(TOOL, os.path.join(self.tmp, "none.csv"))
        self.assertEqual(r.returncode, 2)
        self.assertIn("file not found", r.stderr)


class DrawingTest(PlottingTest):
    def test_draws_a_figure_with_and_without_consumption(self):
        for header, rows in ((HEADER, ROWS),
                             (HEADER.rsplit(",", 1)[0], [r.rsplit(",", 1)[0] for r in ROWS])):
            with self.subTest(header):
                path = os.path.join(self.tmp, "t.csv")
                with open(path, "w") as f:
                    f.write("\n".join([header, *rows]) + "\n")
                r = run_script(TOOL, path, "--periods", "2")
                self.assertEqual(r.returncode, 0, r.stderr)
                self.assertIsNotNone(png_size(os.path.join(self.tmp, "t.png")))


if __name__ == "__main__":
    unittest.main()

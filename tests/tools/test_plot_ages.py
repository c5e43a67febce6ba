#!/usr/bin/env python3
"""Tests of tools/plot_ages.py: reading the --ages file, its errors, the figure.

Run from the repository root with python3 -m unittest tests/tools/test_plot_ages.py.
The reading tests need only the standard library; the drawing test needs
matplotlib and is skipped without it.
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
if HERE not in sys.path:
    sys.path.insert(0, HERE)

from tool_loading import (PlottingTest, TempDirTest, load_tool,  # noqa: E402
                          png_size, run_script, tool_path)

TOOL = tool_path("plot_ages")
tool = load_tool("plot_ages")
HEADER = "age,firm_share,emp_share,survival,exit_hazard,avgemp,jc,jd,net_growth\n"


def row(age, hazard=0.5):
    return f"{age},0.1,0.2,1,{hazard},7.5,0.01,0.02,0.1\n"


class ReadTest(TempDirTest):
    def write(self, text):
        return super().write(text, "ages.csv")

    def test_rows_and_the_older_firms(self):
        table = tool.read_ages(self.write(HEADER + row(0, 0.75) + row(1) + row("1+", 0.25)))
        self.assertEqual(table["ages"], [0, 1])
        self.assertEqual(table["rows"][0]["exit_hazard"], 0.75)
        self.assertEqual(table["older"]["exit_hazard"], 0.25)

    def test_bad_files_end_with_one_line_and_status_2(self):
        cases = [
            ("", "the file is empty"),
            ("age,x\n" + row(0), "line 1 is not the header"),
            (HEADER + row(0) + row(2) + row("2+"), "age \"2\" where 1 or 0+ belongs"),
            (HEADER + row(0) + "1,0.1,0.2\n", "line 3 has 3 fields"),
            (HEADER + row(0) + row(1), "no rows of ages 0..J followed by the row J+"),
            (HEADER + row(0) + row("0+") + row(1), "line 4 follows the row of the older"),
            (HEADER + "0,0.1,x,1,0.5,7.5,0.01,0.02,0.1\n" + row("0+"),
             "line 2: emp_share is \"x\", not a number"),
        ]
        for text, message in cases:
            with self.subTest(message=message):
                r = run_script(TOOL, self.write(text), "--out", os.path.join(self.tmp, "o.png"))
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stderr.count("\n"), 1)
                self.assertIn(message, r.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.tmp, "o.png")))
        r = run_script(TOOL, os.path.join(self.tmp, "missing.csv"))
        self.assertEqual(r.returncode, 2)
        self.assertIn("file not found", r.stderr)


class DrawTest(PlottingTest):
    def test_writes_the_figure(self):
        path = os.path.join(self.tmp, "ages.csv")
        with open(path, "w") as f:
            f.write(HEADER + "".join(row(j, 0.75 / (j + 1)) for j in range(21)) + row("20+"))
        r = run_script(TOOL, path)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertIsNotNone(png_size(os.path.join(self.tmp, "ages.png")))


if __name__ == "__main__":
    unittest.main()

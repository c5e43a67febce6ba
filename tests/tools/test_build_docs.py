#!/usr/bin/env python3
"""Tests of tools/build_docs.py: what it makes of `firmdyn params` and of an
executed notebook. The whole build (Sphinx, the kernel) is the CTest test
`docs`; these pin the two conversions whose faults would not fail it.

Run from the repository root with
    python3 -m unittest tests/tools/test_build_docs.py
"""

import base64
import os
import pathlib
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.dont_write_bytecode = True
if HERE not in sys.path:
    sys.path.insert(0, HERE)

from tool_loading import TempDirTest, load_tool, run_script, tool_path  # noqa: E402

build_docs = load_tool("build_docs")

PARAMS = """\
name        default   class    allowed                           meaning
beta        0.8       single   0 < beta < 1                      discount factor
nl          250       integer  3 to 1000000, na*nl <= 50000000   employment grid points
wage_method seed      word     seed or bracket                   a | in the text
cost_treatment transfer  word     transfer or resource              a name wider than its column

Notes after the table,
on two lines.
"""


class ParamsTableTest(unittest.TestCase):
    def test_rows_keep_every_cell_and_the_notes_follow(self):
        page = build_docs.params_table(PARAMS)
        rows = [line for line in page.splitlines() if line.startswith("| ")]
        self.assertEqual(rows[0], "| name | default | class | allowed | meaning |")
        self.assertEqual(rows[1:], [
            "| `beta` | `0.8` | single | 0 < beta < 1 | discount factor |",
            "| `nl` | `250` | integer | 3 to 1000000, na*nl <= 50000000 | employment grid points |",
            "| `wage_method` | `seed` | word | seed or bracket | a \\| in the text |",
            "| `cost_treatment` | `transfer` | word | transfer or resource | a name wider than its column |",
        ])
        self.assertIn("```text\nNotes after the table,\non two lines.\n```", page)

    def test_a_line_without_its_five_columns_stops_the_build(self):
        # The range and the meaning run together: one space between them.
        joined = PARAMS.replace("0 < beta < 1                      discount", "0 < beta < 1 discount")
        with self.assertRaises(SystemExit) as stop:
            build_docs.params_table(joined)
        self.assertIn("a line of 5 columns expected", str(stop.exception))


class SubcommandsTest(unittest.TestCase):
    def test_the_names_under_subcommands_in_their_order(self):
        help_text = ("firmdyn: a program\nUsage: firmdyn [OPTIONS] [SUBCOMMAND]\n\nOptions:\n"
                     "  -h,--help                   Print this help message and exit\n\n"
                     "Subcommands:\n  solve                       solve one model\n"
                     "  transition                  the path\n\n")
        self.assertEqual(build_docs.subcommands(help_text), ["solve", "transition"])
        self.assertEqual(build_docs.subcommands("Usage: firmdyn\n"), [])


class NotebookPageTest(TempDirTest):
    def test_every_kind_of_output_reaches_the_page(self):
        import nbformat
        from nbformat.v4 import new_code_cell, new_markdown_cell, new_notebook, new_output

        png = b"\x89PNG\r\n\x1a\n" + b"\0" * 16
        nb = new_notebook(cells=[
            new_markdown_cell("# Title\n\nSome text."),
            new_code_cell("print('```')", outputs=[
                new_output("stream", name="stdout", text="```\n")]),
            new_code_cell("df", outputs=[
                new_output("execute_result", data={"text/html": "<table></table>",
                                                   "text/plain": "df"}, execution_count=1)]),
            new_code_cell("fig", outputs=[
                new_output("display_data", data={"image/png": base64.b64encode(png).decode(),
                                                 "text/plain": "<Figure>"})]),
            new_code_cell("1 + 1", outputs=[
                new_output("execute_result", data={"text/plain": "2"}, execution_count=2)]),
        ])
        nbformat.validate(nb)
        figures = pathlib.Path(self.tmp) / "nb_files"
        figures.mkdir()
        page = build_docs.notebook_page(nb, figures, "nb")
        self.assertTrue(page.startswith("# Title\n\nSome text.\n"))
        # A fence longer than the backticks inside it.
        self.assertIn("````python\nprint('```')\n````", page)
        self.assertIn("````text\n```\n````", page)
        self.assertIn("```{raw} html\n<div class=\"notebook-output\">\n<table></table>\n</div>\n```",
                      page)
        self.assertIn("![figure 1 of the notebook](nb_files/nb_1.png)", page)
        self.assertEqual((figures / "nb_1.png").read_bytes(), png)
        self.assertIn("```text\n2\n```", page)
        self.assertNotIn("<Figure>", page)
        self.assertIn("{download}`The notebook with these outputs <nb.ipynb>`", page)


class UnwritableOutTest(unittest.TestCase):
    def test_a_folder_that_cannot_be_made_is_one_line(self):
        # sysfs takes no new folder (EPERM, or EROFS where it is mounted
        # read-only): the build stops before it needs firmdyn or Sphinx.
        out = "/sys/firmdyn-docs"
        done = run_script(tool_path("build_docs"), "--firmdyn", "firmdyn", "--pythonpath", ".",
                          "--mathjax", ".", "--out", out)
        self.assertEqual(done.returncode, 1, done.stderr)
        lines = done.stderr.splitlines()
        self.assertEqual(len(lines), 1, done.stderr)
        self.assertTrue(lines[0].startswith(f"build_docs: {out}: "), lines)
        self.assertEqual(done.stdout, "")


if __name__ == "__main__":
    unittest.main()

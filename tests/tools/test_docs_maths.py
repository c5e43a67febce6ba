#!/usr/bin/env python3
"""The built pages' maths typeset with no network: every page of HTML that
holds maths loads MathJax from its own _static folder, and headless
Chromium, opening the page from disk, finds one typeset formula (a MathJax
frame) for each formula Sphinx wrote and no MathJax error.

Usage: python3 tests/tools/test_docs_maths.py BUILD/docs/html

Exits 77 (CTest's skip) with one line when no Chromium is on PATH.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

FORMULA = re.compile(r'<(?:span|div) class="math notranslate nohighlight">')
FRAME = re.compile(r'id="MathJax-Element-\d+-Frame"')
SCRIPT = re.compile(r'<script[^>]*\bsrc="([^"]*MathJax\.js[^"]*)"')


def browser():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        if shutil.which(name):
            return shutil.which(name)
    return None


def dom(chromium, page):
    """The page's DOM once its scripts ran, in a fresh profile that reaches
    for no network."""
    with tempfile.TemporaryDirectory() as profile:
        cmd = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
               "--disable-background-networking", "--disable-component-update", "--disable-sync",
               f"--user-data-dir={profile}"]
        if os.geteuid() == 0:
            cmd.append("--no-sandbox")  # Chromium refuses root without it
        # Virtual time: the page's timers run until it is idle, however slow the machine.
        cmd += ["--virtual-time-budget=60000", "--dump-dom", page.as_uri()]
        done = subprocess.run(cmd, capture_output=True, text=True, timeout=240)
    if done.returncode != 0:
        sys.exit(f"docs_maths: {chromium} failed on {page.name} ({done.returncode}):\n"
                 f"{done.stderr}")
    return done.stdout


def main():
    html = pathlib.Path(sys.argv[1]).resolve()
    chromium = browser()
    if not chromium:
        print("docs_maths: skipped: no chromium on PATH (apt-get install chromium)")
        return 77
    pages = {p: len(FORMULA.findall(p.read_text())) for p in sorted(html.glob("*.html"))}
    pages = {p: n for p, n in pages.items() if n}
    if html / "model.html" not in pages:
        return f"docs_maths: {html / 'model.html'} holds no maths"
    failures = []
    for page, count in pages.items():
        sources = SCRIPT.findall(page.read_text())
        if len(sources) != 1 or "://" in sources[0]:
            failures.append(f"{page.name}: MathJax from {sources}, not the pages' own copy")
            continue
        if not (page.parent / sources[0].split("?")[0]).is_file():
            failures.append(f"{page.name}: {sources[0]} is missing")
            continue
        text = dom(chromium, page)
        frames = len(FRAME.findall(text))
        if frames != count:
            failures.append(f"{page.name}: {frames} of {count} formulas typeset")
        elif "Math Processing Error" in text or 'class="mjx-merror"' in text:
            failures.append(f"{page.name}: MathJax could not typeset a formula (a part missing?)")
    for line in failures:
        print("docs_maths:", line)
    if failures:
        return 1
    print(f"docs_maths: every formula typeset on {len(pages)} pages: "
          + ", ".join(f"{p.stem} {n}" for p, n in pages.items()))
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Build the documentation into OUT/html, with warnings as errors.

Usage: python3 tools/build_docs.py --firmdyn PROGRAM --pythonpath DIR --mathjax DIR --out OUT

The pages of docs/ are copied into OUT/source with what only a build can
give added beside them:

  _generated/params.md        the parameter table, from `firmdyn params`
  _generated/help.md          each subcommand's `--help`, as `firmdyn --help`
                              lists them
  _generated/CHANGELOG.md     the repository's changelog, for changelog.md
  firing_costs.md             examples/firing_costs.ipynb, executed (the
                              module imported from DIR), with its outputs;
                              the executed notebook is OUT/firing_costs.ipynb

then Sphinx (MyST pages, and the API reference from the docstrings of the
module in DIR) writes OUT/html, with the release `firmdyn --version`
reports. The parts of MathJax 2 (Debian: libjs-mathjax) that typeset TeX as
HTML are copied into OUT/html/_static/mathjax, so the maths renders with no
network. A cell that raises, a warning of Sphinx, a page missing from the
table of contents or a call or class of the module missing from the API
reference fails the build with exit status 1, and so does a file that
cannot be read or written (one line naming it). Nothing is written outside
OUT: Jupyter's, IPython's and matplotlib's folders are made inside it, so a
read-only home is no matter.
"""

import argparse
import base64
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


def copy_pages(source, dest):
    """Copies the tree of docs/ (files made by the umask, not copied modes)."""
    if dest.exists():
        shutil.rmtree(dest)
    for folder, dirs, files in os.walk(source):
        dirs[:] = sorted(d for d in dirs if not d.startswith((".", "__")))
        target = dest / pathlib.Path(folder).relative_to(source)
        target.mkdir(parents=True, exist_ok=True)
        for name in sorted(files):
            shutil.copyfile(pathlib.Path(folder) / name, target / name)


def params_table(text):
    """Turns `firmdyn params` into a MyST table and the notes after the table's
    blank line into a text block. A row is a name, a default and a class (one
    word each), then the allowed range and the meaning, which have spaces of
    their own and are told apart by the run of two or more spaces between
    them (a long name can push a row off the header's columns)."""
    table, _, notes = text.partition("\n\n")
    lines = table.splitlines()
    names = lines[0].split()
    out = ["| " + " | ".join(names) + " |", "|" + "---|" * len(names)]
    for line in lines[1:]:
        name, default, cls, rest = (line.split(None, 3) + ["", "", "", ""])[:4]
        cells = [name, default, cls] + re.split(r"\s{2,}", rest.strip(), maxsplit=1)
        if len(cells) != len(names) or not all(cells):
            sys.exit(f"build_docs: firmdyn params: a line of {len(names)} columns expected: {line}")
        cells = [c.replace("|", "\\|") for c in cells]
        cells[0] = f"`{cells[0]}`"
        cells[1] = f"`{cells[1]}`"
        out.append("| " + " | ".join(cells) + " |")
    text = "\n".join(out) + "\n"
    if notes.strip():
        text += "\n`firmdyn params` closes with:\n\n" + fence(notes, "text")
    return text


# What MathJax needs for TeX in, HTML out (conf.py: config=TeX-AMS_CHTML),
# with the extensions a formula may load and the web fonts.
MATHJAX_PARTS = ["MathJax.js", "config/TeX-AMS_CHTML.js", "extensions", "jax/element",
                 "jax/input/TeX", "jax/output/CommonHTML", "fonts/HTML-CSS/TeX/woff"]


def copy_mathjax(mathjax, static):
    """The parts of MathJax into the pages' _static/mathjax."""
    for part in MATHJAX_PARTS:
        source, target = mathjax / part, static / "mathjax" / part
        if not source.exists():
            sys.exit(f"build_docs: {source} is missing (apt-get install libjs-mathjax)")
        target.parent.mkdir(parents=True, exist_ok=True)
        if source.is_dir():
            shutil.copytree(source, target, dirs_exist_ok=True)
        else:
            shutil.copyfile(source, target)


def check_api_reference(page):
    """Every public call and class of the module has its entry on the API reference."""
    names = run([sys.executable, "-B", "-c",
                 "import firmdyn\n"
                 "for n in dir(firmdyn):\n"
                 "    o = getattr(firmdyn, n)\n"
                 "    if not n.startswith('_') and callable(o) and "
                 "str(getattr(o, '__module__', '')).startswith('firmdyn'):\n"
                 "        print(n)"])
    text = page.read_text()
    missing = [n for n in names.split() if f'id="firmdyn.{n}"' not in text]
    if missing:
        sys.exit(f"build_docs: {page.name} has no entry for firmdyn.{', firmdyn.'.join(missing)}")


def run(cmd):
    done = subprocess.run(cmd, capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"build_docs: {' '.join(map(str, cmd))} exited with {done.returncode}:\n{done.stderr}")
    return done.stdout


def subcommands(help_text):
    """The subcommands that `firmdyn --help` lists, in its order."""
    listed = help_text.split("Subcommands:", 1)[1] if "Subcommands:" in help_text else ""
    return [line.split()[0] for line in listed.splitlines() if line.startswith("  ") and line.strip()]


def generate_reference(firmdyn, generated):
    """The parameter table, and every subcommand's --help as one page part."""
    generated.mkdir(parents=True, exist_ok=True)
    (generated / "params.md").write_text(params_table(run([firmdyn, "params"])))
    names = subcommands(run([firmdyn, "--help"]))
    if not names:
        sys.exit("build_docs: firmdyn --help lists no subcommands")
    parts = []
    for sub in names:
        parts.append(f"```{{rubric}} firmdyn {sub} --help\n```\n\n" +
                     fence(run([firmdyn, sub, "--help"]), "text"))
    (generated / "help.md").write_text("\n".join(parts))
    shutil.copyfile(ROOT / "CHANGELOG.md", generated / "CHANGELOG.md")


def fence(text, info):
    """A code fence longer than any run of backticks in text."""
    ticks = "`" * max(3, max((len(r) for r in re.findall("`+", text)), default=0) + 1)
    return f"{ticks}{info}\n{text.rstrip()}\n{ticks}\n"


def notebook_page(nb, figures, stem):
    """The executed notebook as a MyST page: its markdown, its code and every output."""
    parts = []
    count = 0
    for cell in nb.cells:
        if cell.cell_type == "markdown":
            parts.append(cell.source.rstrip() + "\n")
            continue
        if cell.cell_type != "code":
            continue
        parts.append(fence(cell.source, "python"))
        for output in cell.get("outputs", []):
            kind = output.output_type
            if kind == "stream":
                parts.append(fence(output.text, "text"))
            elif kind in ("execute_result", "display_data"):
                data = output.data
                if "image/png" in data:
                    count += 1
                    name = f"{stem}_{count}.png"
                    (figures / name).write_bytes(base64.b64decode(data["image/png"]))
                    parts.append(f"![figure {count} of the notebook]({figures.name}/{name})\n")
                elif "text/html" in data:
                    parts.append("```{raw} html\n<div class=\"notebook-output\">\n"
                                 + data["text/html"].rstrip() + "\n</div>\n```\n")
                elif "text/plain" in data:
                    parts.append(fence(data["text/plain"], "text"))
    parts.append(f"{{download}}`The notebook with these outputs <{stem}.ipynb>`, as this build "
                 "executed it.\n")
    return "\n".join(parts)


def execute_notebook(path, out, pythonpath, source):
    """Runs every cell of the notebook in a kernel of this Python; a failing cell ends the build."""
    import nbclient
    import nbformat

    home = out / "jupyter"
    for sub in ("data/kernels/firmdyn-build", "runtime", "config", "ipython", "matplotlib", "work"):
        (home / sub).mkdir(parents=True, exist_ok=True)
    # The kernel is this interpreter, the one the module was built for.
    kernel = {"argv": [sys.executable, "-B", "-m", "ipykernel_launcher", "-f", "{connection_file}"],
            "display_name": "firmdyn build", "language": "python"}
    (home / "data/kernels/firmdyn-build/kernel.json").write_text(json.dumps(kernel))
    env = {
        "PYTHONPATH": os.pathsep.join(filter(None, [str(pythonpath), os.environ.get("PYTHONPATH")])),
        "JUPYTER_DATA_DIR": str(home / "data"),
        "JUPYTER_PATH": str(home / "data"),
        "JUPYTER_RUNTIME_DIR": str(home / "runtime"),
        "JUPYTER_CONFIG_DIR": str(home / "config"),
        "JUPYTER_PLATFORM_DIRS": "1",
        "IPYTHONDIR": str(home / "ipython"),
        "MPLCONFIGDIR": str(home / "matplotlib"),
        "MPLBACKEND": "module://matplotlib_inline.backend_inline",
        "PYDEVD_DISABLE_FILE_VALIDATION": "1",  # the kernel's debugger, never used here
    }
    os.environ.update(env)
    nb = nbformat.read(path, as_version=4)
    client = nbclient.NotebookClient(nb, kernel_name="firmdyn-build", timeout=None,
                                     startup_timeout=600,
                                     resources={"metadata": {"path": str(home / "work")}})
    try:
        client.execute()
    except nbclient.exceptions.CellExecutionError as e:
        plain = re.sub("\x1b\\[[0-9;]*m", "", str(e))  # the traceback's colours
        sys.exit(f"build_docs: a cell of {path.name} failed:\n{plain}")
    nb.metadata.pop("widgets", None)
    nbformat.write(nb, out / path.name)
    shutil.copyfile(out / path.name, source / path.name)
    figures = source / f"{path.stem}_files"
    figures.mkdir(exist_ok=True)
    (source / f"{path.stem}.md").write_text(notebook_page(nb, figures, path.stem))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--firmdyn", required=True, type=pathlib.Path, help="the built firmdyn")
    parser.add_argument("--pythonpath", required=True, type=pathlib.Path,
                        help="the folder of the built Python module")
    parser.add_argument("--mathjax", required=True, type=pathlib.Path,
                        help="the folder of MathJax 2's MathJax.js")
    parser.add_argument("--out", required=True, type=pathlib.Path, help="the build's folder")
    args = parser.parse_args()
    out = args.out.resolve()
    source = out / "source"
    try:
        copy_pages(ROOT / "docs", source)
        generate_reference(args.firmdyn.resolve(), source / "_generated")
        execute_notebook(ROOT / "examples" / "firing_costs.ipynb", out, args.pythonpath.resolve(),
                         source)
    except OSError as e:  # a folder that cannot be made, a full or read-only file system
        sys.exit(f"build_docs: {e.filename or out}: {e.strerror or e}")
    sphinx = [sys.executable, "-B", "-m", "sphinx", "-b", "html", "-W", "--keep-going", "-q", "-E",
              "-d", str(out / "doctrees"), str(source), str(out / "html")]
    version = run([args.firmdyn.resolve(), "--version"]).split()[-1]
    # The API reference imports the module that the notebook ran.
    done = subprocess.run(sphinx, env={**os.environ, "FIRM_DOCS_SOURCE": str(ROOT / "docs"),
                                       "FIRM_RELEASE": version})
    if done.returncode != 0:
        sys.exit(f"build_docs: Sphinx failed (status {done.returncode}); the pages are in {source}")
    copy_mathjax(args.mathjax.resolve(), out / "html" / "_static")
    check_api_reference(out / "html" / "api.html")
    print(f"build_docs: wrote {out / 'html' / 'index.html'}")


if __name__ == "__main__":
    main()

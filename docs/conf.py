# docs/conf.py - Sphinx settings for the pages of docs/ (MyST Markdown).
#
# Built by tools/build_docs.py (the `docs` target and test), which adds the
# pages generated from the built programs and the executed notebook.
import importlib.util
import os

project = "firmdyn"
author = "the firmdyn developers"
copyright = "the firmdyn developers"
# What the built firmdyn --version says (tools/build_docs.py passes it).
release = version = os.environ.get("FIRM_RELEASE", "")

extensions = ["myst_parser", "sphinx.ext.autodoc", "sphinx.ext.napoleon", "sphinx.ext.mathjax"]
source_suffix = {".md": "markdown"}
root_doc = "index"
exclude_patterns = ["_generated", "**/_generated", "*_files"]
myst_enable_extensions = ["colon_fence", "dollarmath", "amsmath", "deflist"]
myst_heading_anchors = 3

# The API reference (api.md): the built module's docstrings, numpydoc sections
# read by napoleon; members in the module's order.
napoleon_google_docstring = False
napoleon_numpy_docstring = True
napoleon_use_rtype = False
autodoc_member_order = "bysource"
autodoc_typehints = "signature"

# Maths by the copy of MathJax 2 that tools/build_docs.py puts into
# _static/mathjax: no network. TeX in, HTML out; MathJax reads the \( \) and
# \[ \] that Sphinx writes, so MyST leaves its configuration alone.
mathjax_path = "mathjax/MathJax.js?config=TeX-AMS_CHTML"
mathjax2_config = {"showMathMenu": False, "messageStyle": "none"}
myst_update_mathjax = False

html_theme = "furo" if importlib.util.find_spec("furo") else "alabaster"
html_title = f"firmdyn {release}".strip()
html_static_path = ["_static"]
html_css_files = ["notebook.css", "code.css"]
html_last_updated_fmt = None
html_show_sourcelink = False

# Options such as --set stay as written (no en dashes, no curly quotes).
smartquotes = False

# A link from a page to a file of the repository outside docs/ (../README.md,
# ../tools/plot_sweep.py) works where the Markdown is read as it is; here it
# keeps its text without a link. Links to anything else that does not exist
# still fail the build. tools/build_docs.py names the pages' own folder.
import pathlib

_pages = pathlib.Path(os.environ.get("FIRM_DOCS_SOURCE", pathlib.Path(__file__).resolve().parent))


def _repository_file(app, env, node, contnode):
    target = node.get("reftarget", "").split("#", 1)[0]
    if not target or "://" in target:
        return None
    path = (_pages / pathlib.Path(node.get("refdoc", "index")).parent / target).resolve()
    inside = _pages.parent.resolve() in path.parents
    return contnode if inside and path.exists() and _pages.resolve() not in path.parents else None


# A call's signature written in its docstring's text (pybind11 puts one
# there) has **kwargs, which reStructuredText would read as the start of bold
# text: the stars are escaped where a name and a comma or parenthesis follow.
import re

_kwargs = re.compile(r"(?<![\\*])\*\*(?=\w+[,)])")


def _escape_kwargs(app, what, name, obj, options, lines):
    lines[:] = [_kwargs.sub(r"\*\*", line) for line in lines]


def setup(app):
    app.connect("missing-reference", _repository_file)
    app.connect("autodoc-process-docstring", _escape_kwargs)

# docs/conf.py - Sphinx settings for the pages of docs/ (MyST Markdown).
#
# Built by tools/build_docs.py (the `docs` target and test), which adds the
# pages generated from the built programs and the executed notebook.
import importlib.util

project = "firmdyn"
author = "the firmdyn developers"
copyright = "the firmdyn developers"

extensions = ["myst_parser"]
source_suffix = {".md": "markdown"}
root_doc = "index"
exclude_patterns = ["_generated", "**/_generated", "*_files"]
myst_enable_extensions = ["colon_fence", "dollarmath"]
myst_heading_anchors = 3

html_theme = "furo" if importlib.util.find_spec("furo") else "alabaster"
html_title = "firmdyn"
html_static_path = ["_static"]
html_css_files = ["notebook.css"]
html_last_updated_fmt = None
html_show_sourcelink = False

# Options such as --set stay as written (no en dashes, no curly quotes).
smartquotes = False

# A link from a page to a file of the repository outside docs/ (../README.md,
# ../tools/plot_sweep.py) works where the Markdown is read as it is; here it
# keeps its text without a link. Links to anything else that does not exist
# still fail the build. tools/build_docs.py names the pages' own folder.
import os
import pathlib

_pages = pathlib.Path(os.environ.get("FIRM_DOCS_SOURCE", pathlib.Path(__file__).resolve().parent))


def _repository_file(app, env, node, contnode):
    target = node.get("reftarget", "").split("#", 1)[0]
    if not target or "://" in target:
        return None
    path = (_pages / pathlib.Path(node.get("refdoc", "index")).parent / target).resolve()
    inside = _pages.parent.resolve() in path.parents
    return contnode if inside and path.exists() and _pages.resolve() not in path.parents else None


def setup(app):
    app.connect("missing-reference", _repository_file)

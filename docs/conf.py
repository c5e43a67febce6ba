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

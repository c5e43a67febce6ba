"""What the tests of the figure tools share: loading a tool from its file,
running it as a script, skipping when matplotlib is missing, a temporary
folder per test, and reading a PNG file's size."""

import importlib.util
import os
import struct
import subprocess
import sys
import tempfile
import unittest

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def tool_path(name):
    """The file of the tool `name`, e.g. "plot_sweep"."""
    return os.path.join(REPO, "tools", name + ".py")


def load_tool(name):
    """Import the tool `name` from its file, as its tests see it."""
    found = importlib.util.spec_from_file_location(name, tool_path(name))
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def run_script(tool, *args):
    """Run the tool file `tool` as a script from the repository root."""
    return subprocess.run([sys.executable, tool, *args], capture_output=True, text=True,
                          cwd=REPO, timeout=300)


def matplotlib_missing():
    """None when matplotlib and numpy import, else the reason to skip."""
    try:
        import matplotlib  # noqa: F401
        import numpy  # noqa: F401
    except ImportError as e:
        return (f"{e.name or 'matplotlib'} is not importable by {sys.executable}: "
                f"install python3-matplotlib python3-numpy, or run the tests with "
                f"/usr/bin/python3")
    return None


def png_size(path):
    """(width, height) from the IHDR chunk, or None if not a PNG file."""
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


class TempDirTest(unittest.TestCase):
    """Each test gets a temporary folder, self.tmp, removed after it."""

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.tmp = tmp.name

    def write(self, text, name):
        """Write `text` to the file `name` in self.tmp and return its path."""
        path = os.path.join(self.tmp, name)
        with open(path, "w") as f:
            f.write(text)
        return path


class PlottingTest(TempDirTest):
    """A TempDirTest whose tests are all skipped without matplotlib and numpy."""

    @classmethod
    def setUpClass(cls):
        reason = matplotlib_missing()
        if reason:
            raise unittest.SkipTest(reason)

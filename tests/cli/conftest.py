"""Shared helpers of the firmdyn command-line tests.

The test runner passes the programs and the reference data in the
environment: FIRMDYN, FIXED_WAGE, WAGE_EQUILIBRIUM, TEST_DATA.
"""

import os
import re
import subprocess

import pytest

FIRMDYN = os.environ.get("FIRMDYN", "firmdyn")
FIXED_WAGE = os.environ.get("FIXED_WAGE", "fixed_wage")
WAGE_EQUILIBRIUM = os.environ.get("WAGE_EQUILIBRIUM", "wage_equilibrium")
TEST_DATA = os.environ.get("TEST_DATA", os.path.join(os.path.dirname(__file__), "..", "data"))

RESULT_FILES = ["W.txt", "DecN.txt", "DecX.txt", "Mu.txt", "tra.txt", "sizedist.txt",
                "ellgrid.txt", "agrid.txt", "Mu1.txt", "NormMuSurv.txt",
                "NormMuSurvN1.txt", "MuEnt1st.txt"]

_STAMP = re.compile(rb"started at \d\d-[A-Z][a-z]{2}-\d\d \d\d:\d\d:\d\d  \r\n")


def masked(log: bytes) -> bytes:
    """The log with the date and time of every stamp line replaced."""
    return _STAMP.sub(b"started at <stamp>\r\n", log)


# Seconds after which a run has hung: a limit that guards against a hang
# only, far above what any run takes under the sanitizers on a loaded machine.
HANG = 900


def run(args, cwd, timeout=HANG, **kw):
    """Runs a program; returns the CompletedProcess (bytes)."""
    return subprocess.run(args, cwd=cwd, capture_output=True, timeout=timeout, **kw)


def firmdyn(*args, cwd, timeout=HANG):
    return run([FIRMDYN, *args], cwd=cwd, timeout=timeout)


def read(path) -> bytes:
    with open(path, "rb") as f:
        return f.read()


def same_outputs(dir_a, dir_b):
    """Asserts that two output folders hold the same log (stamps masked) and files."""
    assert masked(read(os.path.join(dir_a, "Logfile.txt"))) == \
        masked(read(os.path.join(dir_b, "Logfile.txt")))
    for name in RESULT_FILES:
        assert read(os.path.join(dir_a, name)) == read(os.path.join(dir_b, name)), name


def listing(folder):
    """Every path under folder, for checking that nothing was written."""
    out = []
    for root, dirs, files in os.walk(folder):
        out += [os.path.relpath(os.path.join(root, n), folder) for n in dirs + files]
    return sorted(out)


@pytest.fixture
def work(tmp_path):
    return str(tmp_path)

"""firmdyn transition: the CSV against the table and the records, --strict,
bad input, a failed write, a stop signal."""

import csv
import os
import signal
import subprocess

import pytest

from conftest import FIRMDYN, HANG, firmdyn, listing

BRACKET = ["--set", "wage_method=bracket"]
SMALL = ["--set", "na=10", "--set", "nl=60"]


def rows(work, name):
    return list(csv.DictReader(open(os.path.join(work, name))))


def test_the_csv_holds_every_period_and_the_table_its_main_columns(work):
    r = firmdyn("transition", *BRACKET, "--policy", "hire_cost=0.5", "--csv", "t.csv", cwd=work)
    assert r.returncode == 0, r.stderr
    path = rows(work, "t.csv")
    assert path[0]["t"] == "-1" and [int(p["t"]) for p in path[1:]] == list(range(len(path) - 1))
    assert path[1]["entry_binds"] == "0" and path[-1]["entry_binds"] == "1"
    assert {"consumption", "utility", "theta", "JC", "JD"} <= set(path[0])
    lines = r.stdout.decode().splitlines()
    shown = [line.split() for line in lines[1:lines.index("")]]
    ts = [int(s[0]) for s in shown]
    last = len(path) - 2
    assert ts == list(range(11)) + list(range(20, last, 10)) + [last]
    for s in shown:  # the table's reals are the CSV's to 6 significant digits
        p = path[int(s[0]) + 1]
        assert s[1:] == [f"{float(p[c]):.6g}" for c in ("wage", "entry_mass", "theta", "exitrate",
                                                         "JC", "JD", "consumption")]
    assert "path            0.0178" in r.stdout.decode()


def test_strict_fails_a_wage_path_cut_short(work):
    args = ["transition", *BRACKET, "--policy", "hire_cost=0.5", "--max-iter", "1"]
    loose = firmdyn(*args, cwd=work)
    assert loose.returncode == 0
    assert "warning: the wage path did not meet the equilibrium conditions" in loose.stderr.decode()
    assert firmdyn(*args, "--strict", cwd=work).returncode == 3


BAD = [
    (["--policy", "na=30"], "--policy na: changes the state space"),
    (["--policy", "ell_max=100"], "--policy ell_max: changes the state space"),
    (["--policy", "fire_cost=0.1", "--periods", "0"], "--periods: must be >= 1"),
    (["--policy", "fire_cost=0.1", "--tol", "0"], "--tol: must be > 0"),
    (["--policy", "fire_cost=0.1", "--max-iter", "0"], "--max-iter: must be >= 1"),
    (["--policy", "fire_cost=-1"], "--policy fire_cost=-1: fire_cost: must be >= 0"),
    ([], "--policy: at least one NAME=VALUE"),
]


@pytest.mark.parametrize("args,message", BAD, ids=[" ".join(a) or "none" for a, _ in BAD])
def test_bad_input_writes_nothing(work, args, message):
    before = listing(work)
    r = firmdyn("transition", *args, "--csv", "t.csv", cwd=work)
    assert r.returncode == 2
    lines = r.stderr.decode().splitlines()
    assert len(lines) == 1 and message in lines[0], r.stderr
    assert r.stdout == b"" and listing(work) == before


def test_a_failed_write_is_reported_with_solves_status(work):
    r = firmdyn("transition", *SMALL, "--policy", "fire_cost=0.1", "--csv", "/dev/full", cwd=work)
    assert r.returncode == 38
    assert "/dev/full" in r.stderr.decode()


def test_a_stop_signal_ends_it_cleanly(work):
    p = subprocess.Popen([FIRMDYN, "transition", "--set", "na=160", *BRACKET, "--policy",
                          "hire_cost=0.5", "--csv", "t.csv"], cwd=work,
                         stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    try:
        p.wait(timeout=0.5)
    except subprocess.TimeoutExpired:
        p.send_signal(signal.SIGTERM)
    out, err = p.communicate(timeout=HANG)
    if p.returncode == 0:
        pytest.skip("finished before the signal")
    assert p.returncode == 128 + signal.SIGTERM
    assert b"interrupted" in err and out == b""

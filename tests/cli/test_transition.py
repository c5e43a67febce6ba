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
    assert "path            -0.0183" in r.stdout.decode()


def test_strict_fails_a_wage_path_cut_short(work):
    args = ["transition", *BRACKET, "--policy", "hire_cost=0.5", "--max-iter", "1"]
    loose = firmdyn(*args, cwd=work)
    assert loose.returncode == 0
    assert "warning: the wage path did not meet the equilibrium conditions" in loose.stderr.decode()
    assert firmdyn(*args, "--strict", cwd=work).returncode == 3


@pytest.mark.parametrize("periods,fix", [("40", "(raise the horizon, periods)"),
                                         ("400", "no longer falls: P's values still move at "
                                                 "the values' tolerance (tighten tolV)")])
def test_a_path_short_of_the_new_state_names_what_holds_it(work, periods, fix):
    # Under an exit shock the exit chances follow P's values to their last
    # digits: at tolV = 1e-6 the path settles 7e-9 from P' and a longer
    # horizon does not help; tolV = 1e-10 closes the gap.
    args = ["transition", "--set", "na=40", "--set", "exit_shock=2", "--policy", "fire_cost=0.1",
            "--periods", periods, "--csv", "t.csv"]
    r = firmdyn(*args, cwd=work)
    assert r.returncode == 0, r.stderr
    warning = [l for l in r.stderr.decode().splitlines() if "the distribution is still" in l]
    assert len(warning) == 1 and warning[0].endswith(fix), r.stderr
    if periods == "400":
        r = firmdyn(*args[:-1], "t2.csv", "--set", "tolV=1e-10", cwd=work)
        assert r.returncode == 0 and "the distribution is still" not in r.stderr.decode()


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


# Paths whose numbers cannot all be read: the warnings that say why (every one
# of them present), welfare NaN where it is not defined, status 0 and, with
# --strict, 3.
UNSOUND = [
    # Neither economy is viable: every welfare number is NaN.
    (["--set", "cf=1e6", "--policy", "fire_cost=0.1"],
     ["welfare is not defined (NaN): neither the baseline nor the policy is viable"],
     ["path", "steady state", "compare"]),
    # The wages stop changing after five iterations (the zero-entry periods'
    # thresholds settle to the double) with free entry broken in the first
    # periods, where consumption is negative: more iterations do not help,
    # and the path's welfare is NaN.
    (["--policy", "beta=0.99"],
     ["after 5 path iterations", "(its wages no longer change: more path iterations, max_iter, "
      "do not help)", "welfare is not defined (NaN): consumption is not positive in period 0",
      "welfare is not defined (NaN): free entry fails in period 0: entry mass 0.26"],
     ["path"]),
    (["--policy", "beta=0.99", "--max-iter", "1000"], ["do not help"], ["path"]),
    # Cut at the horizon before the new stationary state.
    (["--policy", "fire_cost=0.1", "--periods", "3"],
     ["from the new stationary one after 3 periods (raise the horizon, periods)"], []),
]


@pytest.mark.parametrize("args,said,nan", UNSOUND, ids=[" ".join(a) for a, _, _ in UNSOUND])
def test_a_path_that_cannot_be_read_says_why_and_strict_fails_it(work, args, said, nan):
    for strict, status in ((False, 0), (True, 3)):
        r = firmdyn("transition", *SMALL, *BRACKET, *args, *(["--strict"] if strict else []),
                    cwd=work)
        assert r.returncode == status, r.stderr
        err = r.stderr.decode()
        for text in said:
            assert text in err, err
        assert "raise the limit on path iterations" not in err
        welfare = {line[:16].strip(): line[16:].split()[0]
                   for line in r.stdout.decode().splitlines() if line.startswith("  ")}
        assert [k for k, v in welfare.items() if v == "nan"] == nan, welfare

"""Results away from the defaults: the rule that stops the distribution, the
flags that say an economy makes no sense or a ceiling binds, --strict, and
parameters that move together in a sweep."""

import csv
import os

import pytest

from conftest import firmdyn, read


def record(work, *sets, mode="fixed", extra=()):
    args = [a for s in sets for a in ("--set", s)]
    if os.path.exists(os.path.join(work, "r.csv")):  # a record is never written over
        os.remove(os.path.join(work, "r.csv"))
    r = firmdyn("solve", "--mode", mode, *args, *extra, "--out", "o", "--csv", "r.csv", cwd=work)
    return r, next(csv.DictReader(open(os.path.join(work, "r.csv"))))


def test_the_total_rule_runs_on_where_the_cell_rule_stops_early(work):
    _, cell = record(work, "na=200", "nl=1000")
    _, total = record(work, "na=200", "nl=1000", "dist_rule=total")
    assert int(total["dist_steps"]) > 2 * int(cell["dist_steps"])
    assert float(total["dist_change_total"]) <= 1e-6 < float(cell["dist_change_total"])
    assert total["exitrate"] != cell["exitrate"]


# A distribution that cannot settle (no firm ever exits at rho = 0.99) stops
# after one step, says why on stderr and in the record; solve says the same.
@pytest.mark.parametrize("method", ["iterate", "solve"])
def test_a_distribution_without_exits_stops_at_once(work, method):
    r, row = record(work, "na=40", "rho=0.99", f"dist_method={method}")
    assert r.returncode == 0
    assert row["converged"] == "0" and row["dist_stop"] == "no_exit" and row["dist_steps"] == "1"
    assert row["dist_method"] == method and list(row)[-1] == "dist_stop"
    assert b"no stationary distribution exists" in r.stderr.splitlines()[0]
    _, ok = record(work, f"dist_method={method}")
    assert ok["dist_stop"] == "converged" and ok["converged"] == "1"


def test_a_bad_distribution_method_is_one_line_and_status_2(work):
    r = firmdyn("solve", "--set", "dist_method=exact", "--out", "o", cwd=work)
    assert r.returncode == 2 and r.stderr.count(b"\n") == 1
    assert b"dist_method" in r.stderr and b"iterate, solve or grouped" in r.stderr


# sets, mode, viable, top_share > 0, the warning on stderr (None: no stderr at all)
FLAGS = [
    ([], "fixed", "1", False, None),
    (["cf=35"], "fixed", "0", False, b"not viable: output"),
    (["cf=9", "wage_method=bracket"], "wage", "0", False, b"not viable: MM"),
    (["sigma=0.4"], "fixed", "1", True, b"chooses the largest level ell_max"),
]


@pytest.mark.parametrize("sets,mode,viable,top,warning", FLAGS, ids=[" ".join(f[0]) or "defaults" for f in FLAGS])
def test_flags_in_the_record_on_stderr_and_with_strict(work, sets, mode, viable, top, warning):
    r, row = record(work, *sets, mode=mode)
    assert r.returncode == 0 and row["viable"] == viable
    assert (float(row["top_share"]) > 0) == top
    if warning is None:
        assert r.stderr == b""
    else:
        assert warning in r.stderr and r.stderr.count(b"\n") == 1
    strict, _ = record(work, *sets, mode=mode, extra=["--strict"])
    assert strict.returncode == (3 if viable == "0" else 0)


def test_strict_in_a_sweep_and_a_calibration(work):
    sweep = ["sweep", "--mode", "fixed", "--vary", "cf=18,35", "--csv", "s.csv", "--strict"]
    assert firmdyn(*sweep, cwd=work).returncode == 3
    assert read(os.path.join(work, "s.csv")).count(b"\n") == 3  # every row written first
    ok = ["sweep", "--mode", "fixed", "--vary", "cf=17,18", "--csv", "t.csv", "--strict"]
    assert firmdyn(*ok, cwd=work).returncode == 0


def test_zipped_parameters_move_with_their_axis(work):
    r = firmdyn("sweep", "--mode", "fixed", "--vary", "cf=14:22:3", "--zip", "ce_entry=4,5,6",
                "--vary", "sigma=0.2,0.3", "--csv", "z.csv", cwd=work)
    assert r.returncode == 0, r.stderr
    rows = list(csv.DictReader(open(os.path.join(work, "z.csv"))))
    assert [(r["cf"], r["ce_entry"], r["sigma"]) for r in rows] == [
        ("14", "4", "0.2"), ("14", "4", "0.3"), ("18", "5", "0.2"), ("18", "5", "0.3"),
        ("22", "6", "0.2"), ("22", "6", "0.3")]
    _, one = record(work, "cf=18", "ce_entry=5", "sigma=0.3")
    assert {k: v for k, v in rows[3].items() if k != "point"} == one
    for args, message in [
        (["--vary", "cf=1,2", "--zip", "ce_entry=4,5,6"], b"3 values where --vary cf has 2"),
        (["--zip", "ce_entry=4,5", "--vary", "cf=1,2"], b"no --vary before it"),
        (["--vary", "cf=1,2", "--zip", "cf=4,5"], b"cf is varied twice"),
    ]:
        bad = firmdyn("sweep", "--mode", "fixed", *args, "--csv", "bad.csv", cwd=work)
        assert bad.returncode == 2 and message in bad.stderr, bad.stderr
        assert not os.path.exists(os.path.join(work, "bad.csv"))

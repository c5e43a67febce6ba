"""firmdyn compare and the policy parameters: the table against two solves,
the welfare change, the analytic effect of an output tax, bad values."""

import csv
import math
import os
import struct

import pytest

from conftest import firmdyn, listing, read

BRACKET = ["--set", "wage_method=bracket"]


def record(work, name, *sets):
    args = [a for s in sets for a in ("--set", s)]
    r = firmdyn("solve", "--mode", "wage", *BRACKET, *args, "--out", name, "--csv", name + ".csv",
                cwd=work)
    assert r.returncode == 0, r.stderr
    return next(csv.DictReader(open(os.path.join(work, name + ".csv"))))


def table(stdout):
    rows = {}
    for line in stdout.decode().splitlines()[1:]:
        if not line.strip():
            break
        name, base, policy, change, percent = line.split()
        rows[name] = [float(x) for x in (base, policy, change, percent)]
    return rows


def test_the_table_is_two_solves_and_welfare_their_households(work):
    r = firmdyn("compare", *BRACKET, "--policy", "fire_cost=0.1", "--csv", "c.csv", cwd=work)
    assert r.returncode == 0, r.stderr
    base, policy = record(work, "base"), record(work, "policy", "fire_cost=0.1")
    rows = table(r.stdout)
    for name in ("exitrate", "avgemp", "JC", "final_wage", "inaction", "adjust_cost"):
        b, p, change, _ = rows[name]
        assert (b, p, change) == (float(base[name]), float(policy[name]),
                                  float(policy[name]) - float(base[name])), name
    assert rows["JC"][1] < rows["JC"][0] and rows["adjust_cost"][0] == 0 < rows["adjust_cost"][1]
    # disutility is a single: the record's text read as a float, widened.
    held = struct.unpack("f", struct.pack("f", float(base["disutility"])))[0]
    u = [math.log(float(x["output"])) - held * float(x["labor"]) for x in (base, policy)]
    welfare = float(r.stdout.decode().split("consumption equivalent ")[1].split()[0])
    assert welfare == math.exp(u[1] - u[0]) - 1 and welfare < 0
    saved = list(csv.DictReader(open(os.path.join(work, "c.csv"))))
    assert [x["fire_cost"] for x in saved] == ["0", "0.1"]


def test_an_output_tax_scales_the_free_entry_wage(work):
    # A firm's best variable profit at wage w (1 - t)^(1/alpha) with the tax equals the
    # untaxed one at w: free entry holds at that wage, up to the grid's rounding of choices.
    untaxed, taxed = record(work, "u"), record(work, "t", "output_tax=0.1")
    ratio = float(taxed["final_wage"]) / float(untaxed["final_wage"])
    alpha = float(untaxed["alpha"])
    assert abs(ratio / 0.9 ** (1 / alpha) - 1) < 1e-3
    assert float(taxed["tax_revenue"]) > 0 == float(untaxed["tax_revenue"])


BAD = [
    (["--policy", "fire_cost=-1"], "--policy fire_cost=-1: fire_cost: must be >= 0"),
    (["--policy", "output_tax=1"], "output_tax: must be >= 0 and < 1"),
    (["--policy", "hire_cost=x"], "hire_cost: malformed value 'x'"),
    (["--policy", "fire_cos=1"], "unknown parameter 'fire_cos' (did you mean 'fire_cost'?)"),
    ([], "--policy: at least one NAME=VALUE"),
    (["--set", "na=10000", "--policy", "nl=10000"], "--policy: nl: na*nl = 100000000 states"),
]


@pytest.mark.parametrize("args,message", BAD, ids=[" ".join(a) or "none" for a, _ in BAD])
def test_bad_policies_write_nothing(work, args, message):
    before = listing(work)
    r = firmdyn("compare", *args, "--csv", "c.csv", cwd=work)
    assert r.returncode == 2
    lines = r.stderr.decode().splitlines()
    assert len(lines) == 1 and message in lines[0], r.stderr
    assert r.stdout == b"" and listing(work) == before

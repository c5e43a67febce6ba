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
    # compare's distribution converges tightly.
    sets = ("dist_rule=total", "tolMu=1e-13") + sets
    args = [a for s in sets for a in ("--set", s)]
    r = firmdyn("solve", "--mode", "wage", *BRACKET, *args, "--out", name, "--csv", name + ".csv",
                cwd=work)
    assert r.returncode == 0, r.stderr
    return next(csv.DictReader(open(os.path.join(work, name + ".csv"))))


def table(stdout):
    """Statistic -> [baseline, policy, change, percent]; an empty percent is None."""
    rows = {}
    for line in stdout.decode().splitlines()[1:]:
        if not line.strip():
            break
        name, *cells = line.split()
        rows[name] = [float(x) for x in cells] + [None] * (4 - len(cells))
    return rows


def levels_table(stdout):
    """Statistic -> ([percent or None per level], moved), from the cells' columns."""
    text = stdout.decode().splitlines()
    header = text[1]
    starts = [header.index(c) for c in header.split()]
    rows = {}
    for line in text[2:]:
        if not line.strip():
            break
        cells = [line[a:b].strip() for a, b in zip(starts, starts[1:] + [None])]
        rows[cells[0]] = ([float(c) if c else None for c in cells[1:-1]], cells[-1] == "yes")
    return rows


@pytest.mark.parametrize("mode", ["wage", "fixed"])
def test_levels_are_compares_at_each_grid(work, mode):
    args = ["--mode", mode, *BRACKET, "--policy", "fire_cost=0.1"]
    r = firmdyn("compare", *args, "--levels", "20,40,60", "--csv", "l.csv", cwd=work)
    assert r.returncode == 0, r.stderr
    rows = levels_table(r.stdout)
    saved = list(csv.DictReader(open(os.path.join(work, "l.csv"))))
    assert [(x["point"], x["na"], x["fire_cost"]) for x in saved] == [
        ("0", "20", "0"), ("1", "20", "0.1"), ("2", "40", "0"), ("3", "40", "0.1"),
        ("4", "60", "0"), ("5", "60", "0.1")]
    welfare = []
    for j, na in enumerate([20, 40, 60]):
        one = firmdyn("compare", *args, "--set", f"na={na}", "--csv", f"c{na}.csv", cwd=work)
        assert one.returncode == 0, one.stderr
        single = table(one.stdout)
        assert set(single) == set(rows)
        for name, cells in single.items():
            assert rows[name][0][j] == cells[3], (name, na)  # the same bits, or both empty
        pair = list(csv.DictReader(open(os.path.join(work, f"c{na}.csv"))))
        assert [{k: v for k, v in x.items() if k != "point"} for x in pair] == [
            {k: v for k, v in x.items() if k != "point"} for x in saved[2 * j:2 * j + 2]]
        if mode == "wage":
            welfare.append(one.stdout.decode().split("consumption equivalent ")[1].split()[0])
    for name, (percent, moved) in rows.items():
        a, b = percent[1], percent[2]
        expect = not (a is None and b is None) and not (
            a is not None and b is not None and abs(b - a) <= 0.1 * abs(b))
        assert moved == expect, name
    out = r.stdout.decode()
    if mode == "wage":
        assert all(f"na={na} {w}" in out for na, w in zip([20, 40, 60], welfare)), out
    else:
        assert "output and AA move with the implied entry cost ce" in out.splitlines()[-1]


BAD_LEVELS = [
    (["--levels", "40,20"], "--levels 40,20: the levels must increase"),
    (["--levels", "20"], "--levels 20: at least two levels"),
    (["--nl-levels", "250,500"], "--nl-levels: needs --levels"),
    (["--levels", "20,40", "--nl-levels", "250,500,1000"],
     "--nl-levels 250,500,1000: 3 levels where --levels has 2"),
]


@pytest.mark.parametrize("args,message", BAD_LEVELS, ids=[" ".join(a) for a, _ in BAD_LEVELS])
def test_bad_levels_write_nothing(work, args, message):
    before = listing(work)
    r = firmdyn("compare", "--policy", "fire_cost=0.1", *args, "--csv", "c.csv", cwd=work)
    assert r.returncode == 2
    lines = r.stderr.decode().splitlines()
    assert len(lines) == 1 and message in lines[0], r.stderr
    assert r.stdout == b"" and listing(work) == before


def test_the_table_is_two_solves_and_welfare_their_households(work):
    r = firmdyn("compare", *BRACKET, "--policy", "fire_cost=0.1", "--csv", "c.csv", cwd=work)
    assert r.returncode == 0, r.stderr
    base, policy = record(work, "base"), record(work, "policy", "fire_cost=0.1")
    rows = table(r.stdout)
    for name in ("exitrate", "avgemp", "JC", "final_wage", "inaction", "adjust_cost"):
        b, p, change, _ = rows[name]  # 6 significant digits of the records' values
        exact = (float(base[name]), float(policy[name]), float(policy[name]) - float(base[name]))
        assert (b, p, change) == tuple(float(f"{x:.6g}") for x in exact), name
    assert rows["JC"][1] < rows["JC"][0] and rows["adjust_cost"][0] == 0 < rows["adjust_cost"][1]
    # disutility is a single: the record's text read as a float, widened.
    held = struct.unpack("f", struct.pack("f", float(base["disutility"])))[0]
    u = [math.log(float(x["consumption_household"])) - held * float(x["labor_household"])
         for x in (base, policy)]
    welfare = float(r.stdout.decode().split("consumption equivalent ")[1].split()[0])
    assert welfare == math.exp(u[1] - u[0]) - 1 and welfare < 0
    # Production (tfp labor^alpha) changes by the sum of its parts.
    words = next(line for line in r.stdout.decode().splitlines()
                 if line.startswith("production ")).split()
    parts = {words[i]: float(words[i + 1]) for i in (0, 3, 6, 9, 12)}
    alpha = struct.unpack("f", struct.pack("f", float(base["alpha"])))[0]
    log_production = [math.log(float(x["tfp"]) * float(x["labor"]) ** alpha) for x in (base, policy)]
    assert parts["production"] == pytest.approx(100 * (log_production[1] - log_production[0]),
                                                rel=1e-9)
    assert parts["production"] == pytest.approx(
        sum(parts[k] for k in ("allocation", "selection", "firms", "labour")), abs=1e-9)
    assert parts["allocation"] < 0 and parts["production"] < 0
    saved = list(csv.DictReader(open(os.path.join(work, "c.csv"))))
    assert [x["fire_cost"] for x in saved] == ["0", "0.1"]
    assert [x["dist_rule"] for x in saved] == ["total", "total"]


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

"""Policy answers on a research grid: the same warnings from the command line
and from Python, the entrant band on every grid, compare at levels.

Needs PYTHONPATH to hold the built module and FIRMDYN the program."""

import os
import subprocess
import warnings

import pandas as pd
import pytest

import firmdyn

FIRMDYN = os.environ.get("FIRMDYN", "firmdyn")


def cli_warnings(args, cwd, prefix):
    r = subprocess.run([FIRMDYN, *args], cwd=cwd, capture_output=True, timeout=300)
    assert r.returncode == 0, r.stderr
    lines = r.stderr.decode().splitlines()
    assert all(line.startswith(prefix + ": warning: ") for line in lines), lines
    return [line[len(prefix) + len(": warning: "):] for line in lines]


def py_warnings(call):
    """The warnings of a call, each without the call Python names at its end."""
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        call()
    got = []
    for w in caught:
        text, call_part = str(w.message).rsplit(" (", 1)
        assert call_part.endswith(")") and " at mode=" in call_part, str(w.message)
        got.append((w.category.__name__, text))
    return got


def sets(params):
    return [a for k, v in params.items() for a in ("--set", f"{k}={v}")]


# mode, parameters, the warnings' categories in order and a phrase of each.
CASES = [
    ("fixed", {}, []),
    ("fixed", {"cf": 35}, [("ModelWarning", "not viable: output")]),
    # Wage mode at cf = 9: both conditions fail and both are named.
    ("wage", {"cf": 9, "wage_method": "bracket"},
     [("ModelWarning", "MM -0.26142340650493 is not positive, labor")]),
    ("fixed", {"sigma": 0.4}, [("ModelWarning", "the ceiling binds")]),
    # The model's warnings also after a loop stopped short: here the
    # distribution, after one step, as no firm ever exits.
    ("fixed", {"na": 160, "rho": 0.99},
     [("ConvergenceWarning", "no stationary distribution exists"),
      ("ModelWarning", "not viable: output"),
      ("ModelWarning", "a share 1 of firms")]),
    ("fixed", {"maxitMu": 50},
     [("ConvergenceWarning", "distribution iteration stopped at its cap of 50 steps")]),
    ("fixed", {"maxitV": 5},
     [("ConvergenceWarning", "value function iteration stopped at its cap of 5 Bellman steps")]),
]


@pytest.mark.parametrize("mode,params,expected", CASES,
                         ids=[" ".join(f"{k}={v}" for k, v in c[1].items()) or "defaults"
                              for c in CASES])
def test_a_solve_warns_alike_from_both_front_ends(tmp_path, mode, params, expected):
    line = cli_warnings(["solve", "--mode", mode, *sets(params), "--out", "o"], tmp_path,
                        "firmdyn")
    got = py_warnings(lambda: firmdyn.solve(mode=mode, **params))
    assert [text for _, text in got] == line
    assert len(got) == len(expected)
    for (category, text), (want, phrase) in zip(got, expected):
        assert category == want and phrase in text, (category, text)
    assert all(issubclass(getattr(firmdyn, c), RuntimeWarning) for c, _ in got)


def test_commands_over_many_points_say_one_line_per_kind(tmp_path):
    vary = {"cf": [18, 35], "sigma": [0.253, 0.4]}
    args = [a for k, v in vary.items() for a in ("--vary", f"{k}={','.join(map(str, v))}")]
    line = cli_warnings(["sweep", "--mode", "fixed", *args, "--csv", "s.csv"], tmp_path,
                        "firmdyn sweep")
    got = py_warnings(lambda: firmdyn.sweep(mode="fixed", vary=vary, jobs=2))
    assert [text for _, text in got] == line
    assert got == [
        ("ModelWarning", "1 of 4 points: the economy is not viable (column viable): point 2"),
        ("ModelWarning", "2 of 4 points: firms choose the largest level ell_max: the ceiling "
                         "binds (column top_share; raise ell_max): points 1, 3")]
    # compare and refine by the same rule.
    line = cli_warnings(["compare", "--mode", "fixed", "--policy", "cf=35"], tmp_path,
                        "firmdyn compare")
    got = py_warnings(lambda: firmdyn.compare({"cf": 35}, mode="fixed"))
    assert [text for _, text in got] == line and "points: the economy is not viable" in line[0]
    line = cli_warnings(["refine", "--mode", "fixed", "--set", "sigma=0.4", "--levels", "20,30"],
                        tmp_path, "firmdyn refine")
    got = py_warnings(lambda: firmdyn.refine(mode="fixed", sigma=0.4, levels=[20, 30]))
    assert [text for _, text in got] == line and line[0].startswith("2 of 2 points: ")


def test_free_entry_wage_holds_across_grid_methods_and_spans():
    def wage(**p):
        return firmdyn.solve(mode="wage", wage_method="bracket", na=160, **p).stats["final_wage"]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", firmdyn.ModelWarning)  # Rouwenhorst's ceiling binds a little
        tauchen, rouwenhorst = wage(), wage(grid_method="rouwenhorst")
        spans = [wage(tauchen_m=m) for m in (2.5, 4)]
    assert abs(rouwenhorst / tauchen - 1) < 0.02
    assert all(abs(w / tauchen - 1) < 0.03 for w in spans)


def test_compare_at_levels_is_compare_at_each_level():
    policy = {"fire_cost": 0.1}
    levels = firmdyn.compare(policy, mode="wage", wage_method="bracket", levels=[20, 40], jobs=2)
    assert list(levels.table.columns) == ["na=20", "na=40", "moved"]
    for na in [20, 40]:
        one = firmdyn.compare(policy, mode="wage", wage_method="bracket", na=na)
        pd.testing.assert_series_equal(levels.table[f"na={na}"], one.table["percent"],
                                       check_names=False, rtol=0, atol=0)
        assert levels.welfare[f"na={na}"] == one.welfare
        assert levels.baseline.loc[f"na={na}"].to_dict() == one.baseline
        assert levels.policy.loc[f"na={na}"].to_dict() == one.policy
    assert one.policy["fire_cost"] == 0.1 and one.baseline["fire_cost"] == 0
    assert pd.isna(one.table.loc["adjust_cost", "percent"])  # a baseline of 0: no percent
    fixed = firmdyn.compare(policy, mode="fixed")
    assert "implied entry cost ce" in fixed.note and one.note is None
    with pytest.raises(ValueError, match="nl_levels: needs levels"):
        firmdyn.compare(policy, nl_levels=[250, 500])

"""The Python module: the command line's bits, arrays, bad calls, Ctrl-C.

Needs PYTHONPATH to hold the built module and FIRMDYN the program."""

import csv
import errno
import importlib.util
import io
import math
import os
import signal
import subprocess
import sys
import threading
import time
import warnings

import numpy as np
import pandas as pd
import pytest

import firmdyn

FIRMDYN = os.environ.get("FIRMDYN", "firmdyn")


def cli(*args, cwd):
    r = subprocess.run([FIRMDYN, *args], cwd=cwd, capture_output=True, timeout=900)
    assert r.returncode == 0, r.stderr
    return r


def lines(path, count):
    """The lines of a result file, without their CR LF."""
    with open(path, newline="") as f:
        text = f.read().split("\r\n")
    assert text[-1] == "" and len(text) == count + 1
    return text[:-1]


def shown(array, integer=False):
    """The array as the result files show it: a outer, n inner, 6 decimals."""
    form = "%6d" if integer else "%15.6f"
    return [form % x for x in array.ravel()]


@pytest.mark.parametrize("mode,params", [
    ("fixed", {}),
    ("wage", {"sigma": 0.27, "wage_method": "bracket"}),
    ("fixed", {"na": 31, "nl": 400, "cf": "17.5"}),
    ("fixed", {"na": 40, "rho": 0.97, "dist_method": "solve"}),
    ("fixed", {"dist_method": "grouped"}),
])
def test_solve_matches_the_command_line(tmp_path, mode, params):
    sets = [a for k, v in params.items() for a in ("--set", f"{k}={v}")]
    cli("solve", "--mode", mode, *sets, "--out", "out", "--csv", "r.csv", cwd=tmp_path)
    row = next(csv.DictReader(open(tmp_path / "r.csv")))
    sol = firmdyn.solve(mode=mode, **params)
    for name, value in sol.stats.items():
        assert (row[name] == "") if value is None else (float(row[name]) == value), name
    assert sol.converged == (row["converged"] == "1")
    it = sol.iterations
    assert [it["wage_iterations"], it["value_sweeps"], it["dist_steps"]] == \
        [int(row[k]) for k in ("wage_iterations", "value_sweeps", "dist_steps")]
    assert it["dist_stop"] == row["dist_stop"]
    na, nl = sol.parameters["na"], sol.parameters["nl"]
    out = tmp_path / "out"
    # Arrays indexed [a - 1, n - 1]; the files hold (a, n) at line (a - 1) * nl + n.
    assert sol.W.shape == (na, nl) and sol.tra.shape == (na, na)
    for name in ("W", "Mu", "NormMuSurv", "DecN", "DecX"):
        assert shown(getattr(sol, name), name.startswith("Dec")) == \
            lines(out / f"{name}.txt", na * nl), name
    assert shown(sol.tra) == lines(out / "tra.txt", na * na)
    assert shown(sol.agrid) == lines(out / "agrid.txt", na)
    assert shown(sol.ellgrid) == lines(out / "ellgrid.txt", nl)
    assert sol.parameters["ent_first"] == int(row["ent_first"])


@pytest.mark.parametrize("mode", ["fixed", "wage"])
def test_write_gives_the_files_of_the_command_line(tmp_path, mode):
    cli("solve", "--mode", mode, "--set", "cf=15", "--out", "cli", cwd=tmp_path)
    firmdyn.solve(mode=mode, cf=15.0).write(tmp_path / "py" / "deep")  # any path-like
    for name in os.listdir(tmp_path / "cli"):
        a, b = (tmp_path / "cli" / name).read_bytes(), (tmp_path / "py" / "deep" / name).read_bytes()
        if name == "Logfile.txt":  # the written solution's log: the report's lines, no iterations
            assert b and b"Iteration" not in b and a.endswith(b), name
            continue
        assert a == b, name
    with pytest.raises(OSError):
        (tmp_path / "file").write_text("")
        firmdyn.solve(mode="fixed").write(str(tmp_path / "file" / "sub"))


def test_sweep_frame_matches_the_command_line(tmp_path):
    cli("sweep", "--mode", "fixed", "--vary", "cf=15,18,21", "--vary", "sigma=0.2:0.3:5",
        "--csv", "s.csv", cwd=tmp_path)
    want = pd.read_csv(tmp_path / "s.csv", float_precision="round_trip")
    got = firmdyn.sweep(mode="fixed", vary={"cf": [15, 18, 21], "sigma": (0.2, 0.3, 5)}, jobs=2)
    assert list(got.columns) == list(want.columns)
    # The file's values, each column typed by the record: a real column is
    # float64 even where every value is whole (cf here, which read_csv makes
    # int64), an integer column int64, a word column object.
    pd.testing.assert_frame_equal(got, want, check_exact=True, check_dtype=False)
    assert got["cf"].dtype == "float64" and want["cf"].dtype == "int64"
    for column in ("point", "na", "maxitV", "converged", "value_sweeps", "viable"):
        assert got[column].dtype == "int64", column
    for column in ("mode", "wage_method", "dist_rule", "dist_stop"):
        assert got[column].dtype == object, column


def test_numpy_scalars_are_numbers():
    np = pytest.importorskip("numpy")
    assert firmdyn.solve(mode="fixed", na=np.int64(30), sigma=np.float32(0.3)).stats == \
        firmdyn.solve(mode="fixed", na=30, sigma=0.3).stats
    # A 0-d array is its number, wherever a value goes.
    assert firmdyn.solve(mode="fixed", na=np.array(30), sigma=np.array(0.3)).stats == \
        firmdyn.solve(mode="fixed", na=30, sigma=0.3).stats
    pd.testing.assert_frame_equal(
        firmdyn.sweep(mode="fixed", vary={"cf": [np.array(15.0), 18]}, jobs=1),
        firmdyn.sweep(mode="fixed", vary={"cf": [15.0, 18]}, jobs=1), check_exact=True)
    assert firmdyn.compare(mode="fixed", policy={"hire_cost": np.array(0.2)}).table.equals(
        firmdyn.compare(mode="fixed", policy={"hire_cost": 0.2}).table)


def test_numpy_arrays_and_bools_are_refused_naming_the_parameter():
    np = pytest.importorskip("numpy")
    calls = [
        lambda: firmdyn.solve(mode="fixed", cf=np.array([15.0])),
        lambda: firmdyn.solve(mode="fixed", cf=np.bool_(True)),
        lambda: firmdyn.solve(mode="fixed", cf=np.array(True)),
        lambda: firmdyn.sweep(mode="fixed", vary={"cf": [np.array([1.0, 2.0])]}),
        lambda: firmdyn.compare(policy={"cf": np.zeros((2, 2))}),
    ]
    for call in calls:
        with pytest.raises(TypeError, match="cf.* takes a number or a str, not "):
            call()


@pytest.mark.parametrize("call,kind,match", [
    (lambda: firmdyn.compare(mode="fixed", policy={"maxitV": 2}), "ConvergenceWarning",
     "1 of 2 points: the value function iteration did not converge"),
    (lambda: firmdyn.compare(mode="fixed", policy={"hire_cost": 1e308}), "ModelWarning",
     "1 of 2 points: the economy is not viable"),
    (lambda: firmdyn.refine(mode="fixed", levels=[10, 15], maxitV=2), "ConvergenceWarning",
     "2 of 2 points: the value function iteration did not converge"),
], ids=["compare cap", "compare not viable", "refine cap"])
def test_studies_warn_like_solve(call, kind, match):
    with pytest.warns(getattr(firmdyn, kind), match=match):
        call()


def test_parameters_and_floats_held_as_singles():
    table = {d["name"]: d for d in firmdyn.parameters()}
    assert table["beta"]["class"] == "single" and table["beta"]["default"] == 0.800000011920929
    assert table["na"]["default"] == 20 and table["wage_method"]["default"] == "seed"
    assert firmdyn.solve(mode="fixed", beta=0.8).stats == firmdyn.solve(mode="fixed").stats
    assert firmdyn.solve(mode="fixed", rho=0.93).parameters["rho"] == 0.9300000071525574


BAD = [
    (dict(beta=1.5), ValueError, "beta: must be > 0 and < 1"),
    (dict(betta=0.5), ValueError, "did you mean 'beta'?"),
    (dict(na="2.5"), ValueError, "na: malformed value '2.5'"),
    (dict(na=2.5), TypeError, "na takes an int"),
    (dict(cf=[1]), TypeError, "cf takes a number or a str"),
    (dict(mode="free"), ValueError, "mode: free not in {wage,fixed}"),
    (dict(mode=1), TypeError, "mode takes a str, not int"),
    (dict(jobs=2.5), TypeError, "jobs takes an int, not float"),
    (dict(jobs=0), ValueError, "jobs: must be at least 1"),
    (dict(na=10000, nl=10000), ValueError, "na*nl"),
]


@pytest.mark.parametrize("kwargs,error,message", BAD, ids=[str(k) for k, _, _ in BAD])
def test_bad_calls_raise_with_the_command_lines_message(kwargs, error, message):
    with pytest.raises(error, match=".*" + message.replace("*", r"\*").replace("?", r"\?")
                       .replace("(", r"\(").replace(")", r"\)")):
        firmdyn.solve(**kwargs)


def test_bad_sweeps_and_calibrations(tmp_path):
    with pytest.raises(ValueError, match="cf is varied twice|COUNT must be at least 1"):
        firmdyn.sweep(vary={"cf": (1, 2, 0)})
    with pytest.raises(ValueError, match="cf is also given as a parameter"):
        firmdyn.sweep(vary={"cf": [1, 2]}, cf=3)
    with pytest.raises(ValueError, match="^jobs: must be at least 1"):
        firmdyn.sweep(vary={"cf": [1, 2]}, jobs=0)
    with pytest.raises(ValueError, match="na is not a real parameter"):
        firmdyn.calibrate(free={"na": (10, 30)})
    with pytest.raises(ValueError, match="MM is not a statistic of fixed mode"):
        firmdyn.calibrate(free={"cf": (10, 30)}, targets={"MM": 1.0})
    with pytest.raises(TypeError):
        firmdyn.calibrate(free={"cf": 10})
    assert os.listdir(tmp_path) == []


def test_calibrate_returns_the_table():
    r = firmdyn.calibrate({"sigma": (0.2, 0.3)}, targets={"avgemp": (80.0, 2.0)},
                          mode="fixed", jobs=2, max_evals=300)
    assert list(r.parameters.index) == ["sigma"] and list(r.targets.index) == ["avgemp"]
    assert list(r.parameters.columns) == ["value", "lower", "upper", "on_bound"]
    t = r.targets.loc["avgemp"]
    assert t["weight"] == 2.0 and abs(t["deviation"]) < 0.01
    assert r.loss == pytest.approx(2.0 * t["deviation"] ** 2)
    assert r.parameters.loc["sigma", "value"] == r.best["sigma"]
    assert r.parameters.loc["sigma", "lower"] == float(np.float32(0.2)) and r.parameters.loc["sigma", "on_bound"] == "no"
    back = firmdyn.solve(mode=r.mode, **r.best)
    assert back.stats["avgemp"] == t["model"]
    # Attributes and keys alike, scalars as Python's own numbers, a summary a line per field.
    assert r["loss"] == r.loss and type(r.loss) is float and type(r.evaluations) is int
    text = repr(r)
    assert text.startswith("CalibrationResult: ") and "\n" in text and len(text.splitlines()) > 10
    for field in r:
        assert any(line.strip().startswith(field + ":") for line in text.splitlines()), field
    with pytest.raises(AttributeError, match="no field 'lost'"):
        r.lost


def test_calibrate_says_why_the_loss_is_infinite():
    with pytest.warns(firmdyn.ConvergenceWarning):
        r = firmdyn.calibrate(free={"cf": (10, 30)}, targets={"avgemp": 61.7}, max_evals=5,
                              maxitV=1)
    assert math.isinf(r.loss) and r.loss_reason == "the model did not converge"


def test_calibrate_starts_at_the_start():
    # One evaluation: the design's first point, the start, given either way.
    a = firmdyn.calibrate(free={"cf": (10, 30, 17.09)}, targets={"avgemp": 61.7}, max_evals=1)
    b = firmdyn.calibrate(free={"cf": (10, 30)}, targets={"avgemp": 61.7}, max_evals=1, cf=17.09)
    assert a.parameters.loc["cf", "value"] == b.parameters.loc["cf", "value"] == firmdyn.solve(
        mode="fixed", cf=17.09).parameters["cf"]
    with pytest.raises(ValueError, match="its start is given twice"):
        firmdyn.calibrate(free={"cf": (10, 30, 17.0)}, max_evals=1, cf=17.09)
    with pytest.raises(TypeError, match=r"\(LO, HI\) or \(LO, HI, START\)"):
        firmdyn.calibrate(free={"cf": (10, 30, 17, 18)})


def test_calibrate_with_standard_errors_returns_the_inference():
    targets = {"exitrate": 0.35, "avgemp": 58.0, "JC": 0.29}
    se = {k: 0.01 * v for k, v in targets.items()}
    r = firmdyn.calibrate(free={"sigma": (0.2, 0.3)}, targets=targets, se=se, mode="fixed",
                          na=40, jobs=2, max_evals=200, weighting="diagonal", step=0.05)
    assert list(r.jacobian.index) == list(targets) and list(r.jacobian.columns) == ["sigma"]
    assert list(r.sensitivity.index) == ["sigma"] and list(r.se.index) == ["sigma"]
    assert r.identified["sigma"] and math.isnan(r.j_stat)  # not optimal weighting
    assert r.j_reason == "with optimal weighting only" and r.se_reason is None
    assert r.loss_reason is None and r.unsolved == []
    # Both steps' Jacobians, and which of their entries agree.
    assert list(r.jacobian_half.index) == list(targets) and r.jacobian_half.shape == (3, 1)
    assert list(r.smooth_moments.columns) == ["sigma"]
    assert r.smooth["sigma"] == bool(r.smooth_moments["sigma"].all())
    cov = pd.DataFrame([[se[a] ** 2 if a == b else 0.0 for b in targets] for a in targets],
                           index=list(targets), columns=list(targets))
    o = firmdyn.calibrate(free={"sigma": (0.2, 0.3)}, targets=targets, cov=cov, mode="fixed",
                          na=40, jobs=2, max_evals=200, weighting="optimal", step=0.05)
    assert o.j_pvalue >= 0 and o.j_pvalue <= 1
    assert o.j_dof == 2 and o.j_reason is None
    u = firmdyn.calibrate(free={"sigma": (0.2, 0.3), "rho": (0.9, 0.96)},
                          targets={"exitrate": 0.35}, se={"exitrate": 0.0035}, mode="fixed",
                          na=10, nl=60, jobs=2, max_evals=30, weighting="optimal")
    assert u.j_dof is None and u.j_reason == "none (under-identified: fewer targets than parameters)"
    assert math.isnan(u.se["rho"]) and u.se_reason.startswith("the targets pin down")
    with pytest.raises(ValueError, match="not a target"):
        firmdyn.calibrate(free={"sigma": (0.2, 0.3)}, targets=targets, se={"JD": 1.0})
    with pytest.raises(ValueError, match="no standard error for avgemp, JC while other"):
        firmdyn.calibrate(free={"sigma": (0.2, 0.3)}, targets=targets, se={"exitrate": 0.0035})


def test_ctrl_c_interrupts_a_long_sweep_and_the_process_goes_on():
    # Ctrl-C, from another thread as a terminal's is, once the first points
    # are solved: it lands mid-sweep however fast or slow the machine, and
    # the sweep stops short of its end.
    seen = []

    def progress(done, total):
        seen.append((done, total))
        if len(seen) == 1:
            threading.Thread(target=os.kill, args=(os.getpid(), signal.SIGINT)).start()

    with pytest.raises(KeyboardInterrupt):
        firmdyn.sweep(mode="wage", vary={"cf": (10, 30, 2000), "sigma": (0.2, 0.3, 50)}, jobs=2,
                      progress=progress)
    assert seen and all(done < total == 100000 for done, total in seen), seen[-1]
    assert firmdyn.solve(mode="fixed").converged


def test_ctrl_c_interrupts_a_transition():
    timer = threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        firmdyn.transition(policy={"hire_cost": 0.5}, wage_method="bracket", periods=3000,
                           tol=1e-300)
    timer.join()


def test_progress_counts_the_solves_of_each_long_call(capsys):
    calls = []
    frame = firmdyn.sweep(mode="fixed", vary={"cf": (10, 30, 40)}, jobs=2,
                          progress=lambda done, total: calls.append((done, total)))
    assert len(frame) == 40 and calls[-1] == (40, 40)
    assert [d for d, _ in calls] == sorted(set(d for d, _ in calls))  # each count once, rising
    for call, total in [
        (lambda p: firmdyn.refine(mode="fixed", levels=[10, 15], progress=p), 2),
        (lambda p: firmdyn.compare(policy={"hire_cost": 0.2}, mode="fixed", progress=p), 2),
    ]:
        calls.clear()
        call(lambda done, total: calls.append((done, total)))
        assert calls[-1] == (total, total), calls
    calls.clear()
    r = firmdyn.calibrate(free={"cf": (10, 30)}, max_evals=30, jobs=1,
                          progress=lambda done, total: calls.append((done, total)))
    assert calls[-1] == (r.evaluations, 30)
    # A bar on stderr, drawn by tqdm where it is installed.
    if importlib.util.find_spec("tqdm"):
        capsys.readouterr()
        firmdyn.sweep(mode="fixed", vary={"cf": [15, 18]}, jobs=1, progress=True)
        assert "2/2" in capsys.readouterr().err
    with pytest.raises(TypeError, match="progress: None, True"):
        firmdyn.sweep(mode="fixed", vary={"cf": [15]}, progress="yes")


def test_an_exception_in_the_progress_ends_the_call_and_reaches_the_caller():
    def progress(done, total):
        raise ZeroDivisionError("from the progress")

    with pytest.raises(ZeroDivisionError, match="from the progress"):
        firmdyn.sweep(mode="wage", vary={"cf": (10, 30, 2000)}, jobs=2, progress=progress)
    assert firmdyn.solve(mode="fixed").converged


def test_the_module_imports_without_tqdm():
    # tqdm hidden: the module imports, a callable works, progress=True says what it needs.
    code = """
import sys
sys.modules["tqdm"] = None
import firmdyn
seen = []
firmdyn.sweep(mode="fixed", vary={"cf": [15, 18]}, jobs=1, progress=lambda d, t: seen.append(d))
assert seen[-1] == 2, seen
try:
    firmdyn.sweep(mode="fixed", vary={"cf": [15, 18]}, jobs=1, progress=True)
except ImportError as e:
    print(e)
"""
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=900)
    assert r.returncode == 0, r.stderr
    assert "python3-tqdm" in r.stdout and "progress=callable" in r.stdout, r.stdout


def test_the_interpreter_keeps_its_floating_point_mode():
    smallest_normal = 2.2250738585072014e-308
    firmdyn.solve(mode="fixed")
    firmdyn.sweep(mode="fixed", vary={"cf": [15, 18]}, jobs=2)
    assert smallest_normal / 2 > 0.0  # no flush-to-zero left behind


class Number(float):
    """A number whose repr is not its text, as NumPy 2's scalars (np.float64(15.0))."""

    def __repr__(self):
        return f"np.float64({float(self)})"


def test_numbers_are_taken_as_numbers_not_as_their_repr():
    plain = firmdyn.sweep(mode="fixed", vary={"cf": [15.0, 18.0], "sigma": (0.2, 0.3, 2)}, jobs=1)
    odd = firmdyn.sweep(mode="fixed", vary={"cf": [Number(15), Number(18)],
                                            "sigma": (Number(0.2), Number(0.3), 2)}, jobs=1)
    pd.testing.assert_frame_equal(odd, plain, check_exact=True)
    a = firmdyn.calibrate(free={"cf": (10.0, 30.0)}, targets={"avgemp": 61.7}, max_evals=30, jobs=1)
    b = firmdyn.calibrate(free={"cf": (Number(10), Number(30))}, targets={"avgemp": Number(61.7)},
                          max_evals=30, jobs=1)
    c = firmdyn.calibrate(free={"cf": ("10", "30")}, targets={"avgemp": "61.7"}, max_evals=30, jobs=1)
    assert a.best == b.best == c.best and a.loss == b.loss == c.loss


def test_careless_and_hostile_calls_raise_and_keep_the_interpreter(tmp_path):
    import pathlib
    import pickle
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        with pytest.raises(TypeError, match="cannot pickle"):
            pickle.dumps(firmdyn.solve(mode="fixed"), protocol=protocol)
    compiled = firmdyn._firmdyn.Solution
    for make in (lambda: firmdyn.Solution.__new__(firmdyn.Solution), firmdyn.Solution,
                 lambda: compiled.__new__(compiled), compiled):
        with pytest.raises(TypeError, match="firmdyn.solve"):
            make()
    # Made around the constructor, through the base type: it holds no model.
    for empty in (object.__new__(firmdyn.Solution), compiled.__mro__[1].__new__(compiled)):
        for use in (repr, lambda e: e.W, lambda e: e.stats,
                    lambda e: e.write(str(tmp_path / "e"))):
            with pytest.raises(TypeError, match="holds no model"):
                use(empty)
    cases = [
        (lambda: firmdyn.calibrate(free={"cf": (10, 30)}, max_evals=2**31), "^max_evals: must"),
        (lambda: firmdyn.calibrate(free={"cf": (10, 30)}, targets={}), "^targets: no targets"),
        (lambda: firmdyn.solve(wage=1e-310), "wage: too small"),
        (lambda: firmdyn.solve(sigma=1e-40), "sigma: too small"),
        (lambda: firmdyn.sweep(vary={"cf": [1e-320]}), "too small"),
        (lambda: firmdyn.sweep(vary={"fire_cost": (0, 1e-307, 100)}), "below the smallest normal"),
        (lambda: firmdyn.solve().write(str(tmp_path / "a\0b")), "NUL"),
    ]
    for call, message in cases:
        with pytest.raises(ValueError, match=message):
            call()
    assert os.listdir(tmp_path) == []
    # A failed write: the errno of the cause, and the program's status beside it.
    (tmp_path / "file").write_text("")
    with pytest.raises(NotADirectoryError) as e:
        firmdyn.solve(mode="fixed").write(pathlib.Path(tmp_path / "file" / "sub"))
    assert e.value.errno == errno.ENOTDIR and e.value.status == 29


def test_warnings_flags_and_zip():
    with pytest.warns(firmdyn.ModelWarning, match="not viable"):
        s = firmdyn.solve(mode="fixed", cf=35)
    assert not s.viable and s.converged and s.stats["viable"] == 0.0
    assert issubclass(firmdyn.ConvergenceWarning, RuntimeWarning)
    assert issubclass(firmdyn.ModelWarning, RuntimeWarning)
    with pytest.warns(firmdyn.ModelWarning, match=r"point 1 \(sweep at mode=fixed\)"):
        firmdyn.sweep(mode="fixed", vary={"cf": [18, 35]}, jobs=1)
    # Each warning names the call's points: Python's default filter, which
    # shows a text once per place, shows the problems of distinct calls.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("default")
        for cf in (35, 36, 35):
            firmdyn.solve(mode="fixed", cf=cf)
    assert [str(w.message).split(" (")[-1] for w in caught] == \
        ["solve at mode=fixed, cf=35)", "solve at mode=fixed, cf=36)"]
    s = firmdyn.solve(mode="fixed")
    assert s.viable
    assert (s.employment == s.ellgrid[s.DecN - 1]).all() and s.employment.shape == s.W.shape
    frame = firmdyn.sweep(mode="fixed", vary={"cf": [14, 18]}, zip={"cf": {"ce_entry": [4, 5]}},
                          jobs=1)
    assert list(frame["ce_entry"]) == [4.0, 5.0]
    with pytest.raises(ValueError, match="sigma is not varied"):
        firmdyn.sweep(mode="fixed", vary={"cf": [14, 18]}, zip={"sigma": {"ce_entry": [4, 5]}})
    r = firmdyn.calibrate(free={"cf": (10, 30)}, targets={"avgemp": 61.7}, max_evals=30, jobs=1)
    assert r.solves_converged and r.viable and isinstance(r.search_converged, bool)


def test_refine_is_the_command_lines_table():
    t = firmdyn.refine(mode="fixed", levels=[10, 15, 21])
    assert list(t.columns) == ["na=10", "na=15", "na=21", "change", "relative"]
    row = firmdyn.solve(mode="fixed", na=21).stats
    assert t.loc["exitrate", "na=21"] == row["exitrate"]
    assert t.loc["exitrate", "change"] == row["exitrate"] - t.loc["exitrate", "na=15"]
    with pytest.raises(ValueError, match="the levels must increase"):
        firmdyn.refine(levels=[21, 10])
    with pytest.raises(ValueError, match=r"^levels=20\.0,40\.0: takes an integer"):
        firmdyn.refine(levels=[20.0, 40.0])


@pytest.mark.skipif(os.environ.get("FIRM_SANITIZED") == "1",
                    reason="the sanitizers reserve more address space than the limit")
def test_a_model_or_path_too_large_is_a_memory_error_before_any_work():
    # About 1.4 TiB of path and 7.5 GiB of model against a 3 GiB address space:
    # refused by their sizes, before the solves allocate anything.
    limit = 3 << 30
    code = ("import resource, firmdyn\n"
            f"resource.setrlimit(resource.RLIMIT_AS, ({limit}, {limit}))\n"
            "for call in (lambda: firmdyn.transition(policy={'fire_cost': 0.1}, periods=10**8,\n"
            "                                         na=10, nl=60, wage_method='bracket'),\n"
            "             lambda: firmdyn.solve(mode='fixed', na=10000, nl=5000)):\n"
            "    try:\n"
            "        call()\n"
            "    except MemoryError as e:\n"
            "        print(e)\n")
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=600)
    assert r.returncode == 0, r.stderr
    lines = r.stdout.splitlines()
    assert len(lines) == 2, r.stdout
    assert lines[0].startswith("the transition (100000000 periods of 600 states) needs about")
    assert lines[1].startswith("the model (10000 x 5000 states) needs about")


def test_a_transition_without_an_economy_has_nan_welfare_and_says_why():
    with pytest.warns(firmdyn.ModelWarning, match="welfare is not defined .NaN.: neither the "
                      "baseline nor the policy is viable"):
        got = firmdyn.transition(policy={"fire_cost": 0.1}, cf=1e6, na=10, nl=60,
                                 wage_method="bracket")
    assert all(math.isnan(got[k]) for k in ("lambda_path", "lambda_steady", "lambda_compare"))


def test_transition_is_the_command_lines_csv(tmp_path):
    cli("transition", "--set", "wage_method=bracket", "--policy", "hire_cost=0.5", "--csv", "t.csv",
        cwd=tmp_path)
    want = pd.read_csv(tmp_path / "t.csv", float_precision="round_trip").set_index("t")
    r = firmdyn.transition({"hire_cost": 0.5}, wage_method="bracket")
    pd.testing.assert_frame_equal(r.path, want, check_exact=True)
    assert isinstance(r, firmdyn.TransitionResult)
    assert r.converged and r.reached and r.iterations > 1
    assert 0 > r.lambda_path > r.lambda_steady > r.lambda_compare
    assert all(type(r[k]) is float for k in ("lambda_path", "residual", "labor_gap"))
    assert r.policy["hire_cost"] == 0.5 and r.baseline["hire_cost"] == 0
    assert r.path.loc[-1, "wage"] == r.baseline["final_wage"]
    assert r.path["wage"].iloc[-1] == r.policy["final_wage"]
    # The fields stay the result's after the frame is worked on (a frame's attrs would not).
    assert (r.path * 1).equals(r.path) and r.lambda_path == r["lambda_path"]
    assert repr(r).startswith("TransitionResult: ") and "lambda_path: " in repr(r)
    with pytest.raises(ValueError, match=r'^policy\["nl"\]: changes the state space'):
        firmdyn.transition(policy={"nl": 100})
    with pytest.raises(ValueError, match="^tol: must be > 0"):
        firmdyn.transition(policy={"fire_cost": 0.1}, tol=0.0)
    with pytest.warns(firmdyn.ConvergenceWarning, match="raise the horizon, periods"):
        fixed = firmdyn.transition({"fire_cost": 0.1}, mode="fixed", periods=2)
    assert list(fixed.path.index) == [-1, 0, 1] and "consumption" not in fixed.path
    assert fixed.lambda_path is None


def test_dated_inputs_are_the_command_lines(tmp_path):
    cli("transition", "--set", "wage_method=bracket", "--set", "na=12", "--set", "nl=80",
        "--policy", "fire_cost=0.1", "--start", "2", "--phase-in", "2", "--temporary", "cf=19",
        "--z-path", "1.01", "--csv", "t.csv", cwd=tmp_path)
    want = pd.read_csv(tmp_path / "t.csv", float_precision="round_trip").set_index("t")
    r = firmdyn.transition({"fire_cost": 0.1}, start=2, phase_in=2, temporary={"cf": [19]},
                           z_path=[1.01], wage_method="bracket", na=12, nl=80)
    pd.testing.assert_frame_equal(r.path, want, check_exact=True)
    assert list(r.path["fire_cost"].iloc[:5]) == [0, 0, 0, 0.05, 0.1]
    assert r.path.loc[0, "z"] == 1.01 and r.path.loc[0, "cf"] == 19
    with pytest.raises(ValueError, match="^z: EPS must lie in"):
        firmdyn.transition({}, z=(1.0, 0.5))
    with pytest.raises(ValueError, match=r'^temporary\["na"\]: changes the state space'):
        firmdyn.transition({}, temporary={"na": [10]})


def test_shock_gives_both_signs_and_names_what_is_not_linear():
    r = firmdyn.shock((0.05, 0.9), wage_method="bracket", na=12, nl=80)
    assert isinstance(r, firmdyn.ShockResult)
    assert set(r.paths) == {"+eps", "-eps", "+eps/2", "-eps/2"}
    up, down = r.paths["+eps"], r.paths["-eps"]
    assert up.loc[0, "z"] == 1.05 and down.loc[0, "z"] == 0.95
    assert up.loc[0, "irf_wage"] > 0 > down.loc[0, "irf_wage"]
    assert r.lambda_path["+eps"] > 0 > r.lambda_path["-eps"]
    assert all(diff > 0.01 for _, _, diff, _ in r.nonlinear)


def test_compare_is_the_command_lines_table():
    r = firmdyn.compare({"hire_cost": 0.2}, mode="fixed")
    tight = {"dist_rule": "total", "tolMu": 1e-13}  # compare's distribution converges tightly
    base = firmdyn.solve(mode="fixed", **tight).stats
    policy = firmdyn.solve(mode="fixed", hire_cost=0.2, **tight).stats
    assert r.table.loc["JC", "baseline"] == base["JC"] and r.table.loc["JC", "policy"] == policy["JC"]
    assert r.baseline["dist_rule"] == "total" and r.policy["tolMu"] == 1e-13
    d = r.production  # production's change is the sum of its parts
    assert d["production"] == pytest.approx(d["allocation"] + d["selection"] + d["firms"] + d["labour"],
                                            abs=1e-9)
    assert r.welfare is None  # fixed mode has no household
    assert isinstance(r, firmdyn.CompareResult) and "table:" in repr(r)
    with pytest.raises(ValueError, match=r'^policy\["output_tax"\]=1.5: output_tax: must be >= 0 '
                                         r'and < 1$'):
        firmdyn.compare(policy={"output_tax": 1.5})


def test_ages_and_simulate_are_the_command_lines_files(tmp_path):
    cli("solve", "--mode", "fixed", "--out", "o", "--ages", "ages.csv", "--max-age", "6",
        cwd=tmp_path)
    sol = firmdyn.solve(mode="fixed")
    ages = sol.ages(max_age=6)
    from_file = pd.read_csv(tmp_path / "ages.csv", float_precision="round_trip")
    assert list(ages.columns) == list(from_file.columns[1:]) + ["open_ended"]
    assert list(ages.index) == list(range(8)) and ages.index.name == "age"
    assert list(ages["open_ended"]) == [False] * 7 + [True]
    assert list(from_file["age"]) == [str(j) for j in range(7)] + ["6+"]
    assert (ages.drop(columns="open_ended").values == from_file.iloc[:, 1:].values).all()

    panel = ["--firms", "300", "--periods", "9", "--burn-in", "20", "--seed", "11"]
    cli("simulate", "--mode", "fixed", *panel, "--csv", "panel.csv", cwd=tmp_path)
    frame = firmdyn.simulate(300, 9, mode="fixed", burn_in=20, seed=11, jobs=3)
    file = pd.read_csv(tmp_path / "panel.csv", float_precision="round_trip")
    assert list(frame.columns) == list(file.columns) and len(frame) == 2700
    assert (frame.astype("float64").values == file.astype("float64").values).all()


@pytest.mark.parametrize("call,error,message", [
    (lambda s: s.ages(max_age=0), ValueError, "max_age: 0 is not an age"),
    (lambda s: s.ages(max_age=2.0), TypeError, "max_age takes an int"),
    (lambda s: firmdyn.simulate(firms=0, periods=2), ValueError, "firms: 0 is not"),
    (lambda s: firmdyn.simulate(firms=2, periods=0), ValueError, "periods: 0 is not"),
    (lambda s: firmdyn.simulate(firms=2, periods=2, seed=-1), ValueError, "seed=-1: must be"),
    (lambda s: firmdyn.simulate(firms=2, periods=2, seed="x"), ValueError, "seed=x: must be"),
    (lambda s: firmdyn.simulate(firms=2, periods=2, seed=1.5), TypeError,
     "seed takes an int or a str, not float"),
])
def test_bad_ages_and_panels_raise_with_the_command_lines_message(call, error, message):
    sol = firmdyn.solve(mode="fixed", na=5, nl=20)
    with pytest.raises(error, match="^" + message):
        call(sol)


def test_ctrl_c_interrupts_a_panel_and_the_process_goes_on():
    timer = threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        firmdyn.simulate(4, 2, mode="fixed", burn_in=10**11)
    timer.join()
    assert firmdyn.simulate(2, 3, mode="fixed").shape == (6, 9)


def test_ctrl_c_interrupts_a_long_solve():
    timer = threading.Timer(0.3, lambda: os.kill(os.getpid(), signal.SIGINT))
    timer.start()
    with pytest.raises(KeyboardInterrupt):
        firmdyn.solve(mode="wage", cf=5, maxitWage=6000000)  # minutes of wage iterations
    timer.join()
    assert firmdyn.solve(mode="fixed").converged


def test_a_handler_that_takes_ctrl_c_without_raising_lets_the_solve_finish():
    calls = []
    previous = signal.signal(signal.SIGINT, lambda *_: calls.append(1))
    try:
        timer = threading.Timer(0.1, lambda: os.kill(os.getpid(), signal.SIGINT))
        timer.start()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            sol = firmdyn.solve(mode="wage", cf=5, maxitWage=200000)  # a second or more
        timer.join()
        time.sleep(0.01)  # the handler runs between bytecodes, after the signal
    finally:
        signal.signal(signal.SIGINT, previous)
    assert calls == [1]
    assert sol.iterations["wage_iterations"] == 200000


# Calls still under way in a daemon thread when the interpreter exits.
LONG_CALLS = {
    "sweep": 'firmdyn.sweep(mode="fixed", vary={"cf": (10, 30, 100000)}, jobs=4)',
    "calibrate": 'firmdyn.calibrate(free={"cf": (10, 30)}, max_evals=1000000, jobs=4)',
    "refine": 'firmdyn.refine(mode="wage", levels=[20, 40], cf=5, maxitWage=6000000)',
    "compare": 'firmdyn.compare(mode="wage", policy={"hire_cost": 0.1}, cf=5, maxitWage=6000000)',
    "solve": 'firmdyn.solve(mode="wage", cf=5, maxitWage=6000000)',
}


@pytest.mark.parametrize("call", LONG_CALLS.values(), ids=LONG_CALLS.keys())
def test_the_interpreter_exits_cleanly_while_a_call_runs_in_a_daemon_thread(call):
    script = ("import threading, time, firmdyn\n"
              f"t = threading.Thread(target=lambda: {call}, daemon=True)\n"
              "t.start()\n"
              "time.sleep(0.3)\n")
    r = subprocess.run([sys.executable, "-c", script], capture_output=True, timeout=900)
    assert r.returncode == 0 and r.stderr == b"", r.stderr

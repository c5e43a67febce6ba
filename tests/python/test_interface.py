"""The module as Python's tools see it: signatures, documentation, stubs,
one rule for counts and numbers, errors naming the keyword, result objects,
read-only arrays, and the import check.

Needs PYTHONPATH to hold the built module."""

import ast
import inspect
import os
import pathlib
import subprocess
import sys

import numpy as np
import pytest

import firmdyn

CALLS = ["solve", "sweep", "refine", "compare", "transition", "simulate", "calibrate",
         "parameters"]
PACKAGE = pathlib.Path(firmdyn.__file__).parent


def test_every_call_has_a_signature_from_the_librarys_defaults_and_a_numpydoc_docstring():
    for name in CALLS + ["Solution.ages", "Solution.write"]:
        call = firmdyn
        for part in name.split("."):
            call = getattr(call, part)
        sig = inspect.signature(call)
        kinds = [p.kind for p in sig.parameters.values()]
        # Required arguments first, then keyword-only options, then the parameters.
        assert kinds == sorted(kinds), name
        for p in sig.parameters.values():
            if p.kind == p.KEYWORD_ONLY:
                assert p.default is not p.empty, (name, p.name)
        doc = inspect.getdoc(call)
        for section in ("Returns", "Examples") if name != "Solution.write" else ("Raises",):
            assert f"\n{section}\n" + "-" * len(section) in doc, (name, section)
        if sig.parameters:
            assert "\nParameters\n----------" in doc, name
    assert str(inspect.signature(firmdyn.transition)) == \
        "(policy, *, mode='wage', periods=200, tol=1e-10, max_iter=100, jobs=None, **parameters)"
    assert inspect.signature(firmdyn.calibrate).parameters["max_evals"].default == 2000
    assert inspect.signature(firmdyn.calibrate).parameters["mode"].default == "fixed"
    # The module's docstring names every call.
    for name in CALLS:
        assert f":func:`{name}`" in firmdyn.__doc__, name


def test_the_stubs_are_installed_and_match_the_calls():
    assert (PACKAGE / "py.typed").exists()
    tree = ast.parse((PACKAGE / "__init__.pyi").read_text())
    stubs = {f.name: f for f in tree.body if isinstance(f, ast.FunctionDef)}
    assert set(stubs) == set(CALLS)
    for name, f in stubs.items():
        sig = inspect.signature(getattr(firmdyn, name))
        positional = [a.arg for a in f.args.args]
        keyword = [a.arg for a in f.args.kwonlyargs]
        want = sig.parameters.values()
        assert positional == [p.name for p in want if p.kind == p.POSITIONAL_OR_KEYWORD], name
        assert keyword == [p.name for p in want if p.kind == p.KEYWORD_ONLY], name
        assert (f.args.kwarg is not None) == any(p.kind == p.VAR_KEYWORD for p in want), name
        # No default written twice: the stub's are all "...".
        for d in f.args.kw_defaults:
            assert isinstance(d, ast.Constant) and d.value is Ellipsis, name


def test_required_arguments_by_position_and_options_by_keyword():
    assert firmdyn.simulate(100, 5, mode="fixed").shape == (500, 9)
    for call in (lambda: firmdyn.solve("fixed"), lambda: firmdyn.simulate(100, 5, "fixed")):
        with pytest.raises(TypeError, match="positional argument"):
            call()


# One rule for every count: an int or a numpy integer, never a bool, and a
# count the library cannot hold refused naming the keyword and the range.
COUNTS = [
    (lambda s: firmdyn.simulate(np.int64(10), np.int32(3), mode="fixed", burn_in=np.int16(5),
                                seed=np.uint64(2**64 - 1), jobs=np.int8(2)), None, None),
    (lambda s: s.ages(max_age=np.int64(5)), None, None),
    (lambda s: firmdyn.transition({"fire_cost": 0.1}, periods=True), TypeError,
     "periods takes an int, not bool"),
    (lambda s: firmdyn.transition({"fire_cost": 0.1}, max_iter=np.bool_(True)), TypeError,
     "max_iter takes an int, not bool"),
    (lambda s: firmdyn.transition({"fire_cost": 0.1}, periods=2**40), ValueError,
     "periods=1099511627776: too large (at most 2147483647)"),
    (lambda s: firmdyn.transition({"fire_cost": 0.1}, periods=-2**40), ValueError,
     "periods=-1099511627776: too small (at least -2147483648)"),
    (lambda s: firmdyn.transition({"fire_cost": 0.1}, tol=True), TypeError,
     "tol takes a number or a str, not bool"),
    (lambda s: firmdyn.simulate(True, 2), TypeError, "firms takes an int, not bool"),
    (lambda s: firmdyn.simulate(2, 2, seed=True), TypeError, "seed takes an int or a str, not bool"),
    (lambda s: firmdyn.simulate(1, 2**40 + 1), ValueError,
     "periods: 1099511627777 is more than 2^40 periods"),
    (lambda s: firmdyn.simulate(2**70, 1), ValueError, "firms=1180591620717411303424: too large"),
    (lambda s: s.ages(max_age=np.int64(10**6)), ValueError, "max_age: 1000000 is not an age"),
    (lambda s: s.ages(max_age=True), TypeError, "max_age takes an int, not bool"),
    (lambda s: firmdyn.calibrate({"cf": (10, 30)}, max_evals=2**40), ValueError,
     "max_evals: must be 1 to 10000000"),
    (lambda s: firmdyn.calibrate({"cf": (10, 30)}, max_evals=2.0), TypeError,
     "max_evals takes an int, not float"),
    (lambda s: firmdyn.calibrate({"cf": (10, 30)}, inference=1), TypeError,
     "inference takes a bool, not int"),
    (lambda s: firmdyn.sweep({"cf": [15]}, jobs=True), TypeError, "jobs takes an int, not bool"),
    (lambda s: firmdyn.calibrate({"cf": (10, 30)}, max_evals=3, jobs=1,
                                 inference=np.bool_(True)), None, None),
]


@pytest.mark.parametrize("call,error,message", COUNTS)
def test_one_rule_for_counts(call, error, message):
    sol = firmdyn.solve(mode="fixed", na=5, nl=20)
    if error is None:
        call(sol)
        return
    with pytest.raises(error) as e:
        call(sol)
    assert str(e.value) == message or str(e.value).startswith(message), str(e.value)


# Errors name the keyword the caller wrote, never a command-line flag; the
# reason is the library's.
KEYWORDS = [
    (lambda: firmdyn.solve(beta=1.5), "beta=1.5: beta: must be > 0 and < 1"),
    (lambda: firmdyn.calibrate({"cf": (10, 30)}, tol_dev="x"), "tol_dev: malformed value 'x'"),
    (lambda: firmdyn.calibrate({"cf": (10, 30)}, step=0.9), "step: must be > 0 and at most 0.5"),
    (lambda: firmdyn.calibrate({"cf": (10, 30)}, weighting="optimal"),
     "weighting=optimal: needs the standard error of every target"),
    (lambda: firmdyn.calibrate({"cf": (10, 30)}, weighting="best"),
     "weighting=best: expected identity, diagonal or optimal"),
    (lambda: firmdyn.transition({"fire_cost": 0.1}, max_iter=0), "max_iter: must be >= 1"),
    (lambda: firmdyn.calibrate({"cf": (30, 10)}), 'free["cf"]=(30, 10): LO must be below HI'),
    (lambda: firmdyn.calibrate({"cf": (10, 30)}, targets={"avgemp": (60, -1)}),
     'targets["avgemp"]=(60, -1): the weight must be > 0'),
    (lambda: firmdyn.solve(mode="fixed").write("a\0b"), "folder: the name holds a NUL"),
    (lambda: firmdyn.sweep({"cf": [1]}, zip={"cf": {"ce_entry": [1, 2]}}),
     'zip["ce_entry"]=1,2: 2 values where'),
    (lambda: firmdyn.refine(levels=[20], mode="fixed"), "levels=20: at least two levels"),
]


@pytest.mark.parametrize("call,message", KEYWORDS)
def test_errors_name_the_keyword(call, message):
    with pytest.raises(ValueError) as e:
        call()
    option = str(e.value).split(": ")[0]
    assert str(e.value).startswith(message) and "--" not in option, str(e.value)


@pytest.mark.parametrize("call", ["transition", "simulate", "solve"])
def test_an_option_of_another_call_is_not_a_parameter(call):
    args = {"transition": ({"fire_cost": 0.1},), "simulate": (2, 2), "solve": ()}[call]
    with pytest.raises(TypeError, match=rf"^{call}\(\) takes no progress option$"):
        getattr(firmdyn, call)(*args, progress=print)


def test_arrays_are_read_only_views_that_keep_the_solution():
    s = firmdyn.solve(mode="fixed", na=5, nl=20)
    w = s.W
    assert not w.flags.writeable and not s.Mu.flags.writeable and not s.employment.flags.writeable
    with pytest.raises(ValueError, match="read-only"):
        w[0, 0] = 1.0
    # No copy per access: every access views the same memory.
    assert np.shares_memory(s.W, s.W) and s.W.ctypes.data == w.ctypes.data
    want = w.copy()
    del s
    for _ in range(8):  # solves that would reuse the run, were it given back
        firmdyn.solve(mode="fixed", na=5, nl=20, cf=30)
    assert (w == want).all()


def test_results_keep_their_fields_through_frame_operations():
    r = firmdyn.compare({"hire_cost": 0.2}, mode="fixed")
    assert set(r) == {"table", "welfare", "production", "baseline", "policy", "note"}
    doubled = r.table * 2  # a new frame: the result's fields do not ride on it
    assert doubled["baseline"].equals(r.table["baseline"] * 2) and r.note is not None
    assert all(isinstance(k, str) for k in dir(r)) and "table" in dir(r)
    assert isinstance(firmdyn.Result, type) and issubclass(firmdyn.CompareResult, dict)


def test_the_import_says_which_package_is_missing_and_where_it_comes_from():
    for hidden, debian in (("numpy", "python3-numpy"), ("pandas", "python3-pandas")):
        code = f"import sys\nsys.modules[{hidden!r}] = None\nimport firmdyn\n"
        r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                           env={**os.environ, "PYTHONPATH": str(PACKAGE.parent)}, timeout=60)
        last = r.stderr.strip().splitlines()[-1]
        assert r.returncode == 1 and last.startswith("ImportError: firmdyn needs " + hidden), last
        assert debian in last, last

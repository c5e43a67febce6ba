"""firmdyn calibrate: the identification case, workers, the written model,
interruption and bad command lines."""

import csv
import os
import signal
import subprocess

import pytest

from conftest import FIRMDYN, HANG, firmdyn, listing, read

KNOWN = {"rho": 0.935, "sigma": 0.26}  # off the defaults, in another exit-rate cell
FOUR = ["exitrate", "avgemp", "VarG", "Correlation"]
BOUNDS = ["--free", "rho=0.9:0.96", "--free", "sigma=0.2:0.3"]


def record(work, *sets, name="known"):
    args = [a for k, v in sets for a in ("--set", f"{k}={v}")]
    r = firmdyn("solve", "--mode", "fixed", *args, "--out", name, "--csv", name + ".csv", cwd=work)
    assert r.returncode == 0, r.stderr
    return next(csv.DictReader(open(os.path.join(work, name + ".csv"))))


def table(stdout):
    """The target rows of the printed table: name -> (model, target)."""
    rows = {}
    for line in stdout.decode().splitlines()[1:]:
        if not line.strip():
            break
        name, model, target = line.split()[:3]
        rows[name] = (float(model), float(target))
    return rows


@pytest.fixture(scope="module")
def known(tmp_path_factory):
    work = str(tmp_path_factory.mktemp("known"))
    row = record(work, *KNOWN.items())
    return [a for s in FOUR for a in ("--target", f"{s}={row[s]}")]


@pytest.mark.parametrize("free", [BOUNDS, BOUNDS + ["--free", "cf=10:30"]],
                         ids=["rho,sigma", "rho,sigma,cf"])
def test_identification_from_the_defaults(work, known, free):
    r = firmdyn("calibrate", "--mode", "fixed", *free, *known, "--jobs", "2", cwd=work)
    assert r.returncode == 0, r.stderr
    for name, (model, target) in table(r.stdout).items():
        assert abs(model - target) <= 0.005 * abs(target), name
    conf = read(os.path.join(work, "calibrated.conf")).decode()
    values = dict(l.split(" = ") for l in conf.splitlines() if " = " in l)
    if len(free) == 4:  # cf is identified only up to its step
        for k, v in KNOWN.items():
            assert abs(float(values[k]) - v) <= 0.02 * v, k


def test_same_result_on_any_number_of_workers_and_it_solves_back(work, known):
    outs = []
    for jobs in ("1", "4"):
        r = firmdyn("calibrate", "--mode", "fixed", *BOUNDS, *known, "--jobs", jobs,
                    "--max-evals", "600", "--seed", "7", "--out", f"c{jobs}.conf", cwd=work)
        assert r.returncode == 0, r.stderr
        outs.append(r.stdout.decode().split("\nevaluations")[0])
    assert outs[0] == outs[1]
    models = [[l for l in read(os.path.join(work, f"c{j}.conf")).splitlines()
               if not l.startswith(b"#")] for j in (1, 4)]
    assert models[0] == models[1]
    r = firmdyn("solve", "--mode", "fixed", "--config", "c1.conf", "--out", "back",
                "--csv", "back.csv", cwd=work)
    assert r.returncode == 0, r.stderr
    row = next(csv.DictReader(open(os.path.join(work, "back.csv"))))
    # The table prints 6 significant digits of the solve's statistics.
    for name, (model, _) in table(outs[0].encode()).items():
        assert f"{float(row[name]):.6g}" == f"{model:.6g}", name


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM, signal.SIGHUP])
def test_a_stop_signal_prints_and_writes_the_best_so_far(work, sig):
    p = subprocess.Popen([FIRMDYN, "calibrate", "--mode", "wage", "--free", "cf=10:30",
                          "--free", "sigma=0.2:0.3", "--max-evals", "100000", "--jobs", "2",
                          "--progress"],
                         cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    p.stderr.read1(64)  # the first progress line: the search is under way
    p.send_signal(sig)
    out, _ = p.communicate(timeout=HANG)
    assert p.returncode == 128 + sig
    assert b"stopped: interrupted" in out
    assert b"interrupted" in read(os.path.join(work, "calibrated.conf")).splitlines()[0]


@pytest.mark.parametrize("start", [["--free", "cf=10:30:17.09"],
                                   ["--free", "cf=10:30", "--set", "cf=17.09"]],
                         ids=["START", "--set"])
def test_the_search_starts_at_the_start(work, start):
    # One evaluation: the design's first point, the start.
    r = firmdyn("calibrate", "--mode", "fixed", *start, "--target", "avgemp=61.7",
                "--max-evals", "1", "--jobs", "1", cwd=work)
    assert r.returncode == 0, r.stderr
    assert "cf = 17.09\n" in read(os.path.join(work, "calibrated.conf")).decode()


@pytest.mark.parametrize("evals", [12, 25, 60])
def test_never_more_evaluations_than_asked(work, evals):
    r = firmdyn("calibrate", "--mode", "fixed", "--free", "cf=10:30", "--free", "sigma=0.2:0.3",
                "--max-evals", str(evals), "--jobs", "2", cwd=work)
    assert r.returncode == 0, r.stderr
    used = int(r.stdout.decode().split("\nevaluations ")[1].split()[0])
    assert 0 < used <= evals


def test_quiet_prints_nothing_and_writes_the_same_model(work):
    args = ["calibrate", "--mode", "fixed", "--free", "cf=10:30", "--max-evals", "12",
            "--jobs", "2"]
    loud = firmdyn(*args, "--out", "loud.conf", cwd=work)
    quiet = firmdyn(*args, "--quiet", "--out", "quiet.conf", cwd=work)
    assert loud.returncode == quiet.returncode == 0, quiet.stderr
    assert b"model written to loud.conf" in loud.stdout
    assert (quiet.stdout, quiet.stderr) == (b"", loud.stderr)
    body = [read(os.path.join(work, f)).split(b"\n", 2)[2] for f in ("loud.conf", "quiet.conf")]
    assert body[0] == body[1]


BAD = [
    (["--free", "na=10:30"], "na is not a real parameter"),
    (["--free", "cf=30:10"], "LO must be below HI"),
    (["--free", "cf=10:10"], "LO must be below HI"),
    (["--free", "beta=0.5:1.5"], "HI: must be > 0 and < 1"),
    (["--free", "cf=20:30"], "the start 18 lies outside the bounds"),
    (["--free", "cf=10:30:15", "--set", "cf=12"], "cf is also given as a parameter: its start"),
    (["--free", "cf=10:30:31"], "the start 31 lies outside the bounds"),
    (["--free", "cf=10:30", "--target", "MM=1"], "MM is not a statistic of fixed mode"),
    (["--free", "cf=10:30", "--target", "exitrat=0.3"], "unknown statistic 'exitrat'"),
    (["--free", "cf=10:30", "--target", "exitrate=0.3@0"], "the weight must be > 0"),
    (["--free", "cf=10:30", "--target", "exitrate=0.3@-1"], "the weight must be > 0"),
    (["--free", "cf=10:30", "--max-evals", "0"], "--max-evals: must be 1 to 10000000"),
    (["--free", "cf=10:30", "--max-evals", "10000001"], "--max-evals: must be 1 to 10000000"),
    (["--free", "cff=10:30"], "unknown parameter 'cff'"),
    (["--free", "cf=10:30", "--target", "exitrate=0.3~0"], "the standard error must be > 0"),
    (["--free", "cf=10:30", "--weighting", "optimal"], "needs the standard error of every target"),
    (["--free", "cf=10:30", "--weighting", "best"], "expected identity, diagonal or optimal"),
    (["--free", "cf=10:30", "--step", "0"], "--step: must be > 0 and at most 0.5"),
    (["--free", "cf=10:30", "--tol-dev", "-1"], "--tol-dev: must be >= 0"),
    (["--free", "cf=10:30", "--moments", "none.csv"], "--moments none.csv: cannot read"),
    (["--free", "cf=10:30", "--target", "exitrate=0.15~1e-300", "--weighting", "diagonal"],
     "the standard error must be 1e-154 to 1e+153"),
    (["--free", "cf=10:30", "--target", "exitrate=0.15~1e200"],
     "the standard error must be 1e-154 to 1e+153"),
    (["--free", "cf=10:30", "--target", "exitrate=0.15~0.003", "--target", "avgemp=90"],
     "--target: no standard error for avgemp while other targets have one"),
    (["--free", "cf=10:30", "--target", "exitrate=0.3", "--target", "exitrate=0.4"],
     "--target exitrate=0.4: exitrate is a target twice"),
]


@pytest.mark.parametrize("args,message", BAD, ids=[" ".join(a) for a, _ in BAD])
def test_bad_command_lines_write_nothing(work, args, message):
    before = listing(work)
    r = firmdyn("calibrate", "--mode", "fixed", *args, cwd=work)
    assert r.returncode == 2
    lines = r.stderr.decode().splitlines()
    assert len(lines) == 1 and message in lines[0], r.stderr
    assert r.stdout == b"" and listing(work) == before


MOMENTS = "statistic,value,se\nexitrate,0.35,0.0035\navgemp,58,0.58\nJC,0.29,0.0029\n"
COV_HEAD = "statistic,exitrate,avgemp,JC\n"


@pytest.mark.parametrize("files,message", [
    ({"m.csv": "stat,value\nexitrate,0.3\n"}, "--moments m.csv: line 1: expected the header"),
    ({"m.csv": "statistic,value,se\nexitrate,0.3\n"}, "--moments m.csv: line 2: expected 3 fields"),
    ({"m.csv": MOMENTS, "c.csv": COV_HEAD + "exitrate,1e-5,0,0\navgemp,1e-9,0.3,0\nJC,0,0,1e-5\n"},
     "not symmetric (exitrate, avgemp)"),
    ({"m.csv": MOMENTS, "c.csv": COV_HEAD + "exitrate,1e-5,0,0\navgemp,0,0.3364,0\nJC,0,0,-1\n"},
     "not positive definite"),
    ({"m.csv": MOMENTS, "c.csv": "statistic,exitrate,avgemp,JX\nexitrate,1,0,0\navgemp,0,1,0\nJX,0,0,1\n"},
     "unknown statistic 'JX'"),
    ({"m.csv": MOMENTS, "c.csv": None}, "--moments-cov c.csv: not a regular file"),  # a FIFO
    ({"m.csv": "statistic,value\nexitrate,0.3\nexitrate,0.4\n"},
     "--target exitrate=0.4 (--moments m.csv: line 3): exitrate is a target twice"),
    ({"m.csv": "statistic,value\nexitrate,0.3\n", "--target": "exitrate=0.4"},
     "--target exitrate=0.4: exitrate is a target twice"),
], ids=["header", "fields", "asymmetric", "indefinite", "unknown", "fifo", "twice", "and-target"])
def test_bad_moment_files_write_nothing(work, files, message):
    files = dict(files)
    extra = ["--target", files.pop("--target")] if "--target" in files else []
    for name, text in files.items():
        if text is None:
            os.mkfifo(os.path.join(work, name))
        else:
            with open(os.path.join(work, name), "w") as f:
                f.write(text)
    before = listing(work)
    args = ["--moments", "m.csv"] + (["--moments-cov", "c.csv"] if "c.csv" in files else [])
    r = firmdyn("calibrate", "--mode", "fixed", "--free", "cf=10:30", *args, *extra, cwd=work)
    assert r.returncode == 2, r.stderr
    lines = r.stderr.decode().splitlines()
    assert len(lines) == 1 and message in lines[0], r.stderr
    assert r.stdout == b"" and listing(work) == before


def test_estimation_reports_standard_errors_and_writes_them(work):
    row = record(work, ("na", 40), ("sigma", 0.26))
    moments = "statistic,value,se\n" + "".join(
        f"{s},{row[s]},{0.01 * abs(float(row[s]))}\n" for s in ("exitrate", "avgemp", "JC"))
    with open(os.path.join(work, "m.csv"), "w") as f:
        f.write(moments)
    r = firmdyn("calibrate", "--mode", "fixed", "--set", "na=40", "--free", "sigma=0.2:0.3",
                "--moments", "m.csv", "--weighting", "optimal", "--step", "0.05",
                "--inference-out", "inf.csv", "--jobs", "2", cwd=work)
    assert r.returncode == 0, r.stderr
    out = r.stdout.decode()
    assert "estimation (optimal weighting" in out and "J statistic" in out
    assert "largest deviation" in out
    rows = list(csv.DictReader(open(os.path.join(work, "inf.csv"))))
    got = {(x["quantity"], x["row"], x["column"]): x["value"] for x in rows}
    assert float(got[("estimate", "sigma", "")]) == pytest.approx(0.26, abs=0.01)
    assert ("jacobian", "avgemp", "sigma") in got and ("sensitivity", "sigma", "JC") in got
    assert got[("j_dof", "", "")] == "2"


def estimate(work, row, share, *extra):
    """A calibration of sigma and cf to the row's statistics with SEs of `share` of each:
    the inference file as {(quantity, row, column): float}."""
    targets = [a for s in ("exitrate", "avgemp", "JC", "VarG")
               for a in ("--target", f"{s}={row[s]}~{share * abs(float(row[s]))}")]
    r = firmdyn("calibrate", "--mode", "fixed", "--set", "na=40", "--set", "exit_shock=2",
                "--free", "sigma=0.2:0.3", "--free", "cf=10:30", *targets, "--max-evals", "400",
                "--inference-out", "inf.csv", "--jobs", "2", *extra, cwd=work)
    assert r.returncode == 0, r.stderr
    rows = csv.DictReader(open(os.path.join(work, "inf.csv")))
    return {(x["quantity"], x["row"], x["column"]): float(x["value"]) for x in rows}


def test_a_known_model_with_an_exit_shock_is_recovered_within_its_intervals(work):
    true = {"sigma": 0.26, "cf": 20.0}
    row = record(work, ("na", 40), ("exit_shock", 2), *true.items())
    full = estimate(work, row, 0.01, "--weighting", "diagonal")
    half = estimate(work, row, 0.005, "--weighting", "diagonal")
    for name, value in true.items():
        assert full[("lower95", name, "")] <= value <= full[("upper95", name, "")], name
        assert full[("smooth", name, "")] == 1 and full[("identified", name, "")] == 1
        # The loss only scales by 4: the same estimate, and half the standard errors.
        assert half[("estimate", name, "")] == full[("estimate", name, "")]
        assert half[("se", name, "")] == pytest.approx(full[("se", name, "")] / 2, rel=1e-9)


def inference_rows(path):
    return {(x["quantity"], x["row"], x["column"]): x["value"] for x in csv.DictReader(open(path))}


def test_fewer_targets_than_parameters_has_no_j_statistic(work):
    r = firmdyn("calibrate", "--mode", "fixed", "--set", "na=10", "--set", "nl=60",
                "--free", "cf=10:30", "--free", "sigma=0.2:0.3", "--target", "exitrate=0.35~0.0035",
                "--weighting", "optimal", "--max-evals", "30", "--jobs", "2",
                "--inference-out", "inf.csv", cwd=work)
    assert r.returncode == 0, r.stderr
    out = r.stdout.decode()
    assert "J statistic: none (under-identified: fewer targets than parameters)" in out
    assert "exactly identified" not in out
    assert inference_rows(os.path.join(work, "inf.csv"))[("j_dof", "", "")] == ""


@pytest.mark.parametrize("before", [b"quantity,row,column,value\nse,cf,,1.5\n", None],
                         ids=["earlier file", "no file"])
def test_an_interrupted_estimation_leaves_the_inference_file_as_it_was(work, before):
    path = os.path.join(work, "li.csv")
    if before is not None:
        with open(path, "wb") as f:
            f.write(before)
    p = subprocess.Popen([FIRMDYN, "calibrate", "--mode", "fixed", "--free", "cf=10:30",
                          "--free", "sigma=0.2:0.3", "--target", "exitrate=0.35~0.0035",
                          "--target", "avgemp=60~0.6", "--max-evals", "100000", "--jobs", "2",
                          "--inference-out", "li.csv", "--progress"],
                         cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    p.stderr.read1(64)  # the first progress line: the search is under way
    p.send_signal(signal.SIGINT)
    out, _ = p.communicate(timeout=HANG)
    assert p.returncode == 128 + signal.SIGINT
    assert b"inference not written (interrupted)" in out and b"inference to" not in out
    if before is None:
        assert not os.path.exists(path)
    else:
        assert read(path) == before

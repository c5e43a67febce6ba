"""firmdyn solve and params: the two programs' bytes, model files, records
and bad command lines."""

import csv
import json
import math
import os
import re

import pytest
import resource

from conftest import (FIRMDYN, FIXED_WAGE, TEST_DATA, WAGE_EQUILIBRIUM, firmdyn, listing, masked,
                      read, run, same_outputs)


def program_run(binary, work):
    os.makedirs(os.path.join(work, "seed", "Output"))
    r = run([binary], cwd=os.path.join(work, "seed"))
    assert r.returncode == 0, r.stderr
    return r.stdout, os.path.join(work, "seed", "Output")


# firmdyn's progress lines, each number named; group 1 is the step or
# iteration, the others the numbers a program prints bare, in its order.
NAMED = [
    ("Bellman step", re.compile(r"Bellman step (\d+): largest change of W (\S+) \(tolV 1e-06\)")),
    ("wage iteration", re.compile(
        r"wage iteration (\d+): free-entry error (\S+) \(tolWage 0.0001\), next wage (\S+)")),
    ("wage iteration", re.compile(r"wage iteration (\d+): free entry met at wage (\S+)")),
    ("distribution step",
     re.compile(r"distribution step (\d+): largest change of Mu (\S+) \(tolMu 1e-06\)")),
]


def progress_and_report(stdout):
    """The console's progress lines, and the report after them (bytes)."""
    text = stdout.decode()
    at = text.index(" number of firms=")
    return text[:at].splitlines(), stdout[len(text[:at].encode()):]


def same_progress(firmdyn_out, program_out):
    """firmdyn's named progress lines carry the program's bare numbers, one
    line per step or wage iteration, numbered from 1 in each loop, and the
    report after them is the program's byte for byte."""
    named, report = progress_and_report(firmdyn_out)
    bare, program_report = progress_and_report(program_out)
    assert report == program_report
    numbers, counts = [], {}
    for line in named:
        kind, m = next((k, m) for k, rx in NAMED if (m := rx.fullmatch(line)))
        counts[kind] = counts.get(kind, 0) + 1
        assert int(m[1]) == counts[kind], line
        numbers += [float(x) for x in m.groups()[1:]]
    expected = [float(line.split()[-1]) for line in bare]  # "error ce X", "converged wage X", "X"
    assert len(numbers) == len(expected)
    for got, want in zip(numbers, expected):
        assert got == pytest.approx(want, rel=5e-6, abs=0), (got, want)  # 6 significant digits


@pytest.mark.parametrize("mode,binary", [("fixed", FIXED_WAGE), ("wage", WAGE_EQUILIBRIUM)])
@pytest.mark.parametrize("sets", [[], ["--set", "beta=0.8"]])
def test_solve_gives_the_two_programs_bytes(work, mode, binary, sets):
    program_out, program_dir = program_run(binary, work)
    r = firmdyn("solve", "--mode", mode, *sets, "--out", "out", cwd=work)
    assert r.returncode == 0, r.stderr
    assert r.stderr == b""
    same_progress(r.stdout, program_out)
    same_outputs(program_dir, os.path.join(work, "out"))
    assert not os.path.exists(os.path.join(program_dir, "model.conf"))
    # --quiet: nothing on the console, the same files.
    q = firmdyn("solve", "--mode", mode, *sets, "--quiet", "--out", "quiet", cwd=work)
    assert (q.returncode, q.stdout, q.stderr) == (0, b"", b"")
    same_outputs(program_dir, os.path.join(work, "quiet"))


def test_quiet_keeps_the_warnings(work):
    loud = firmdyn("solve", "--mode", "fixed", "--set", "sigma=0.3", "--out", "a", cwd=work)
    quiet = firmdyn("solve", "--mode", "fixed", "--set", "sigma=0.3", "--quiet", "--out", "b",
                    cwd=work)
    assert quiet.returncode == loud.returncode == 0
    assert b"warning: " in loud.stderr and quiet.stderr == loud.stderr
    assert quiet.stdout == b""


def test_finer_grid_matches_the_reference_and_its_record(work):
    ref = os.path.join(TEST_DATA, "fixed_na31_nl400")
    r = firmdyn("solve", "--mode", "fixed", "--set", "na=31", "--set", "nl=400",
                "--out", "deep/out", "--csv", "rec.csv", cwd=work)
    assert r.returncode == 0, r.stderr
    same_progress(r.stdout, read(os.path.join(ref, "stdout.txt")))
    same_outputs(os.path.join(ref, "Output"), os.path.join(work, "deep", "out"))
    with open(os.path.join(work, "rec.csv"), newline="") as f:
        rows = list(csv.DictReader(f))
    assert len(rows) == 1
    row = rows[0]
    stats = json.load(open(os.path.join(ref, "stats.json")))
    for name, value in stats.items():
        if name in ("capped", "nan_ended", "entrants_exiting"):
            continue
        assert float(row[name]) == value, name  # bit for bit: shortest round-trip text
    assert row["converged"] == "1" and row["na"] == "31" and row["ent_first"] == "9"
    # Fields the fixed mode does not compute are empty.
    assert row["MM"] == "" and row["final_wage"] == "" and row["labor"] == ""


@pytest.mark.parametrize("mode", ["fixed", "wage"])
def test_model_conf_remakes_the_run(work, mode):
    first = firmdyn("solve", "--mode", mode, "--set", "sigma=0.3", "--set", "cf=17.5",
                    "--set", "wage_method=bracket", "--out", "a", "--csv", "a.csv", cwd=work)
    assert first.returncode == 0, first.stderr
    conf = read(os.path.join(work, "a", "model.conf")).decode()
    assert "sigma = 0.3\n" in conf and 'wage_method = "bracket"\n' in conf
    again = firmdyn("solve", "--mode", mode, "--config", "a/model.conf", "--out", "b",
                    "--csv", "b.csv", cwd=work)
    assert again.returncode == 0, again.stderr
    assert again.stdout == first.stdout
    same_outputs(os.path.join(work, "a"), os.path.join(work, "b"))
    assert read(os.path.join(work, "a.csv")) == read(os.path.join(work, "b.csv"))


def test_config_file_is_overridden_by_set(work):
    with open(os.path.join(work, "m.conf"), "w") as f:
        f.write("# a model\n\ncf = 12   # cheaper\nsigma=0.26\n")
    r = firmdyn("solve", "--mode", "fixed", "--config", "m.conf", "--set", "cf=14",
                "--out", "o", "--csv", "r.csv", cwd=work)
    assert r.returncode == 0, r.stderr
    row = next(csv.DictReader(open(os.path.join(work, "r.csv"))))
    assert (row["cf"], row["sigma"]) == ("14", "0.26")


def test_record_is_plain_csv_with_lf(work):
    r = firmdyn("solve", "--mode", "wage", "--out", "o", "--csv", "r.csv", cwd=work)
    assert r.returncode == 0
    text = read(os.path.join(work, "r.csv"))
    assert b"\r" not in text and text.count(b"\n") == 2
    header, row = text.decode().splitlines()
    assert header.startswith("mode,beta,alpha,cf,") and ",converged,wage_iterations," in header
    values = dict(zip(header.split(","), row.split(",")))
    assert values["mode"] == "wage" and values["wage_iterations"] == "21"
    assert values["value_sweeps"] == "778" and values["ce"] == "" and values["AA"] == ""
    assert math.isfinite(float(values["MM"]))


BAD = [
    # arguments, what the one stderr line must contain
    (["solve", "--set", "beta=0.8x"], "--set beta=0.8x: beta: malformed value"),
    (["solve", "--set", "beta="], "--set beta=: no value for beta"),
    (["solve", "--set", "=0.8"], "--set =0.8: no parameter name"),
    (["solve", "--set", "beta"], "--set beta: expected NAME=VALUE"),
    (["solve", "--set", "na=2.5"], "--set na=2.5: na: malformed value"),
    (["solve", "--set", "betta=0.5"], "unknown parameter 'betta' (did you mean 'beta'?)"),
    (["solve", "--set", "beta=1"], "beta: must be > 0 and < 1"),
    (["solve", "--set", "sigma=nan"], "sigma: must be finite"),
    (["solve", "--set", "cf=inf"], "cf: must be finite"),
    (["solve", "--set", "na=1"], "na: must be 2 to 10000"),
    (["solve", "--set", "cf=1", "--set", "cf=2"], "cf is set twice"),
    (["solve", "--set", "na=10000", "--set", "nl=10000"], "na*nl = 100000000"),
    (["solve", "--set", "ent_last=21"], "ent_last: 21 is beyond na = 20"),
    (["solve", "--set", "wage_method=newton"], "wage_method: malformed value 'newton'"),
    (["solve", "--config", "missing.conf"], "--config missing.conf: cannot read"),
    (["solve", "--config", "bad.conf"], "--config bad.conf: line 2: expected NAME = VALUE"),
    (["solve", "--config", "dup.conf"], "--config dup.conf: line 2: cf is set twice"),
    (["solve", "--mode", "free"], "--mode"),
    (["solve", "--sett", "cf=1"], "unknown option --sett (did you mean --set?)"),
    (["solv"], "unknown subcommand 'solv' (did you mean 'solve'?)"),
    (["solve", "stray"], "unexpected argument 'stray'"),
    (["solve", "--set", "sigma=0.3\nx"], "sigma: malformed value '0.3\\nx'"),  # one line
]


@pytest.mark.parametrize("args,message", BAD, ids=[" ".join(a) for a, _ in BAD])
def test_bad_command_lines_write_nothing(work, args, message):
    with open(os.path.join(work, "bad.conf"), "w") as f:
        f.write("cf = 12\nnot a line\n")
    with open(os.path.join(work, "dup.conf"), "w") as f:
        f.write("cf = 12\ncf = 13\n")
    before = listing(work)
    if args[0] == "solve":  # the bad option comes last, after a valid --out and --csv
        r = firmdyn("solve", "--out", "out", "--csv", "r.csv", *args[1:], cwd=work)
    else:
        r = firmdyn(*args, cwd=work)
    assert r.returncode == 2
    lines = r.stderr.decode().splitlines()
    assert len(lines) == 1 and message in lines[0], r.stderr
    assert r.stdout == b""
    assert listing(work) == before


def test_an_empty_output_folder_is_a_bad_command_line(work):
    r = firmdyn("solve", "--out", "", cwd=work)
    assert r.returncode == 2 and r.stderr == b"firmdyn solve: --out: no folder given\n"
    assert listing(work) == []


def test_run_failures_keep_their_statuses(work):
    # A file where the output folder should be: the folder cannot be made.
    open(os.path.join(work, "out"), "w").close()
    r = firmdyn("solve", "--mode", "fixed", "--out", "out/deeper", cwd=work)
    assert r.returncode == 29
    assert r.stderr.decode().count("\n") == 1 and "out/deeper" in r.stderr.decode()


def test_params_lists_every_parameter(work):
    r = firmdyn("params", cwd=work)
    assert r.returncode == 0
    lines = r.stdout.decode().splitlines()
    names = [l.split()[0] for l in lines[1:22]]
    assert names == ["beta", "alpha", "cf", "rho", "abar", "sigma", "ce_entry", "wage_step",
                     "tolWage", "maxitWage", "tolV", "tolMu", "maxitV", "maxitMu", "na", "nl",
                     "ell_max", "wage", "ent_first", "ent_last", "wage_method"]
    beta = lines[1].split()
    assert beta[:3] == ["beta", "0.8", "single"]
    assert "bracket" in r.stdout.decode()


def limited(resource_id, value):
    def set_limit():
        resource.setrlimit(resource_id, (value, value))
    return set_limit


@pytest.mark.skipif(os.environ.get("FIRM_SANITIZED") == "1",
                    reason="a sanitized program reserves more memory and stack than these limits")
def test_memory_and_stack_limits(work):
    # A model larger than the address space allowed: one line, status 41, nothing written.
    r = run([FIRMDYN, "solve", "--set", "na=5000", "--set", "nl=5000", "--out", "big"],
            cwd=work, preexec_fn=limited(resource.RLIMIT_AS, 512 << 20))
    assert r.returncode == 41
    lines = r.stderr.decode().splitlines()
    assert len(lines) == 1 and "the model (5000 x 5000 states) needs about 3369 MiB" in lines[0]
    assert listing(work) == []
    # The solve's scratch lives on the heap: a small stack is enough.
    for binary in (FIXED_WAGE, WAGE_EQUILIBRIUM):
        os.makedirs(os.path.join(work, "s", "Output"), exist_ok=True)
        r = run([binary], cwd=os.path.join(work, "s"),
                preexec_fn=limited(resource.RLIMIT_STACK, 96 << 10))
        assert r.returncode == 0, (binary, r.stderr)


def test_one_version_everywhere(work):
    """firmdyn --version, the citation file and the changelog's newest release
    all give the version of CMakeLists.txt."""
    root = os.path.dirname(os.path.dirname(os.path.abspath(TEST_DATA)))
    cmake = read(os.path.join(root, "CMakeLists.txt")).decode()
    version = re.search(r"^project\(\S+ VERSION (\S+)", cmake, re.M)[1]
    r = firmdyn("--version", cwd=work)
    assert (r.returncode, r.stdout, r.stderr) == (0, f"firmdyn {version}\n".encode(), b"")
    citation = read(os.path.join(root, "CITATION.cff")).decode()
    assert re.search(r"^version: (\S+)$", citation, re.M)[1] == version
    changelog = read(os.path.join(root, "CHANGELOG.md")).decode()
    assert re.search(r"^## \[(\d[^\]]*)\]", changelog, re.M)[1] == version

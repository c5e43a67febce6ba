"""firmdyn solve --ages and firmdyn simulate: their files, bad input, a stop by signal."""

import os
import signal
import subprocess
import time

import pytest

from conftest import FIRMDYN, HANG, firmdyn, listing, read

AGE_HEADER = b"age,firm_share,emp_share,survival,exit_hazard,avgemp,jc,jd,net_growth\n"


def test_ages_file_has_a_row_per_age_and_one_for_the_older_firms(work):
    r = firmdyn("solve", "--mode", "fixed", "--out", "o", "--ages", "ages.csv", "--max-age", "3",
                cwd=work)
    assert r.returncode == 0, r.stderr
    lines = read(os.path.join(work, "ages.csv")).split(b"\n")
    assert lines[0] + b"\n" == AGE_HEADER and lines[-1] == b""
    assert [x.split(b",")[0] for x in lines[1:-1]] == [b"0", b"1", b"2", b"3", b"3+"]
    assert all(len(x.split(b",")) == 9 for x in lines[1:-1])
    # Survival from entry: 1 at age 0.
    assert lines[1].split(b",")[3] == b"1"


def test_an_age_beyond_the_distribution_is_refused_naming_the_largest(work):
    # The distribution's steps reach only so far: the firms older than J must
    # be there for the last row to be a mass.
    args = ["solve", "--mode", "fixed", "--out", "o", "--ages", "a.csv"]
    r = firmdyn(*args, "--max-age", "1000", cwd=work)
    lines = r.stderr.decode().splitlines()
    assert r.returncode == 2 and len(lines) == 1, r.stderr
    assert "--max-age: 1000 leaves no firms for the last row" in lines[0], lines
    largest = int(lines[0].rsplit(" ", 1)[1])
    assert 20 < largest < 1000 and not os.path.exists(os.path.join(work, "a.csv"))
    assert firmdyn(*args, "--max-age", str(largest + 1), cwd=work).returncode == 2
    assert firmdyn(*args, "--max-age", str(largest), cwd=work).returncode == 0
    rows = read(os.path.join(work, "a.csv")).splitlines()[1:]
    assert len(rows) == largest + 2
    assert all(float(x) >= 0 for row in rows for x in row.split(b",")[1:3])


SIMULATE = ["simulate", "--mode", "fixed", "--csv", "p.csv"]


@pytest.mark.parametrize("args,option", [
    (SIMULATE + ["--firms", "0", "--periods", "3"], "--firms"),
    (SIMULATE + ["--firms", "3", "--periods", "0"], "--periods"),
    (SIMULATE + ["--firms", "3", "--periods", "3", "--burn-in", "-1"], "--burn-in"),
    (SIMULATE + ["--firms", "3", "--periods", "3", "--seed", "1.5"], "--seed 1.5"),
    (SIMULATE + ["--firms", "3", "--periods", "3", "--seed", "-2"], "--seed -2"),
    (SIMULATE + ["--firms", "3", "--periods", "3", "--seed", "0x10"], "--seed 0x10"),
    (SIMULATE + ["--firms", "many", "--periods", "3"], "--firms"),
    # The count too large is the one named, not the other of the product.
    (SIMULATE + ["--firms", "1", "--periods", "1099511627777"], "--periods: 1099511627777"),
    (SIMULATE + ["--firms", "1099511627777", "--periods", "1"], "--firms: 1099511627777"),
    (SIMULATE + ["--firms", "2000000", "--periods", "1000000"], "--firms: 2000000 firms over"),
    (SIMULATE + ["--firms", "3"], "--periods"),
    (SIMULATE + ["--firms", "3", "--periods", "3", "--set", "cf=x"], "cf"),
    (["solve", "--out", "o", "--ages", "a.csv", "--max-age", "0"], "--max-age"),
    (["solve", "--out", "o", "--ages", "a.csv", "--max-age", "many"], "--max-age"),
    (["solve", "--out", "o", "--max-age", "5"], "--max-age"),
    (["solve", "--out", "o", "--ages", "o/Mu.txt"], "--ages"),
])
def test_bad_input_is_one_line_status_2_and_nothing_written(work, args, option):
    r = firmdyn(*args, cwd=work)
    assert r.returncode == 2, r.stderr
    line = r.stderr.decode()
    assert line.count("\n") == 1 and option in line, line
    assert listing(work) == []


def test_a_file_that_cannot_be_opened_is_named_with_its_status(work):
    r = firmdyn("simulate", "--mode", "fixed", "--firms", "3", "--periods", "3",
                "--csv", "no/p.csv", cwd=work)
    assert r.returncode == 29
    assert r.stderr.decode().count("\n") == 1 and "no/p.csv" in r.stderr.decode()
    assert listing(work) == []


@pytest.mark.parametrize("how", ["INT", "TERM", "HUP"])
def test_a_stopped_panel_leaves_complete_rows_in_order(work, how):
    firms = 100000
    p = subprocess.Popen([FIRMDYN, "simulate", "--mode", "fixed", "--firms", str(firms),
                          "--periods", "1000", "--burn-in", "5", "--seed", "3", "--jobs", "2",
                          "--csv", "part.csv"],
                         cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    path = os.path.join(work, "part.csv")
    deadline = time.monotonic() + HANG
    while p.poll() is None and time.monotonic() < deadline and \
            (not os.path.exists(path) or os.path.getsize(path) == 0):
        time.sleep(0.005)
    time.sleep(0.1)
    p.send_signal(getattr(signal, "SIG" + how))
    _, err = p.communicate(timeout=HANG)
    assert p.returncode == 128 + getattr(signal, "SIG" + how), err
    line = err.decode()
    assert line.count("\n") == 1 and "interrupted" in line and "rows in part.csv" in line
    rows = int(line.split("interrupted: ")[1].split(" ")[0])
    part = read(path)
    assert part.endswith(b"\n") and part.count(b"\n") == rows + 1
    # The rows of the first periods do not depend on how many follow.
    periods = rows // firms + 1
    r = firmdyn("simulate", "--mode", "fixed", "--firms", str(firms), "--periods", str(periods),
                "--burn-in", "5", "--seed", "3", "--csv", "short.csv", cwd=work)
    assert r.returncode == 0, r.stderr
    assert read(os.path.join(work, "short.csv")).startswith(part)


def test_a_stop_in_the_burn_in_leaves_the_header_alone(work):
    p = subprocess.Popen([FIRMDYN, "simulate", "--mode", "fixed", "--firms", "4", "--periods",
                          "2", "--burn-in", str(10**11), "--csv", "p.csv"],
                         cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    path = os.path.join(work, "p.csv")
    deadline = time.monotonic() + HANG
    while time.monotonic() < deadline and (not os.path.exists(path) or os.path.getsize(path) == 0):
        time.sleep(0.005)
    p.send_signal(signal.SIGTERM)
    _, err = p.communicate(timeout=HANG)
    assert p.returncode == 128 + signal.SIGTERM, err
    assert err.decode() == "firmdyn simulate: interrupted: 0 of 8 rows in p.csv\n"
    assert read(path) == b"firm,t,age,a,productivity,employment_in,employment,production,exit\n"

"""firmdyn sweep and merge: rows equal single solves, any number of workers,
interruptions resumed byte for byte, shards merged, bad command lines."""

import os
import signal
import subprocess
import time

import pytest

from conftest import FIRMDYN, HANG, firmdyn, listing, read

GRID = ["--mode", "fixed", "--vary", "cf=14:22:5", "--vary", "sigma=0.24,0.25,0.27"]
POINTS = 15


def sweep(work, csv, *extra, grid=GRID, stderr=b""):
    r = firmdyn("sweep", *grid, "--csv", csv, *extra, cwd=work)
    assert r.returncode == 0, r.stderr
    assert r.stderr == stderr
    return read(os.path.join(work, csv))


@pytest.fixture
def whole(work):
    return sweep(work, "whole.csv", "--jobs", "1")


def test_rows_are_single_solves_in_point_order(work, whole):
    lines = whole.decode().splitlines()
    assert len(lines) == 1 + POINTS
    assert lines[0].startswith("point,mode,beta,")
    # Point 7: cf = 14 + 2 * 2 (second axis slowest... first axis slowest), sigma = 0.25.
    cf, sigma = [14, 16, 18, 20, 22][7 // 3], ["0.24", "0.25", "0.27"][7 % 3]
    r = firmdyn("solve", "--mode", "fixed", "--set", f"cf={cf}", "--set", f"sigma={sigma}",
                "--out", "one", "--csv", "one.csv", cwd=work)
    assert r.returncode == 0
    single = read(os.path.join(work, "one.csv")).decode().splitlines()[1]
    assert lines[1 + 7] == "7," + single


def test_rows_do_not_depend_on_the_workers(work, whole):
    assert sweep(work, "four.csv", "--jobs", "4") == whole


def test_shards_merge_into_the_whole(work, whole):
    for k in (1, 2, 3):
        sweep(work, f"s{k}.csv", "--shard", f"{k}/3")
    r = firmdyn("merge", "merged.csv", "s3.csv", "s1.csv", "s2.csv", cwd=work)
    assert r.returncode == 0, r.stderr
    assert read(os.path.join(work, "merged.csv")) == whole
    # A missing shard leaves a gap; the same shard twice a duplicate.
    gap = firmdyn("merge", "gap.csv", "s1.csv", "s3.csv", cwd=work)
    assert gap.returncode == 2 and b"point 1 is missing" in gap.stderr
    dup = firmdyn("merge", "dup.csv", "s1.csv", "s2.csv", "s1.csv", "s3.csv", cwd=work)
    assert dup.returncode == 2 and b"point 0 is in both" in dup.stderr
    assert not os.path.exists(os.path.join(work, "gap.csv"))
    # Given the sweep's options, merge also catches a shard cut short and a
    # shard of another sweep.
    with open(os.path.join(work, "s3.csv"), "rb") as f:
        lines = f.readlines()
    with open(os.path.join(work, "s3cut.csv"), "wb") as f:
        f.writelines(lines[:-1])
    cut = firmdyn("merge", "cut.csv", "s1.csv", "s2.csv", "s3cut.csv", *GRID, cwd=work)
    assert cut.returncode == 2 and b"point 14 is missing" in cut.stderr
    other = ["--mode", "fixed", "--vary", "cf=14:22:5", "--vary", "sigma=0.24,0.26,0.27"]
    foreign = firmdyn("merge", "foreign.csv", "s1.csv", "s2.csv", "s3.csv", *other, cwd=work)
    assert foreign.returncode == 2 and b"is not a point of this sweep" in foreign.stderr
    checked = firmdyn("merge", "checked.csv", "s1.csv", "s2.csv", "s3.csv", *GRID, cwd=work)
    assert checked.returncode == 0 and read(os.path.join(work, "checked.csv")) == whole


# About half a second on two workers, so that the signals land mid-sweep.
LONG = ["--mode", "wage", "--set", "wage_method=bracket", "--vary", "cf=14:22:40",
        "--vary", "sigma=0.22:0.3:40"]


@pytest.fixture(scope="module")
def long_whole(tmp_path_factory):
    work = str(tmp_path_factory.mktemp("long"))
    return sweep(work, "whole.csv", "--jobs", "2", grid=LONG)


@pytest.mark.parametrize("how,delay", [("TERM", 0.1), ("INT", 0.25), ("KILL", 0.05), ("KILL", 0.2)])
def test_interrupted_sweep_resumes_to_the_same_bytes(work, long_whole, how, delay):
    p = subprocess.Popen([FIRMDYN, "sweep", *LONG, "--csv", "part.csv", "--jobs", "2"],
                         cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # The header is written once the signals are caught: wait for it, however
    # slowly the program starts.
    path = os.path.join(work, "part.csv")
    deadline = time.monotonic() + HANG
    while p.poll() is None and time.monotonic() < deadline and \
            (not os.path.exists(path) or os.path.getsize(path) == 0):
        time.sleep(0.005)
    time.sleep(delay)
    p.send_signal(getattr(signal, "SIG" + how))
    _, err = p.communicate(timeout=HANG)
    part = read(os.path.join(work, "part.csv"))
    assert long_whole.startswith(part[:part.rfind(b"\n") + 1])
    if p.returncode == 0:  # a slow start: the sweep finished before the signal
        assert part == long_whole
    elif how == "KILL":
        assert p.returncode == -signal.SIGKILL
    else:
        assert p.returncode == 128 + getattr(signal, "SIG" + how)
        line = err.decode()
        assert line.count("\n") == 1 and "points in part.csv" in line and "--resume" in line
        assert part.endswith(b"\n")
    r = firmdyn("sweep", *LONG, "--csv", "part.csv", "--jobs", "2", "--resume", cwd=work)
    assert r.returncode == 0, r.stderr
    assert read(os.path.join(work, "part.csv")) == long_whole


def test_resume_drops_a_partial_line_and_refuses_another_sweep(work, whole):
    cut = whole[: whole.index(b"\n", len(whole) // 2) - 10]  # mid-row
    with open(os.path.join(work, "cut.csv"), "wb") as f:
        f.write(cut)
    assert sweep(work, "cut.csv", "--resume") == whole
    with open(os.path.join(work, "other.csv"), "wb") as f:
        f.write(cut)
    other = ["--mode", "fixed", "--vary", "cf=14:22:5", "--vary", "sigma=0.24,0.26,0.27"]
    r = firmdyn("sweep", *other, "--csv", "other.csv", "--resume", cwd=work)
    assert r.returncode == 2 and b"do not match" in r.stderr
    assert read(os.path.join(work, "other.csv")) == cut  # left untouched
    wage = firmdyn("sweep", "--mode", "wage", *GRID[2:], "--csv", "other.csv", "--resume", cwd=work)
    assert wage.returncode == 2 and read(os.path.join(work, "other.csv")) == cut
    # Without --resume an existing file is never overwritten.
    again = firmdyn("sweep", *GRID, "--csv", "other.csv", cwd=work)
    assert again.returncode == 2 and b"--resume" in again.stderr


def test_a_point_that_does_not_converge_still_gets_its_row(work):
    # One summary line for the kind, naming the point.
    text = sweep(work, "caps.csv", grid=["--mode", "fixed", "--vary", "maxitV=5,10000"],
                 stderr=b"firmdyn sweep: warning: 1 of 2 points: the value function iteration "
                        b"did not converge (column converged): point 0\n")
    rows = [l.split(",") for l in text.decode().splitlines()]
    conv = rows[0].index("converged")
    assert [r[conv] for r in rows[1:]] == ["0", "1"]


BAD = [
    (["--vary", "cf=1:2"], "--vary cf=1:2: malformed range"),
    (["--vary", "cf=2:1:0"], "COUNT must be at least 1"),
    (["--vary", "cf=a:b:3"], "malformed FROM 'a'"),
    (["--vary", "cf="], "no value for cf"),
    (["--vary", "cff=1,2"], "unknown parameter 'cff'"),
    (["--vary", "na=10.5:20:3"], "na is an integer"),
    (["--vary", "na=10:20:4"], "na is an integer"),
    (["--vary", "cf=1,2", "--vary", "cf=3,4"], "cf is varied twice"),
    (["--set", "cf=3", "--vary", "cf=1,2"], "cf is also given as a parameter"),
    (["--vary", "cf=0:1:100000", "--vary", "sigma=0.1:0.2:100000"], "more than 1000000000 points"),
    (["--vary", "na=20,10000", "--vary", "nl=250,10000"], "point 3: nl: na*nl"),
    (["--vary", "cf=-1,1"], "cf: '-1': must be >= 0"),
    (["--vary", "cf=1,2", "--shard", "4/3"], "--shard 4/3: K must be 1 to N"),
    (["--vary", "cf=1,2", "--jobs", "0"], "--jobs"),
    (["--vary", "cf=1,2", "--jobs", "-2"], "--jobs"),
    (["--vary", "cf=1,2", "--csvv", "x"], "unknown option --csvv"),
    (["--vary", "cf=1,2", "--quiet", "--progress"], "--progress excludes --quiet"),
]


@pytest.mark.parametrize("args,message", BAD, ids=[" ".join(a) for a, _ in BAD])
def test_bad_command_lines_write_nothing(work, args, message):
    before = listing(work)
    r = firmdyn("sweep", "--mode", "fixed", *args, "--csv", "out.csv", cwd=work)
    assert r.returncode == 2
    lines = r.stderr.decode().splitlines()
    assert len(lines) == 1 and message in lines[0], r.stderr
    assert listing(work) == before


def test_a_csv_path_that_cannot_be_opened_has_the_status_of_solve(work):
    r = firmdyn("sweep", *GRID, "--csv", "no/such/folder/out.csv", cwd=work)
    assert r.returncode == 29 and b"cannot open no/such/folder/out.csv" in r.stderr

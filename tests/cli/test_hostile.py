"""firmdyn used carelessly or with hostile input: every case ends with its
status, one stderr line naming the cause, nothing already written lost or
mixed, no hang and bounded memory. Each run has a time limit and, where
memory could run away, an address-space limit."""

import os
import resource
import signal
import sys
import subprocess
import time

import pytest

from conftest import FIRMDYN, HANG, firmdyn, listing, read, run

SANITIZED = os.environ.get("FIRM_SANITIZED") == "1"
GB = 1 << 30
EXIT_NO_MEMORY = 41


def limits(address_space=None, file_size=None):
    def apply():
        if address_space is not None:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
        if file_size is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))
    return apply


SWEEP = ["sweep", "--mode", "fixed", "--vary", "cf=14:22:3"]
CALIBRATE = ["calibrate", "--mode", "fixed", "--free", "cf=10:30"]

# arguments, status, what the one stderr line says; every case writes nothing.
CASES = [
    (CALIBRATE + ["--max-evals", "2147483648"], 2, "--max-evals: must be 1 to 10000000"),
    (CALIBRATE + ["--max-evals", "1000000000000000000"], 2, "--max-evals: must be 1 to 10000000"),
    (["solve", "--config", "/dev/zero"], 2, "--config /dev/zero: not a regular file"),
    (SWEEP + ["--csv", "s.csv", "--config", "/dev/zero"], 2, "not a regular file"),
    (SWEEP + ["--csv", "/dev/zero", "--resume"], 2, "--resume: /dev/zero: not a regular file"),
    (["solve", "--out", "o", "--csv", "o/W.txt"], 2, "--csv o/W.txt: it is W.txt of --out o"),
    (["solve", "--out", "o", "--csv", "./o/../o/model.conf"], 2, "it is model.conf of --out o"),
    (["solve", "--set", "wage=1e-310"], 2, "wage: too small: a nonzero value must be at least"),
    (["solve", "--set", "sigma=1e-40"], 2, "sigma: too small: a nonzero single must be at least"),
    (["solve", "--set", "tolV=4e-320"], 2, "tolV: too small"),
    (["solve", "--set", "tolV=1e-400"], 2, "tolV: value '1e-400' out of range"),
    # Beyond it every choice ties in rounding: the firms all hire no one.
    (["solve", "--mode", "fixed", "--set", "exit_shock=1e300"], 2,
     "exit_shock: must be >= 0 and <= 1e+06"),
    (CALIBRATE + ["--target", "exitrate=1e-310"], 2, "VALUE: too small"),
    (CALIBRATE + ["--seed", "-1"], 2, "--seed -1: must be a whole decimal number"),
    (CALIBRATE + ["--seed", "18446744073709551616"], 2, "must be a whole decimal number"),
    (CALIBRATE + ["--seed", "1e23"], 2, "must be a whole decimal number"),
    (CALIBRATE + ["--seed", "0x10"], 2, "must be a whole decimal number"),
    (["solve", "--mode", "fixed", "--", "--set", "cf=5"], 2, "unexpected argument '--'"),
    (["solve", "--csv", ""], 2, "--csv: no file given"),
    (SWEEP + ["--csv", ""], 2, "--csv: no file given"),
    (CALIBRATE + ["--out", "no/such/dir/c.conf"], 29, "cannot open no/such/dir/c.conf"),
    (SWEEP + ["--csv", "fifo"], 30, "cannot open fifo: the FIFO has no reader"),
    (["solve", "--config", "fifo"], 2, "--config fifo: not a regular file"),
    (SWEEP + ["--csv", "s.csv", "--config", "fifo"], 2, "--config fifo: not a regular file"),
    (CALIBRATE + ["--config", "fifo"], 2, "--config fifo: not a regular file"),
    (["solve", "--config", "empty.conf"], 2, "--config empty.conf: the file is empty"),
    (["sweep", "--mode", "fixed", "--vary", "fire_cost=0:1e-307:100", "--csv", "s.csv"], 2,
     "fire_cost: the step (TO - FROM) / (COUNT - 1) is below the smallest normal value"),
    (["sweep", "--vary", "cf=x," + ",".join(map(str, range(20000))), "--csv", "s.csv"], 2,
     "--vary cf=x,0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,... (20001 values): cf: 'x'"),
    (["sweep", "--mode", "fixed", "--vary", "sigma=1e-30:1e-45:3", "--csv", "s.csv"], 2,
     "sigma value 2: 1.401298464324817e-45 is below the smallest normal single"),
]


@pytest.mark.parametrize("args,status,message", CASES, ids=[" ".join(a) for a, _, _ in CASES])
def test_each_case_ends_as_promised(work, args, status, message):
    os.mkfifo(os.path.join(work, "fifo"))
    with open(os.path.join(work, "empty.conf"), "w") as f:
        f.write(" \n")  # what a write that never happened leaves, or close to it
    before = listing(work)
    r = run([FIRMDYN, *args], cwd=work, timeout=HANG,
            preexec_fn=None if SANITIZED else limits(address_space=4 * GB))
    assert r.returncode == status, r.stderr
    lines = r.stderr.decode().splitlines()
    assert len(lines) == 1 and message in lines[0], r.stderr
    assert r.stdout == b"" and listing(work) == before


@pytest.mark.skipif(SANITIZED, reason="a sanitized program reserves more address space")
def test_workers_are_fitted_to_the_memory_the_process_may_use(work):
    big = ["sweep", "--mode", "fixed", "--set", "nl=5000", "--vary", "na=10000,9999",
           "--jobs", "6", "--csv", "big.csv"]
    r = run([FIRMDYN, *big], cwd=work, timeout=HANG, preexec_fn=limits(address_space=4 * GB))
    assert r.returncode == EXIT_NO_MEMORY and r.stderr.count(b"\n") == 1, r.stderr
    assert b"a worker needs about" in r.stderr and not os.path.exists(os.path.join(work, "big.csv"))
    # Six small models (about 40 MiB each) do not fit in 400 MiB of address
    # space: fewer workers, the same rows. The memory the system has available
    # at that moment binds instead when it is the smaller, and then the note
    # says so; below one model the sweep is refused, as it should be.
    small = ["sweep", "--mode", "fixed", "--vary", "cf=14:22:6", "--set", "na=200", "--set", "nl=2000"]
    r = run([FIRMDYN, *small, "--jobs", "6", "--csv", "fit.csv"], cwd=work,
            preexec_fn=limits(address_space=400 << 20))
    note = r.stderr.decode()
    assert note.count("\n") == 1, note
    if r.returncode == EXIT_NO_MEMORY and "of address space" not in note:
        assert "a worker needs about" in note and "more than the" in note, note
        return
    assert r.returncode == 0, note
    assert "6 workers would need about" in note and ": running " in note, note
    whole = firmdyn(*small, "--jobs", "1", "--csv", "one.csv", cwd=work)
    assert whole.returncode == 0, whole.stderr
    assert read(os.path.join(work, "fit.csv")) == read(os.path.join(work, "one.csv"))


@pytest.mark.parametrize("args,out", [
    (["merge", "m.csv", "a.csv"], "m.csv"),
    (CALIBRATE + ["--max-evals", "12", "--out", "c.conf"], "c.conf"),
    (["params"], None),
], ids=["merge", "calibrate", "params"])
def test_a_file_size_limit_is_a_failed_write(work, args, out):
    assert firmdyn(*SWEEP, "--csv", "a.csv", cwd=work).returncode == 0
    with open(os.path.join(work, "stdout.txt"), "wb") as stdout:
        p = subprocess.run([FIRMDYN, *args], cwd=work, stdout=stdout, stderr=subprocess.PIPE,
                           timeout=HANG, preexec_fn=limits(file_size=300))
    assert p.returncode == 38 and p.stderr.count(b"\n") == 1, p.stderr
    assert b"File too large" in p.stderr
    if out == "m.csv":  # a failed merge leaves no partial file: the rerun goes through
        assert not os.path.exists(os.path.join(work, out))
        assert firmdyn(*args, cwd=work).returncode == 0
        assert read(os.path.join(work, out)) == read(os.path.join(work, "a.csv"))


def wait_for_header(p, path):
    deadline = time.monotonic() + HANG
    while p.poll() is None and time.monotonic() < deadline and \
            (not os.path.exists(path) or os.path.getsize(path) == 0):
        time.sleep(0.005)


def test_a_second_sweep_on_the_same_file_is_refused(work):
    # Minutes of points, and held still once its header is written: the first
    # sweep keeps the file while the second tries, however fast either runs.
    slow = ["sweep", "--mode", "wage", "--set", "na=60", "--set", "nl=2000",
            "--vary", "cf=10:30:40000", "--jobs", "1", "--csv", "s.csv"]
    first = subprocess.Popen([FIRMDYN, *slow], cwd=work, stderr=subprocess.PIPE)
    try:
        wait_for_header(first, os.path.join(work, "s.csv"))
        first.send_signal(signal.SIGSTOP)
        assert first.poll() is None, first.stderr.read()
        for extra in ([], ["--resume"]):
            second = firmdyn(*slow, *extra, cwd=work)
            assert second.returncode == 2, second.stderr
            assert b"--csv s.csv: another process is writing this file" in second.stderr
    finally:
        first.send_signal(signal.SIGTERM)
        first.send_signal(signal.SIGCONT)
        first.communicate(timeout=HANG)
    assert first.returncode == 143
    rows = read(os.path.join(work, "s.csv")).splitlines()
    assert all(r.startswith(b"%d," % (i - 1)) for i, r in enumerate(rows) if i > 0)



# Commands whose file is written whole at the end, with work that cannot
# finish within the test: a search of a million models, or loops of
# millions of steps.
LOOPS = ["--mode", "wage", "--set", "cf=5", "--set", "maxitWage=6000000"]
RESERVERS = [
    (["calibrate", "--mode", "fixed", "--set", "na=100", "--set", "nl=2000", "--free",
      "sigma=0.2:0.3", "--max-evals", "1000000", "--jobs", "1"], "--out"),
    (["transition", "--policy", "fire_cost=0.1", *LOOPS], "--csv"),
    (["compare", "--policy", "fire_cost=0.1", *LOOPS], "--csv"),
    (["refine", "--levels", "20,40", *LOOPS], "--csv"),
]


@pytest.mark.parametrize("args,option", RESERVERS, ids=[a[0][0] for a in RESERVERS])
def test_a_file_not_there_yet_is_reserved_before_the_work(work, args, option):
    slow = [*args, option, "new.out"]
    path = os.path.join(work, "new.out")
    first = subprocess.Popen([FIRMDYN, *slow], cwd=work, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE)
    try:
        # The file appears as the first command reserves it, before its
        # solves; held still there, the first keeps it while the second tries.
        deadline = time.monotonic() + HANG
        while first.poll() is None and time.monotonic() < deadline and not os.path.exists(path):
            time.sleep(0.005)
        first.send_signal(signal.SIGSTOP)
        assert first.poll() is None, first.communicate()
        assert read(path) == b""
        second = firmdyn(*slow, cwd=work)
        assert second.returncode == 2 and second.stderr.count(b"\n") == 1, second.stderr
        assert b"%s new.out: another process is writing this file" % option.encode() \
            in second.stderr
    finally:
        first.send_signal(signal.SIGTERM)
        first.send_signal(signal.SIGCONT)
        first.communicate(timeout=HANG)
    assert first.returncode == 143
    # A record stopped before it was written goes again; a calibration
    # writes its best model so far.
    if args[0] == "calibrate":
        assert read(path).startswith(b"# calibrated by firmdyn calibrate (interrupted")
    else:
        assert not os.path.exists(path)

def test_a_closed_stderr_keeps_progress_out_of_the_csv(work):
    assert firmdyn(*SWEEP, "--csv", "open.csv", cwd=work).returncode == 0
    r = subprocess.run([FIRMDYN, *SWEEP, "--csv", "closed.csv", "--progress"], cwd=work,
                       timeout=HANG, stdout=subprocess.PIPE, preexec_fn=lambda: os.close(2))
    assert r.returncode == 0
    assert read(os.path.join(work, "closed.csv")) == read(os.path.join(work, "open.csv"))


def test_odd_but_sound_input_is_taken(work):
    # A range whose span overflows a double, and a config with a byte-order mark.
    r = firmdyn("sweep", "--mode", "fixed", "--vary", "cf=0:1.7e308:3", "--csv", "far.csv",
                cwd=work)
    assert r.returncode == 0, r.stderr
    cf = [line.split(b",")[4] for line in read(os.path.join(work, "far.csv")).splitlines()[1:]]
    assert cf == [b"0", b"8.5e+307", b"1.7e+308"]
    with open(os.path.join(work, "bom.conf"), "wb") as f:
        f.write(b"\xef\xbb\xbfcf = 15\n")
    r = firmdyn("solve", "--mode", "fixed", "--config", "bom.conf", "--out", "b", cwd=work)
    assert r.returncode == 0, r.stderr
    assert b"cf = 15\n" in read(os.path.join(work, "b", "model.conf"))


# Every command that writes a record, on a file it must not touch.
WRITERS = [
    ["solve", "--mode", "fixed", "--out", "o", "--csv", "s.csv"],
    SWEEP + ["--csv", "s.csv"],
    ["refine", "--mode", "fixed", "--levels", "10,15", "--csv", "s.csv"],
    ["compare", "--mode", "fixed", "--policy", "fire_cost=0.1", "--csv", "s.csv"],
    ["transition", "--mode", "fixed", "--policy", "fire_cost=0.1", "--csv", "s.csv"],
    ["merge", "s.csv", "a.csv"],
    ["simulate", "--mode", "fixed", "--firms", "10", "--periods", "2", "--csv", "s.csv"],
]


@pytest.mark.parametrize("args", WRITERS, ids=[a[0] for a in WRITERS])
@pytest.mark.parametrize("held", [True, False], ids=["locked", "finished"])
def test_every_record_writer_refuses_a_file_in_use_or_finished(work, args, held):
    import fcntl
    assert firmdyn(*SWEEP, "--csv", "a.csv", cwd=work).returncode == 0
    path = os.path.join(work, "s.csv")
    with open(path, "wb") as f:
        if held:  # another writer holds the file, still empty
            fcntl.flock(f, fcntl.LOCK_EX | fcntl.LOCK_NB)
            reason = b"another process is writing this file"
        else:
            f.write(read(os.path.join(work, "a.csv")))
            f.flush()
            reason = b"the file exists and is not empty"
        before = read(path)
        r = firmdyn(*args, cwd=work, timeout=HANG)
        assert r.returncode == 2 and r.stderr.count(b"\n") == 1, r.stderr
        assert b"s.csv: " + reason in r.stderr and r.stdout == b""
        assert read(path) == before and not os.path.exists(os.path.join(work, "o"))


@pytest.mark.parametrize("args", [
    ["compare", "--policy", "fire_cost=0.1", "--csv", "s.csv"],
    ["refine", "--levels", "20,40", "--csv", "s.csv"],
    ["calibrate", "--free", "sigma=0.2:0.3", "--max-evals", "1000000", "--out", "s.csv"],
], ids=["compare", "refine", "calibrate"])
def test_a_stopped_command_leaves_no_empty_file(work, args):
    # Loops that cannot finish within the test; the signal may land before
    # or during the solves.
    slow = ["--mode", "wage", "--set", "cf=5", "--set", "maxitWage=6000000"]
    p = subprocess.Popen([FIRMDYN, *args, *slow], cwd=work, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    try:
        time.sleep(0.2)
    finally:
        p.send_signal(signal.SIGTERM)
        p.communicate(timeout=HANG)
    assert p.returncode in (143, -signal.SIGTERM)
    if args[0] == "calibrate":  # the best model so far, whole, or no file
        assert not os.path.exists(os.path.join(work, "s.csv")) or \
            read(os.path.join(work, "s.csv")).startswith(b"# calibrated by firmdyn calibrate")
    else:
        assert not os.path.exists(os.path.join(work, "s.csv"))
    assert [n for n in os.listdir(work) if ".writing." in n] == []


# A loop that stops short or an economy that is not viable: the warning solve
# gives, the table still printed, status 3 with --strict.
UNSOUND = [
    (["compare", "--set", "wage_method=bracket", "--policy", "output_tax=0.9999999"],
     "firmdyn compare: warning: 1 of 2 points: the wage iteration did not converge"),
    (["compare", "--mode", "fixed", "--policy", "maxitV=2"],
     "firmdyn compare: warning: 1 of 2 points: the value function iteration did not converge"),
    (["compare", "--mode", "fixed", "--policy", "hire_cost=1e308"],
     "firmdyn compare: warning: 1 of 2 points: the economy is not viable"),
    (["refine", "--mode", "fixed", "--levels", "10,15", "--set", "maxitV=2"],
     "firmdyn refine: warning: 2 of 2 points: the value function iteration did not converge"),
]


@pytest.mark.parametrize("args,warning", UNSOUND, ids=[" ".join(a) for a, _ in UNSOUND])
def test_studies_warn_like_solve_and_strict_fails_them(work, args, warning):
    for strict, status in ((False, 0), (True, 3)):
        r = firmdyn(*args, *(["--strict"] if strict else []), "--csv", f"{strict}.csv", cwd=work)
        assert r.returncode == status, r.stderr
        assert warning.encode() in r.stderr and b"statistic" in r.stdout
        assert os.path.exists(os.path.join(work, f"{strict}.csv"))


@pytest.mark.parametrize("method,na", [("rouwenhorst", 6000)])
def test_a_stop_signal_reaches_the_transition_matrix(work, method, na):
    # The matrix alone takes minutes to build; the stop lands between two of
    # its rows or steps.
    p = subprocess.Popen([FIRMDYN, "sweep", "--mode", "fixed", "--set", f"grid_method={method}",
                          "--set", "nl=20", "--vary", f"na={na}", "--jobs", "1", "--csv", "g.csv"],
                         cwd=work, stderr=subprocess.PIPE)
    try:
        time.sleep(1)
    finally:
        p.send_signal(signal.SIGTERM)
        _, err = p.communicate(timeout=HANG)
    assert p.returncode in (143, -signal.SIGTERM), err
    if p.returncode == 143:
        assert b"interrupted: 0 of 1 points in g.csv" in err


def test_a_file_written_whole_through_a_link_keeps_the_link(work):
    with open(os.path.join(work, "real.conf"), "w") as f:
        f.write("cf = 20\n")
    os.symlink("real.conf", os.path.join(work, "link.conf"))
    r = firmdyn(*CALIBRATE, "--max-evals", "12", "--out", "link.conf", cwd=work)
    assert r.returncode == 0, r.stderr
    assert os.path.islink(os.path.join(work, "link.conf"))
    assert read(os.path.join(work, "real.conf")).startswith(b"# calibrated by firmdyn calibrate")
    assert sorted(os.listdir(work)) == ["link.conf", "real.conf"]


# A command whose output is one of its inputs (by another name too), or
# whose two outputs are one file: (files made first, the command, the line).
CALIBRATE_FAST = ["calibrate", "--free", "cf=10:30", "--max-evals", "12"]
OVER_INPUTS = [
    ({"mm.csv": "statistic,value,se\nexitrate,0.15,0.003\n"},
     CALIBRATE_FAST + ["--moments", "mm.csv", "--inference-out", "mm.csv"],
     "--inference-out mm.csv: it is the file of --moments mm.csv, an input of this command"),
    ({"mm.csv": "statistic,value,se\nexitrate,0.15,0.003\n"},
     CALIBRATE_FAST + ["--moments", "mm.csv", "--out", "./mm.csv"],
     "--out ./mm.csv: it is the file of --moments mm.csv"),
    ({"mm.csv": "statistic,value,se\nexitrate,0.15,0.003\n", "cc.csv": ",exitrate\nexitrate,1e-5\n"},
     CALIBRATE_FAST + ["--moments", "mm.csv", "--moments-cov", "cc.csv", "--inference-out",
                       "cc.csv"],
     "--inference-out cc.csv: it is the file of --moments-cov cc.csv"),
    ({"my.conf": "cf = 20\n"}, CALIBRATE_FAST + ["--config", "my.conf", "--out", "my.conf"],
     "--out my.conf: it is the file of --config my.conf"),
    ({}, CALIBRATE_FAST + ["--out", "x.conf", "--inference-out", "x.conf"],
     "--inference-out x.conf: it is the file of --out x.conf too"),
    ({"my.conf": "cf = 20\n"}, ["solve", "--config", "my.conf", "--ages", "my.conf"],
     "--ages my.conf: it is the file of --config my.conf"),
    ({"o/model.conf": "cf = 20\n"}, ["solve", "--config", "o/model.conf", "--out", "o"],
     "--out o/model.conf: it is the file of --config o/model.conf"),
    ({}, ["solve", "--csv", "t.csv", "--ages", "t.csv"], "--ages t.csv: it is the file of --csv t.csv too"),
    ({"my.conf": "cf = 20\n", "link.csv": "@my.conf"},
     ["sweep", "--config", "my.conf", "--vary", "cf=10:20:2", "--csv", "link.csv"],
     "--csv link.csv: it is the file of --config my.conf"),
    ({"my.conf": "cf = 20\n"}, ["refine", "--config", "my.conf", "--levels", "10,15", "--csv", "my.conf"],
     "--csv my.conf: it is the file of --config my.conf"),
    ({"my.conf": "cf = 20\n"},
     ["compare", "--config", "my.conf", "--policy", "fire_cost=0.1", "--csv", "my.conf"],
     "--csv my.conf: it is the file of --config my.conf"),
    ({"my.conf": "cf = 20\n"},
     ["transition", "--config", "my.conf", "--policy", "fire_cost=0.1", "--csv", "my.conf"],
     "--csv my.conf: it is the file of --config my.conf"),
    ({"my.conf": "cf = 20\n"},
     ["simulate", "--config", "my.conf", "--firms", "10", "--periods", "2", "--csv", "my.conf"],
     "--csv my.conf: it is the file of --config my.conf"),
    ({"a.csv": "", "m.csv": "@a.csv"}, ["merge", "m.csv", "a.csv"], "m.csv: it is the file of a.csv"),
]


@pytest.mark.parametrize("files,args,line", OVER_INPUTS,
                         ids=[f"{c[1][0]}-{i}" for i, c in enumerate(OVER_INPUTS)])
def test_an_output_that_is_an_input_is_refused_before_any_work(work, files, args, line):
    for name, text in files.items():
        path = os.path.join(work, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if text.startswith("@"):
            os.symlink(text[1:], path)
        else:
            with open(path, "w") as f:
                f.write(text)
    def files_now():
        return {n: read(os.path.join(work, n)) for n in listing(work)
                if os.path.isfile(os.path.join(work, n))}
    before = files_now()
    mode = [] if args[0] == "merge" else ["--mode", "fixed"]
    r = firmdyn(*args, *mode, cwd=work)
    assert r.returncode == 2 and r.stderr.count(b"\n") == 1, r.stderr
    assert line.encode() in r.stderr and r.stdout == b"", r.stderr
    assert files_now() == before


# The writers on a closed standard output: --csv /dev/fd/1 names the
# descriptor the process holds in its place, which takes no byte.
CLOSED_STDOUT = [
    ["simulate", "--mode", "fixed", "--set", "na=10", "--set", "nl=60", "--firms", "1000",
     "--periods", "10"],
    SWEEP,
    ["solve", "--mode", "fixed", "--out", "o"],
    ["transition", "--mode", "fixed", "--set", "na=10", "--set", "nl=60", "--policy",
     "fire_cost=0.1"],
]


@pytest.mark.parametrize("args", CLOSED_STDOUT, ids=[a[0] for a in CLOSED_STDOUT])
def test_a_closed_stdout_is_a_failed_write(work, args):
    # /dev/fd/1 rather than /dev/stdout: a writer that replaced the link it
    # was given could not replace this one.
    csv = [] if args[0] == "solve" else ["--csv", "/dev/fd/1"]
    r = subprocess.run([FIRMDYN, *args, *csv], cwd=work, stderr=subprocess.PIPE, timeout=HANG,
                       preexec_fn=lambda: os.close(1))
    assert r.returncode == 38 and r.stderr.count(b"\n") == 1, r.stderr
    assert b"error during write to" in r.stderr


# A write that fails part way (a file size limit) leaves only complete rows,
# and the line says how many.
TORN = [
    (["simulate", "--mode", "fixed", "--set", "na=10", "--set", "nl=60", "--firms", "10000",
      "--periods", "10", "--csv", "p.csv"], "p.csv", 20000, b" of 100000 rows in p.csv"),
    (["sweep", "--mode", "fixed", "--set", "na=10", "--set", "nl=60", "--vary", "cf=10:20:200",
      "--csv", "s.csv"], "s.csv", 2000, b" of 200 points in s.csv"),
]


@pytest.mark.parametrize("args,out,limit,said", TORN, ids=[a[0] for a, _, _, _ in TORN])
def test_a_write_cut_short_leaves_complete_rows_and_counts_them(work, args, out, limit, said):
    r = run([FIRMDYN, *args], cwd=work, preexec_fn=limits(file_size=limit))
    assert r.returncode == 38 and r.stderr.count(b"\n") == 1, r.stderr
    assert b"File too large" in r.stderr and said in r.stderr, r.stderr
    text = read(os.path.join(work, out))
    assert text.endswith(b"\n") and len(text) <= limit
    complete = int(r.stderr.split(said)[0].rsplit(b" ", 1)[1])
    assert text.count(b"\n") == complete + 1  # the header and the rows counted


def peak_rss_kib(args, cwd, address_space):
    """Runs args under an address-space limit in a process of its own; returns
    the CompletedProcess and the largest resident size it reached."""
    wrapper = ("import resource, subprocess, sys\n"
               "lim = int(sys.argv[1])\n"
               "def apply(): resource.setrlimit(resource.RLIMIT_AS, (lim, lim))\n"
               "r = subprocess.run(sys.argv[2:], preexec_fn=apply, capture_output=True)\n"
               "sys.stderr.buffer.write(r.stderr)\n"
               "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
               "sys.exit(r.returncode)\n")
    r = subprocess.run([sys.executable, "-c", wrapper, str(address_space), *args], cwd=cwd,
                       capture_output=True, timeout=HANG)
    return r, int(r.stdout.split()[-1])


# Models that cannot fit are refused by their size before anything is
# allocated: status 41, one line with the size needed, nothing written.
TOO_LARGE = [
    # A solve's arrays: about 3.2 GiB, against a 3 GiB limit.
    (["solve", "--mode", "fixed", "--set", "na=10000", "--set", "nl=5000", "--out", "o"],
     "the model (10000 x 5000 states) needs about"),
    # A path of 1e8 periods over 600 states: about 1.3 TiB, more than any machine has.
    (["transition", "--set", "na=10", "--set", "nl=60", "--set", "wage_method=bracket",
      "--policy", "fire_cost=0.1", "--periods", "100000000", "--csv", "t.csv"],
     "the transition (100000000 periods of 600 states) needs about"),
]


@pytest.mark.skipif(SANITIZED, reason="a sanitized program reserves more address space")
@pytest.mark.parametrize("args,message", TOO_LARGE, ids=[a[0] for a, _ in TOO_LARGE])
def test_a_model_too_large_is_refused_before_it_is_allocated(work, args, message):
    r, peak = peak_rss_kib([FIRMDYN, *args], work, 3 * GB)
    lines = r.stderr.decode().splitlines()
    assert r.returncode == EXIT_NO_MEMORY and len(lines) == 1, r.stderr
    assert message in lines[0] and " MiB" in lines[0] and "more than the" in lines[0], lines
    assert peak < 200 * 1024, peak  # KiB: nothing of the model's size was touched
    assert listing(work) == []

"""firmdyn under mpirun: the same bytes as one process, whatever the ranks
and workers; a rank killed or a job stopped, then resumed to the same bytes;
a calibration equal to one process's.

MPIEXEC names the launcher; it is empty when firmdyn was built without MPI,
and the suite is skipped.
"""

import glob
import os
import re
import select
import shutil
import signal
import subprocess
import time

import pytest

from conftest import FIRMDYN, HANG, firmdyn, read, run

MPIEXEC = os.environ.get("MPIEXEC", "")
pytestmark = pytest.mark.skipif(not MPIEXEC, reason="firmdyn was built without MPI")

# A loaded machine (sanitizers, oversubscribed ranks, other work) can hold a
# sound rank back past the job's 30 s silence or its 0.6 s wait for the last
# results after a stop: the ranks of these tests wait longer, so that each
# verdict is the one a sound job gives.
os.environ.setdefault("FIRM_TEST_MPI_SILENCE", "300")
os.environ.setdefault("FIRM_TEST_MPI_ANSWER_WAIT", "60")


def mpirun(n):
    cmd = [MPIEXEC, "--oversubscribe", "--bind-to", "none", "-n", str(n)]
    return cmd + ["--allow-run-as-root"] if os.geteuid() == 0 else cmd


FIXED = ["--mode", "fixed", "--vary", "cf=12:24:7", "--vary", "sigma=0.2:0.3:30"]
WAGE = ["--mode", "wage", "--vary", "cf=14:22:4", "--vary", "sigma=0.22:0.3:6"]


@pytest.mark.parametrize("grid,extra,n,jobs", [
    (FIXED, [], 4, 1),
    (FIXED, [], 3, 2),
    (FIXED, ["--shard", "2/3"], 4, 1),
    (WAGE, [], 4, 1),
])
def test_distributed_sweep_writes_the_bytes_of_one_process(work, grid, extra, n, jobs):
    single = firmdyn("sweep", *grid, *extra, "--csv", "one.csv", "--jobs", "2", cwd=work)
    assert single.returncode == 0, single.stderr
    r = run(mpirun(n) + [FIRMDYN, "sweep", *grid, *extra, "--csv", "many.csv",
                         "--jobs", str(jobs)], cwd=work)
    assert r.returncode == 0, r.stderr
    assert read(os.path.join(work, "many.csv")) == read(os.path.join(work, "one.csv"))


def test_distributed_refine_and_calibration_equal_one_process(work):
    refine = ["refine", "--mode", "fixed", "--levels", "20,30,40"]
    one = firmdyn(*refine, "--csv", "one.csv", cwd=work)
    many = run(mpirun(3) + [FIRMDYN, *refine, "--csv", "many.csv", "--jobs", "1"], cwd=work)
    assert one.returncode == 0 and many.returncode == 0, many.stderr
    assert many.stdout == one.stdout
    assert read(os.path.join(work, "many.csv")) == read(os.path.join(work, "one.csv"))

    compare = ["compare", "--mode", "fixed", "--levels", "20,30,40", "--policy", "fire_cost=0.1"]
    # Files of their own: a record is never written over.
    one = firmdyn(*compare, "--csv", "one_compare.csv", cwd=work)
    many = run(mpirun(3) + [FIRMDYN, *compare, "--csv", "many_compare.csv", "--jobs", "1"],
               cwd=work)
    assert one.returncode == 0 and many.returncode == 0, many.stderr
    assert many.stdout == one.stdout
    assert read(os.path.join(work, "many_compare.csv")) == \
        read(os.path.join(work, "one_compare.csv"))

    # With standard errors, so that the inference's solves run on the job too.
    calibrate = ["calibrate", "--free", "cf=10:30", "--free", "sigma=0.2:0.3",
                 "--target", "exitrate=0.35~0.0035", "--target", "avgemp=58~0.58",
                 "--target", "JC=0.29~0.003", "--weighting", "optimal",
                 "--max-evals", "200", "--seed", "3", "--out", "m.conf"]
    one = firmdyn(*calibrate, "--jobs", "3", cwd=work)
    one_conf = read(os.path.join(work, "m.conf"))
    many = run(mpirun(4) + [FIRMDYN, *calibrate, "--jobs", "2"], cwd=work)
    assert one.returncode == 0 and many.returncode == 0, many.stderr
    # Everything but the line of the time and the workers.
    strip = lambda out: [l for l in out.splitlines() if not l.startswith(b"evaluations ")]
    assert strip(many.stdout) == strip(one.stdout)
    assert read(os.path.join(work, "m.conf")) == one_conf


# Slow points (about 3 ms each), so that the job is mid-sweep when hit.
LONG = ["--mode", "fixed", "--set", "na=120", "--vary", "cf=10:30:40",
        "--vary", "sigma=0.2:0.3:40"]


@pytest.fixture(scope="module")
def long_whole(tmp_path_factory):
    work = str(tmp_path_factory.mktemp("long"))
    r = firmdyn("sweep", *LONG, "--csv", "whole.csv", cwd=work, timeout=HANG)
    assert r.returncode == 0, r.stderr
    return read(os.path.join(work, "whole.csv"))


def rank_pids(launcher):
    """The pids of the launcher's ranks, by rank."""
    out = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                parent = int(f.read().rsplit(")", 1)[1].split()[1])
            with open(f"/proc/{entry}/environ", "rb") as f:
                env = f.read().split(b"\0")
        except OSError:
            continue
        for var in env:
            if parent == launcher and var.startswith(b"OMPI_COMM_WORLD_RANK="):
                out[int(var.split(b"=")[1])] = int(entry)
    return out


@pytest.mark.parametrize("how", ["kill a rank", "stop every rank"])
def test_a_job_that_ends_early_resumes_to_the_same_bytes(work, long_whole, how):
    path = os.path.join(work, "part.csv")
    p = subprocess.Popen(mpirun(4) + [FIRMDYN, "sweep", *LONG, "--csv", "part.csv",
                                      "--jobs", "1"],
                         cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    # Some rows first, however slowly the job starts.
    deadline = time.monotonic() + HANG
    while p.poll() is None and time.monotonic() < deadline and \
            (not os.path.exists(path) or read(path).count(b"\n") < 3):
        time.sleep(0.01)
    ranks = rank_pids(p.pid)
    if how == "kill a rank":
        targets = [(ranks.get(2), signal.SIGKILL)]
    else:
        # As the launcher forwards a signal, but without its kill a second
        # later, which a busy machine could let land first. The leader first:
        # a rank's stop then never reaches it before its own, and the job is
        # "interrupted", not "rank N was stopped".
        targets = [(ranks[r], signal.SIGTERM) for r in sorted(ranks)]
    for pid, sig in targets:
        try:
            if pid is not None:
                os.kill(pid, sig)
        except ProcessLookupError:  # the job has already ended
            pass
    _, err = p.communicate(timeout=HANG)
    part = read(path)
    assert long_whole.startswith(part[:part.rfind(b"\n") + 1])
    if p.returncode == 0:  # a slow start: the job finished first
        assert part == long_whole
    else:
        text = err.decode()
        # The launcher's lines name the killed rank too.
        assert "rank 2" in text if how == "kill a rank" else \
            "interrupted:" in text and "points in part.csv" in text and "--resume" in text, text
    r = run(mpirun(2) + [FIRMDYN, "sweep", *LONG, "--csv", "part.csv", "--jobs", "2",
                         "--resume"], cwd=work, timeout=HANG)
    assert r.returncode == 0, r.stderr
    assert read(path) == long_whole


@pytest.mark.skipif(os.environ.get("FIRM_SANITIZED") == "1",
                    reason="the sanitizers reserve more address space than the limit")
def test_a_rank_whose_workers_do_not_fit_ends_the_job_named(work):
    # Rank 2 alone may map 400 MB, less than one model of this grid needs.
    # Each rank's stderr goes to a file of its own: what the leader wrote,
    # apart from the launcher's lines and whatever the launcher forwards
    # once it ends the job on rank 2's status.
    limited = ('[ "$OMPI_COMM_WORLD_RANK" = 2 ] && ulimit -v 400000; '
               'exec "$0" "$@" 2> "rank$OMPI_COMM_WORLD_RANK.err"')
    r = run(mpirun(3) + ["sh", "-c", limited, FIRMDYN, "sweep", "--mode", "fixed",
                         "--set", "na=1000", "--set", "nl=5000", "--vary", "cf=10:30:3",
                         "--csv", "big.csv", "--jobs", "1"], cwd=work, timeout=HANG)
    assert r.returncode == 41, r.stderr
    # The model's warnings (the sweep's summary lines) are not the failure's line.
    lines = [line for line in read(os.path.join(work, "rank0.err")).decode().splitlines()
             if ": warning: " not in line]
    if not lines:
        # Rank 2 learns that it does not fit only when it is handed a block;
        # when ranks 0 and 1 have solved every point first, the sweep is
        # whole without it, the leader has nothing to say and rank 2 alone
        # exits with 41.
        rows = read(os.path.join(work, "big.csv")).splitlines()
        assert [row.split(b",")[0] for row in rows[1:]] == [b"0", b"1", b"2"], rows
        return
    assert len(lines) == 1, lines
    assert lines[0].startswith("firmdyn sweep: rank 2 of 3: a worker needs about") and \
        "points in big.csv; resume with:" in lines[0], lines
    for rank in (1, 2):  # only the leader speaks
        assert b"firmdyn" not in read(os.path.join(work, f"rank{rank}.err"))


def test_a_bad_command_line_is_reported_once(work):
    r = run(mpirun(3) + [FIRMDYN, "sweep", "--vary", "cf=1:2:x", "--csv", "x.csv"], cwd=work)
    assert r.returncode != 0
    assert r.stderr.count(b"--vary") == 1, r.stderr
    assert not os.path.exists(os.path.join(work, "x.csv"))


def test_a_calibration_whose_rank_is_stopped_ends_with_the_best_model(work):
    calibrate = ["calibrate", "--mode", "fixed", "--set", "na=100", "--set", "nl=2000",
                 "--free", "cf=10:30", "--free", "sigma=0.2:0.3", "--max-evals", "1000000",
                 "--out", "c.conf", "--jobs", "1", "--progress"]
    p = subprocess.Popen(mpirun(3) + [FIRMDYN, *calibrate], cwd=work, stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE)
    try:
        # Well into the search on every rank: the leader has taken results.
        seen = b""
        deadline = time.monotonic() + HANG
        while time.monotonic() < deadline and p.poll() is None:
            if select.select([p.stderr], [], [], 1)[0]:
                seen += os.read(p.stderr.fileno(), 4096)
            counts = [int(c) for c in re.findall(rb"evaluations (\d+)", seen)]
            if counts and max(counts) >= 50:
                break
        os.kill(rank_pids(p.pid)[1], signal.SIGTERM)
        out, err = p.communicate(timeout=HANG)
    finally:
        if p.poll() is None:
            p.kill()
            p.communicate()
    err = seen + err
    assert p.returncode == 48, err
    assert b"firmdyn calibrate: rank 1 of 3 was stopped" in err
    assert b"stopped: the job ended: rank 1 of 3 was stopped" in out
    conf = read(os.path.join(work, "c.conf"))
    assert conf.startswith(b"# calibrated by firmdyn calibrate (the job ended: the best model so far)")
    # The model written is read back.
    assert firmdyn("solve", "--mode", "fixed", "--config", "c.conf", "--out", "o",
                   cwd=work).returncode == 0



@pytest.mark.skipif(os.environ.get("FIRM_SANITIZED") == "1",
                    reason="the sanitizers reserve more address space than the limit")
def test_a_calibration_with_inference_whose_rank_fails_writes_the_best_model(work):
    # Rank 1 alone may map 400 MB, less than one model of this grid needs:
    # it declines its first block, which ends the search before the
    # inference's points (as a rank lost there does).
    limited = '[ "$OMPI_COMM_WORLD_RANK" = 1 ] && ulimit -v 400000; exec "$0" "$@"'
    r = run(mpirun(2) + ["sh", "-c", limited, FIRMDYN, "calibrate", "--set", "na=1000",
                         "--set", "nl=5000", "--max-evals", "12", "--free", "cf=10:30",
                         "--target", "exitrate=0.15~0.003", "--jobs", "1", "--out", "c.conf",
                         "--inference-out", "i.csv"], cwd=work, timeout=HANG)
    assert r.returncode == 41, r.stderr
    assert b"firmdyn calibrate: rank 1 of 2: a worker needs about" in r.stderr, r.stderr
    assert b"stopped: the job ended: rank 1 of 2" in r.stdout, r.stdout
    conf = read(os.path.join(work, "c.conf"))
    assert conf.startswith(b"# calibrated by firmdyn calibrate (the job ended: the best model so far)")


def catches_sigterm(pid):
    """True once the process has a handler of its own for SIGTERM."""
    with open(f"/proc/{pid}/status") as f:
        caught = next(l for l in f if l.startswith("SigCgt:")).split()[1]
    return int(caught, 16) >> (signal.SIGTERM - 1) & 1 == 1


def test_a_stop_to_a_waiting_rank_ends_rank_0s_file_on_a_row(work):
    # simulate runs on rank 0 alone; the others wait for its end. Its file
    # is a FIFO that this test reads: rank 0 writes only as fast as it is
    # read, so it is mid-file when rank 1 is stopped, however fast it runs.
    fifo = os.path.join(work, "p.csv")
    os.mkfifo(fifo)
    reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
    p = subprocess.Popen(mpirun(3) + [FIRMDYN, "simulate", "--mode", "fixed", "--firms", "100000",
                                      "--periods", "400", "--csv", "p.csv", "--jobs", "2"],
                         cwd=work, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    data = b""
    try:
        def read_some(until):
            nonlocal data
            deadline = time.monotonic() + HANG
            while time.monotonic() < deadline and not until():
                select.select([reader], [], [], 1)
                try:
                    chunk = os.read(reader, 1 << 16)
                except BlockingIOError:
                    continue
                if not chunk and data:
                    return  # the writer closed its end
                data += chunk
                if not chunk:
                    time.sleep(0.01)  # no writer yet
        read_some(lambda: len(data) >= 1 << 20)
        ranks = rank_pids(p.pid)
        # Rank 1 waits for rank 0's end, its stop signals caught.
        deadline = time.monotonic() + HANG
        while not catches_sigterm(ranks[1]) and time.monotonic() < deadline:
            time.sleep(0.01)
        os.kill(ranks[1], signal.SIGTERM)
        read_some(lambda: False)
        out, err = p.communicate(timeout=HANG)
    finally:
        os.close(reader)
        if p.poll() is None:
            p.kill()
            p.communicate()
    line = re.search(rb"firmdyn simulate: interrupted \(rank 1 of 3 was stopped\): (\d+) of "
                     rb"40000000 rows in p.csv\n", err)
    assert line, err
    assert p.returncode == 48, err
    assert data.endswith(b"\n") and data.count(b"\n") == 1 + int(line.group(1)), data[-200:]

# Two ranks, each in its own folder with its own m.conf (as stale node-local
# files leave them): rank 1's m.conf (None: a folder), its --vary and other
# options, the leader's line.
MISMATCHED = [
    ("cf = 25\n", "sigma=0.2:0.3:50", [], "firmdyn sweep: rank 1 of 2: its plan differs from rank 0's"),
    ("cf = 20\n", "sigma=0.2:0.3:40", [], "firmdyn sweep: rank 1 of 2: its plan differs"),
    ("cf = 20\n", "sigma=0.2:0.3:50", ["--shard", "1/1"], None),  # the same points: it runs
    ("cf = 20\n", "sigma=0.2:0.3:50", ["--shard", "1/2"], "firmdyn sweep: rank 1 of 2: its plan differs"),
    (None, "sigma=0.2:0.3:50", [], "firmdyn sweep: rank 1 of 2: --config m.conf: cannot read: Is a directory"),
]


@pytest.mark.parametrize("conf,vary,extra,line", MISMATCHED,
                         ids=["model", "axes", "same shard", "shard", "unreadable"])
def test_ranks_that_do_not_share_the_plan_are_named_before_any_point(work, conf, vary, extra, line):
    for rank, text in (("a", "cf = 20\n"), ("b", conf)):
        os.mkdir(os.path.join(work, rank))
        if text is None:
            os.mkdir(os.path.join(work, rank, "m.conf"))
        else:
            with open(os.path.join(work, rank, "m.conf"), "w") as f:
                f.write(text)
    sweep = lambda v: [FIRMDYN, "sweep", "--mode", "fixed", "--vary", v, "--config", "m.conf",
                       "--csv", "s.csv", "--jobs", "1"]
    r = run(mpirun(1) + ["--wdir", "a"] + sweep("sigma=0.2:0.3:50") +
            [":", "-n", "1", "--wdir", "b"] + sweep(vary) + extra, cwd=work, timeout=HANG)
    if line is None:
        assert r.returncode == 0, r.stderr
        return
    assert r.returncode == 2, r.stderr
    ours = [l for l in r.stderr.decode().splitlines() if l.startswith("firmdyn")]
    assert len(ours) == 1 and line in ours[0], r.stderr
    assert not os.path.exists(os.path.join(work, "a", "s.csv"))
    assert not os.path.exists(os.path.join(work, "b", "s.csv"))


def loaded(result):
    """The shared objects a run under LD_DEBUG=files loaded, by file name."""
    return {os.path.basename(m) for m in re.findall(rb"file=(\S+)", result.stderr)}


def test_mpi_is_loaded_only_under_a_launcher(work):
    env = dict(os.environ, LD_DEBUG="files")
    alone = run([FIRMDYN, "solve", "--mode", "fixed", "--out", "o"], cwd=work, env=env)
    assert alone.returncode == 0, alone.stderr
    names = loaded(alone)
    assert any(n.startswith(b"libc.so") for n in names), alone.stderr  # LD_DEBUG took effect
    assert not any(n.startswith((b"libmpi", b"firmdyn_mpi")) for n in names), sorted(names)
    under = run(mpirun(1) + ["-x", "LD_DEBUG=files", FIRMDYN, "solve", "--mode", "fixed",
                             "--out", "p"], cwd=work)
    assert under.returncode == 0, under.stderr
    names = loaded(under)
    assert b"firmdyn_mpi.so" in names and any(n.startswith(b"libmpi.so") for n in names), \
        sorted(names)


def test_a_launcher_without_the_module_is_refused_in_one_line(work):
    # firmdyn alone in a folder, as a launcher (its variables) starts it.
    lone = os.path.join(work, "lone")
    os.mkdir(lone)
    shutil.copy(FIRMDYN, lone)
    env = dict(os.environ, OMPI_COMM_WORLD_SIZE="1")
    r = run([os.path.join(lone, "firmdyn"), "solve", "--out", "o"], cwd=work, env=env)
    assert r.returncode == 2, r.stderr
    lines = r.stderr.decode().splitlines()
    assert len(lines) == 1 and lines[0].startswith(
        "firmdyn: started by an MPI launcher, but cannot load its MPI module (firmdyn_mpi.so "
        "beside the program or in ../lib/firmdyn): "), lines
    assert not os.path.exists(os.path.join(work, "o"))


@pytest.mark.skipif(not os.environ.get("FIRM_BINARY_DIR"), reason="no build folder to install")
def test_an_installed_firmdyn_finds_its_module(work):
    prefix = os.path.join(work, "prefix")
    r = run(["cmake", "--install", os.environ["FIRM_BINARY_DIR"], "--prefix", prefix], cwd=work)
    assert r.returncode == 0, r.stderr
    assert os.path.isfile(os.path.join(prefix, "lib", "firmdyn", "firmdyn_mpi.so"))
    installed = os.path.join(prefix, "bin", "firmdyn")
    # Outside the user site the install says what PYTHONPATH the module needs,
    # and that works (a sanitized build's module needs the sanitizers' runtimes
    # preloaded into Python, as its tests do).
    said = [line for line in r.stdout.decode().splitlines() if "firmdyn module: " in line]
    built = glob.glob(os.path.join(os.environ["FIRM_BINARY_DIR"], "python", "firmdyn", "_firmdyn*.so"))
    if not built:
        assert said == [], r.stdout
        return
    if os.environ.get("FIRM_SANITIZED") == "1":
        return
    assert len(said) == 1 and "PYTHONPATH=" in said[0], r.stdout
    pythonpath, python = said[0].split("PYTHONPATH=", 1)[1].rsplit(" ", 1)
    assert pythonpath.startswith(os.path.realpath(prefix) + os.sep), said
    version = run([python, "-c", "import firmdyn; print(firmdyn.__version__)"], cwd=work,
                  env=dict(os.environ, PYTHONPATH=pythonpath))
    assert version.returncode == 0, version.stderr
    assert run([installed, "--version"], cwd=work).stdout.decode() == (
        "firmdyn " + version.stdout.decode())
    one = firmdyn("sweep", *FIXED, "--csv", "one.csv", cwd=work)
    many = run(mpirun(2) + [installed, "sweep", *FIXED, "--csv", "many.csv", "--jobs", "1"],
               cwd=work)
    assert one.returncode == 0 and many.returncode == 0, many.stderr
    assert read(os.path.join(work, "many.csv")) == read(os.path.join(work, "one.csv"))

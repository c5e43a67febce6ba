"""One model on every core: a solve, a sweep and a transition give the same
bytes on 1, 2, 3 and 15 workers (the grids are large enough that their
steps are split among the workers)."""

import os

import pytest

from conftest import firmdyn, read, same_outputs

GRID = ["--set", "na=128", "--set", "nl=300"]
JOBS = ["1", "2", "3", "15"]

SOLVES = {
    "fixed with a firing cost": ["--mode", "fixed", *GRID, "--set", "fire_cost=0.1"],
    "wage, bracket, hiring and firing costs": ["--mode", "wage", *GRID, "--set", "hire_cost=0.2",
                                               "--set", "fire_cost=0.1",
                                               "--set", "wage_method=bracket"],
    "wage without costs": ["--mode", "wage", "--set", "na=160", "--set", "nl=500"],
    "exit shock": ["--mode", "fixed", "--set", "na=128", "--set", "nl=256",
                   "--set", "exit_shock=0.5"],
    "exit shock with a firing cost": ["--mode", "fixed", "--set", "na=128", "--set", "nl=128",
                                      "--set", "exit_shock=0.5", "--set", "fire_cost=0.1"],
}


@pytest.mark.parametrize("name", list(SOLVES))
def test_a_solve_gives_the_bytes_of_one_worker(work, name):
    outs = {}
    for jobs in JOBS:
        r = firmdyn("solve", *SOLVES[name], "--out", "out" + jobs, "--csv", jobs + ".csv",
                    "--jobs", jobs, cwd=work)
        assert r.returncode == 0, r.stderr
        outs[jobs] = r.stdout
    for jobs in JOBS[1:]:
        assert outs[jobs] == outs["1"], jobs
        same_outputs(os.path.join(work, "out1"), os.path.join(work, "out" + jobs))
        assert read(os.path.join(work, jobs + ".csv")) == read(os.path.join(work, "1.csv"))


# A path with periods of no entry (split at the clearing threshold), a
# sweep whose last points are helped, and compare's two solves.
RUNS = {
    "transition": ["transition", "--set", "wage_method=bracket", "--set", "na=128",
                   "--set", "nl=256", "--policy", "hire_cost=0.5"],
    "sweep": ["sweep", "--mode", "fixed", *GRID, "--vary", "fire_cost=0,0.05,0.1,0.2"],
    "compare": ["compare", "--mode", "fixed", *GRID, "--policy", "fire_cost=0.1"],
}


@pytest.mark.parametrize("name", list(RUNS))
def test_a_study_gives_the_bytes_of_one_worker(work, name):
    outs = {}
    for jobs in JOBS:
        r = firmdyn(*RUNS[name], "--csv", jobs + ".csv", "--jobs", jobs, cwd=work)
        assert r.returncode == 0, r.stderr
        outs[jobs] = (r.stdout, read(os.path.join(work, jobs + ".csv")))
    if name == "transition":
        assert b",0,0," in outs["1"][1]  # a period without entry
    for jobs in JOBS[1:]:
        assert outs[jobs] == outs["1"], jobs

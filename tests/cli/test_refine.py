"""firmdyn refine: one model at finer grids, its rows the solves of those
grids, its table the changes; and the productivity discretisation as a
choice (tauchen_m, grid_method) carried in the record and model.conf."""

import csv
import os

import pytest

from conftest import firmdyn, listing, read


def test_rows_are_the_solves_of_their_grids_and_the_table_their_changes(work):
    r = firmdyn("refine", "--mode", "fixed", "--set", "grid_method=rouwenhorst",
                "--levels", "10,15,21", "--nl-levels", "100,150,200", "--csv", "r.csv", cwd=work)
    assert r.returncode == 0, r.stderr
    rows = list(csv.DictReader(open(os.path.join(work, "r.csv"))))
    assert [(x["na"], x["nl"]) for x in rows] == [("10", "100"), ("15", "150"), ("21", "200")]
    one = firmdyn("solve", "--mode", "fixed", "--set", "grid_method=rouwenhorst", "--set", "na=15",
                  "--set", "nl=150", "--out", "o", "--csv", "one.csv", cwd=work)
    assert one.returncode == 0, one.stderr
    single = next(csv.DictReader(open(os.path.join(work, "one.csv"))))
    assert {k: v for k, v in rows[1].items() if k != "point"} == single
    assert b"grid_method = \"rouwenhorst\"" in read(os.path.join(work, "o", "model.conf"))
    lines = r.stdout.decode().splitlines()
    assert lines[0].split()[:4] == ["statistic", "na=10", "nl=100", "na=15"]
    exit_line = next(l for l in lines if l.startswith("exitrate ")).split()
    last, before = float(rows[2]["exitrate"]), float(rows[1]["exitrate"])
    # The table's reals are 6 significant digits of the records' differences.
    assert exit_line[-2:] == [f"{last - before:.6g}", f"{(last - before) / last:.6g}"]
    assert "between na=15 nl=150 and na=21 nl=200" in lines[-1]


BAD = [
    (["--levels", "20"], "--levels 20: at least two levels"),
    (["--levels", "40,20"], "--levels 40,20: the levels must increase"),
    (["--levels", "20,20000"], "--levels 20,20000: must be 2 to 10000"),
    (["--levels", "20,x"], "malformed value 'x'"),
    (["--levels", "20,40", "--nl-levels", "100,200,300"], "3 levels where --levels has 2"),
    (["--set", "na=30"], "--levels 20,40,80,160: na is also given as a parameter"),
    (["--levels", "20,40", "--set", "nl=300", "--nl-levels", "250,500"],
     "--nl-levels 250,500: nl is also given as a parameter"),
    (["--levels", "20,8000", "--nl-levels", "100,8000"],
     "--levels 20,8000: level na=8000 nl=8000: nl: na*nl = 64000000 states, more than"),
    (["--set", "tauchen_m=0"], "tauchen_m: must be > 0"),
    (["--set", "grid_method=tauchn"], "malformed value 'tauchn' (tauchen or rouwenhorst)"),
]


@pytest.mark.parametrize("args,message", BAD, ids=[" ".join(a) for a, _ in BAD])
def test_bad_levels_write_nothing(work, args, message):
    before = listing(work)
    r = firmdyn("refine", "--mode", "fixed", *args, "--csv", "r.csv", cwd=work)
    assert r.returncode == 2
    lines = r.stderr.decode().splitlines()
    assert len(lines) == 1 and message in lines[0], r.stderr
    assert r.stdout == b"" and listing(work) == before


def test_a_wider_tauchen_span_is_another_model(work):
    rows = {}
    for m in ("3", "4"):
        r = firmdyn("solve", "--mode", "fixed", "--set", f"tauchen_m={m}", "--out", m,
                    "--csv", f"{m}.csv", cwd=work)
        assert r.returncode == 0, r.stderr
        rows[m] = next(csv.DictReader(open(os.path.join(work, f"{m}.csv"))))
    assert rows["3"]["tauchen_m"] == "3" and rows["4"]["tauchen_m"] == "4"
    assert rows["3"]["exitrate"] != rows["4"]["exitrate"]
    assert read(os.path.join(work, "3", "W.txt")) != read(os.path.join(work, "4", "W.txt"))

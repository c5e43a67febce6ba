"""bench/peer/side_by_side.py - firmdyn against the hand-written numba peer.

    /usr/bin/python3 bench/peer/side_by_side.py [BUILD] [--rounds 7] [--no-sweep]

BUILD is a build folder (default build/release): its python/ module and its
apps/firmdyn are timed, so any worktree's build can be pointed at. The single
solves run in this process, firmdyn.solve(mode="fixed", ...) against
peer_numba.solve(...), warm, in interleaved rounds (ours, peer, ours, peer,
...); each round times a batch of calls, and the table gives the best round's
time per call. The sweep runs 1,000 points (cf 10..30 x sigma 0.2..0.3, 40 x
25) as whole processes, `firmdyn sweep --mode fixed --jobs 1` against the peer
looping over the same points in a process of its own, each writing a CSV, in
interleaved rounds, best of them; numba's on-disk cache is filled first, so no
compile time is counted (the peer's process still imports numba).

The machine is shared: the best of several interleaved rounds is the figure
to compare, and a ratio moves by some tens of percent from run to run.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent
CASES = (
    ("default grid", {}),
    ("na = 160, nl = 500", {"na": 160, "nl": 500}),
    ("default, fire_cost = 0.1", {"fire_cost": 0.1}),
    ("160 × 500, fire_cost = 0.1", {"na": 160, "nl": 500, "fire_cost": 0.1}),
)


def batch_time(call, number):
    t0 = time.perf_counter()
    for _ in range(number):
        call()
    return (time.perf_counter() - t0) / number


def best_interleaved(calls, rounds, batch_seconds):
    """The best time per call of each of calls, timed in interleaved rounds."""
    numbers = []
    for call in calls:  # warm, and size each batch to about batch_seconds
        call()
        numbers.append(max(1, round(batch_seconds / max(batch_time(call, 1), 1e-7))))
    best = [float("inf")] * len(calls)
    for _ in range(rounds):
        for i, call in enumerate(calls):
            best[i] = min(best[i], batch_time(call, numbers[i]))
    return best


def run_seconds(command, env=None):
    t0 = time.perf_counter()
    r = subprocess.run(command, capture_output=True, text=True, env=env)
    seconds = time.perf_counter() - t0
    if r.returncode != 0:
        sys.exit(f"{' '.join(map(str, command))} failed:\n{r.stderr}")
    return seconds, r.stdout


def show(ms):
    return f"{ms:.3g} ms" if ms < 1000 else f"{ms / 1000:.3g} s"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build", nargs="?", default="build/release",
                        help="build folder holding python/ and apps/firmdyn")
    parser.add_argument("--rounds", type=int, default=7, help="interleaved rounds (default 7)")
    parser.add_argument("--no-sweep", action="store_true", help="only the single solves")
    args = parser.parse_args()

    try:
        import numba  # noqa: F401
    except ImportError:
        print("numba is not installed (apt-get install python3-numba): side by side skipped")
        return
    build = pathlib.Path(args.build).resolve()
    sys.path[:0] = [str(build / "python"), str(HERE)]
    import firmdyn
    import peer_numba

    print(f"firmdyn from {build}; {args.rounds} interleaved rounds, best round, warm")
    print()
    print("| case | `firmdyn.solve` | peer | peer ÷ ours |")
    print("|---|---:|---:|---:|")
    for name, kw in CASES:
        ours, peer = best_interleaved(
            [lambda: firmdyn.solve(mode="fixed", **kw), lambda: peer_numba.solve(**kw)],
            args.rounds, 0.2)
        print(f"| {name} | {show(ours * 1e3)} | {show(peer * 1e3)} | {peer / ours:.2f} |",
              flush=True)
    if args.no_sweep:
        return

    vary = [f"{n}={lo:g}:{hi:g}:{count}" for n, lo, hi, count in peer_numba.SWEEP_VARY]
    points = 1
    for *_, count in peer_numba.SWEEP_VARY:
        points *= count
    with tempfile.TemporaryDirectory() as scratch:
        scratch = pathlib.Path(scratch)
        ours_cmd = [str(build / "apps" / "firmdyn"), "sweep", "--mode", "fixed", "--jobs", "1"]
        for v in vary:
            ours_cmd += ["--vary", v]
        ours_cmd += ["--csv", str(scratch / "ours.csv")]
        peer_cmd = [sys.executable, str(HERE / "peer_numba.py"), "--sweep", "--csv",
                    str(scratch / "peer.csv")]
        run_seconds(peer_cmd)  # fills numba's on-disk cache: compile time is not counted
        best_ours = best_peer = best_loop = float("inf")
        for _ in range(args.rounds):
            (scratch / "ours.csv").unlink(missing_ok=True)
            best_ours = min(best_ours, run_seconds(ours_cmd)[0])
            seconds, out = run_seconds(peer_cmd)
            best_peer = min(best_peer, seconds)
            best_loop = min(best_loop, float(out.split(" in ")[1].split()[0]))
    print(f"| {points:,}-point fixed sweep (cf × sigma), whole processes | {show(best_ours * 1e3)} "
          f"| {show(best_peer * 1e3)} | {best_peer / best_ours:.2f} |")
    print(f"| the same, the peer's loop alone | {show(best_ours * 1e3)} | {show(best_loop * 1e3)} "
          f"| {best_loop / best_ours:.2f} |")
    print()
    print(f"sweep: `firmdyn sweep --mode fixed --jobs 1 {' '.join('--vary ' + v for v in vary)}` "
          "against `peer_numba.py --sweep`, each writing a CSV, with numba's on-disk cache warm: "
          "no compile time is counted, but the peer's process starts Python, imports numba and "
          "loads its kernels from the cache; its loop alone is the time between.")

if __name__ == "__main__":
    main()

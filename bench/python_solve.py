"""bench/python_solve.py - the time of firmdyn.solve() at the defaults.

    PYTHONPATH=build/release/python /usr/bin/python3 bench/python_solve.py

Compare with build/release/bench/firm_bench --benchmark_filter=BM_QuietSolve
(the same solve without files, from C++): the Python call should add under 10%.
"""

import timeit

import firmdyn

for mode in ("fixed", "wage"):
    firmdyn.solve(mode=mode)  # warm: the module keeps the runs of released solutions
    best = min(timeit.repeat(lambda: firmdyn.solve(mode=mode), number=200, repeat=7)) / 200
    print(f"firmdyn.solve(mode={mode!r}): {best * 1e3:.3f} ms")

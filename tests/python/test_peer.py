"""The hand-written numba peer of bench/peer agrees with firmdyn.solve at a fixed
wage: the same policy, and W, the distribution and its statistics within 1e-7
relative, with and without a firing cost, on the default and a research grid.

Skips when numba is not installed (it is needed only by the benchmark)."""

import pathlib
import sys

import numpy as np
import pytest

import firmdyn

pytest.importorskip("numba", reason="numba is not installed (apt-get install python3-numba)")

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "bench" / "peer"))
import peer_numba as peer  # noqa: E402


@pytest.mark.parametrize("grid", [{}, {"na": 160, "nl": 500}], ids=["default", "160x500"])
@pytest.mark.parametrize("costs", [{}, {"fire_cost": 0.1}, {"hire_cost": 0.05, "fire_cost": 0.1}],
                         ids=["no_costs", "fire_cost", "hire_and_fire"])
def test_peer_agrees_with_solve(grid, costs):
    ours = firmdyn.solve(mode="fixed", **grid, **costs)
    theirs = peer.solve(**grid, **costs)
    # The grids and the transition matrix are the same formulas in the same order.
    np.testing.assert_array_equal(theirs["agrid"], ours.agrid)
    np.testing.assert_array_equal(theirs["ellgrid"], ours.ellgrid)
    np.testing.assert_array_equal(theirs["tra"], ours.tra)
    assert theirs["value_sweeps"] == ours.iterations["value_sweeps"]
    np.testing.assert_array_equal(theirs["DecN"], ours.DecN)
    np.testing.assert_array_equal(theirs["DecX"], ours.DecX)
    np.testing.assert_allclose(theirs["W"], ours.W, rtol=1e-7, atol=0)
    np.testing.assert_allclose(theirs["Mu"], ours.Mu, rtol=1e-7, atol=1e-7 * ours.Mu.max())
    for name, theirs_name in (("firms", "nfirm"), ("exitrate", "exitrate"), ("L", "emp"),
                              ("avgemp", "avgemp")):
        assert theirs[theirs_name] == pytest.approx(ours.stats[name], rel=1e-7), name

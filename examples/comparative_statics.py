"""Comparative statics of the fixed cost, notebook style.

    PYTHONPATH=build/release/python /usr/bin/python3 examples/comparative_statics.py [FIGURE.png]

Sweeps the fixed cost cf at the free-entry wage, prints the frame and saves
a figure of the exit rate, the average size and job turnover against cf.
"""

import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import firmdyn  # noqa: E402

# The bracketing wage method meets free entry where the fixed step
# diverges or stalls, so sweeps use it.
frame = firmdyn.sweep(mode="wage", vary={"cf": (10.0, 30.0, 41)}, wage_method="bracket")
print(frame[["cf", "converged", "final_wage", "exitrate", "avgemp", "JC", "JD"]].to_string())

fig, axes = plt.subplots(1, 3, figsize=(12, 3.5), constrained_layout=True)
for ax, (stat, label) in zip(axes, [("exitrate", "exit rate"), ("avgemp", "average size"),
                                    ("JC", "job creation rate")]):
    ok = frame[frame.converged == 1]
    ax.plot(ok.cf, ok[stat], marker=".")
    bad = frame[frame.converged == 0]
    ax.plot(bad.cf, bad[stat], "x", color="black", label="not converged")
    ax.set_xlabel("fixed cost cf")
    ax.set_title(label)
    if len(bad):
        ax.legend()
out = sys.argv[1] if len(sys.argv) > 1 else "comparative_statics.png"
fig.savefig(out, dpi=120)
print(f"figure written to {out}")

"""bench/peer/peer_numba.py - the fixed-wage model as a user would write it in numba.

    /usr/bin/python3 bench/peer/peer_numba.py [--na 20] [--nl 250] [--fire_cost 0.1] ...
    /usr/bin/python3 bench/peer/peer_numba.py --sweep      # the 40 x 25 cf x sigma points

An independent implementation of the model from its description (the grids,
the Tauchen matrix with the model's own approximation of the normal
distribution function, value iteration with exit, optional hiring and firing
costs, the stationary distribution), written as a careful applied economist
would: numpy arrays, jit-compiled kernels with an on-disk cache, no Python
loops in the hot path. It is the yardstick of bench/peer/side_by_side.py and
is not part of the tool.

Layout: arrays over (productivity a, employment n) are C-ordered [a, n]; the
distribution is held transposed, [n, a], so that spreading a mass over next
productivities is a contiguous row update.
"""

import argparse
import sys
import time

import numpy as np

try:
    from numba import njit
except ImportError:  # the benchmark needs numba; nothing else does
    njit = None

if njit is None:
    if __name__ == "__main__":
        print("numba is not installed (apt-get install python3-numba): peer skipped")
        sys.exit(0)
    raise ImportError("numba is not installed (apt-get install python3-numba)")


def single(x):
    """The model holds these constants as single-precision values widened to double."""
    return float(np.float32(x))


# The complementary error function's polynomial approximation, coefficients in single precision.
_C0 = single(1.26551223)
_C = np.array([single(c) for c in (1.00002368, 0.37409196, 0.09678418, -0.18628806, 0.27886807,
                                   -1.13520398, 1.48851587, -0.82215223, 0.17087277)])
_SQRT2S = single(np.sqrt(2.0))


@njit(cache=True)
def _erfc(x, c0, c):
    z = abs(x)
    t = 1.0 / (0.5 * z + 1.0)
    p = c[8] * t
    for i in range(7, -1, -1):
        p = (p + c[i]) * t
    ans = np.exp(((0.0 - z * z) - c0) + p) * t
    return 2.0 - ans if x < 0.0 else ans


@njit(cache=True)
def _cdf(x, c0, c, sqrt2s):
    return 0.5 * _erfc(x / (-sqrt2s), c0, c)


@njit(cache=True)
def _grids(na, nl, rho, abar, sigma, tauchen_m, ell_max, alpha, c0, c, sqrt2s):
    mean = abar / (1.0 - rho)
    sd = sigma / np.sqrt(1.0 - rho * rho)
    step = (2.0 * tauchen_m) * sd / (na - 1)
    agrid = np.empty(na)
    agrid[0] = mean - tauchen_m * sd
    for i in range(1, na):
        agrid[i] = agrid[i - 1] + step
    # Tauchen: the cell of a' is agrid(a') -+ h, the first and last cells open.
    h = (agrid[na - 1] - agrid[na - 2]) * 0.5
    tra = np.empty((na, na))
    for i in range(na):
        m = agrid[i] * rho + abar
        tra[i, 0] = _cdf(((agrid[0] + h) - m) / sigma, c0, c, sqrt2s)
        for j in range(1, na - 1):
            up = _cdf((agrid[j] + (h - m)) / sigma, c0, c, sqrt2s)
            lo = _cdf(((agrid[j] - h) - m) / sigma, c0, c, sqrt2s)
            tra[i, j] = up - lo
        tra[i, na - 1] = 1.0 - _cdf(((agrid[na - 1] - h) - m) / sigma, c0, c, sqrt2s)
    # Employment: 0, then nl - 1 levels evenly spaced in logs from 1 to ell_max.
    ell = np.empty(nl)
    ell[0] = 0.0
    ell[1] = 1.0
    lstep = (np.log(ell_max) - np.log(1.0)) / (nl - 2)
    for k in range(2, nl):
        ell[k] = np.exp(np.log(ell[k - 1]) + lstep)
    ellpow = np.empty(nl)
    for k in range(nl):
        ellpow[k] = ell[k] ** alpha
    return agrid, tra, ell, ellpow


@njit(cache=True)
def _values_no_costs(tra, agrid, ell, ellpow, beta, cf, wage, tolV, maxitV):
    """Without adjustment costs the choice does not depend on current employment,
    and the best level maximises the period's profit whatever the continuation:
    solve for W(a) alone, with the level chosen once."""
    na, nl = tra.shape[0], ell.shape[0]
    kbest = np.empty(na, np.int64)
    for i in range(na):
        e = np.exp(agrid[i])
        best, kb = -np.inf, 0
        for k in range(nl):
            v = e * ellpow[k] - ell[k] * wage
            if v > best:
                best, kb = v, k
        kbest[i] = kb
    prod = np.empty(na)
    bill = np.empty(na)
    for i in range(na):
        prod[i] = np.exp(agrid[i]) * ellpow[kbest[i]]
        bill[i] = ell[kbest[i]] * wage
    w = np.zeros(na)
    wn = np.empty(na)
    exits = np.zeros(na, np.int64)
    sweeps = 0
    for it in range(1, maxitV + 1):
        sweeps = it
        err = 0.0
        for i in range(na):
            ev = 0.0
            for j in range(na):
                ev += tra[i, j] * w[j]
            exits[i] = 1 if ev < 0.0 else 0
            c = 0.0 if ev < 0.0 else ev
            wn[i] = ((prod[i] - cf) + beta * c) - bill[i]
            d = abs(w[i] - wn[i])
            if d > err:
                err = d
        if err <= tolV:
            break
        w[:] = wn
    W = np.empty((na, nl))
    decn = np.empty((na, nl), np.int64)
    decx = np.empty((na, nl), np.int64)
    for i in range(na):
        W[i, :] = wn[i]
        decn[i, :] = kbest[i]
        decx[i, :] = exits[i]
    return W, decn, decx, sweeps


@njit(cache=True)
def _axpy(t, x, y):
    """y += t x. A kernel of its own: numba 0.56 vectorises this loop, not the same
    loop written inline in a loop nest over 2-D arrays (there it is 6x slower,
    and np.dot on Debian's reference BLAS is slower still)."""
    for k in range(x.shape[0]):
        y[k] += t * x[k]


@njit(cache=True)
def _choice_values(e, ev, xval, ellpow, ell, beta, cf, wage, v0, xk):
    """The value of each level before its cost, and whether the firm then exits."""
    for k in range(ev.shape[0]):
        ex = ev[k] < xval[k]
        c = xval[k] if ex else ev[k]
        xk[k] = 1 if ex else 0
        v0[k] = ((e * ellpow[k] - cf) + beta * c) - ell[k] * wage


@njit(cache=True)
def _best_of_row(v0, xk, ell, sh, sf, w_old, w, decn, decx, sbest, sk):
    """For every n the first largest of k < n, k = n and k > n, by running maxima;
    returns the largest change of W on the row."""
    nl = v0.shape[0]
    best, kb = -np.inf, nl
    for k in range(nl - 1, -1, -1):  # from the top, so ties keep the lowest k
        sbest[k] = best
        sk[k] = kb
        u = v0[k] - sh * ell[k]
        if u >= best:
            best, kb = u, k
    err = 0.0
    down, kd = -np.inf, -1
    for n in range(nl):
        best, kb = -np.inf, 0
        if n > 0:
            best, kb = down - sf * ell[n], kd
        if v0[n] > best:
            best, kb = v0[n], n
        if n < nl - 1:
            u = sbest[n] + sh * ell[n]
            if u > best:
                best, kb = u, sk[n]
        w[n] = best
        decn[n] = kb
        decx[n] = xk[kb]
        d = abs(w_old[n] - best)
        if d > err:
            err = d
        dv = v0[n] + sf * ell[n]
        if dv > down:
            down, kd = dv, n
    return err


@njit(cache=True)
def _values_costs(tra, agrid, ell, ellpow, beta, cf, wage, hire, fire, tolV, maxitV):
    """With costs of adjustment W depends on (a, n). Each sweep takes the expected
    values EV = tra @ W, the value of each choice before its cost, v0(a, k), and
    then for every n the best of k < n, k = n, k > n by running maxima: the
    cost is linear in ell on each side, so max over k < n of v0(k) - f (ell(n) -
    ell(k)) is (max over k < n of v0(k) + f ell(k)) - f ell(n), and alike above."""
    na, nl = tra.shape[0], ell.shape[0]
    sh, sf = wage * hire, wage * fire
    xval = np.empty(nl)
    for k in range(nl):
        xval[k] = -(wage * (fire * ell[k])) if fire > 0.0 else 0.0
    e = np.exp(agrid)
    W = np.zeros((na, nl))
    Wn = np.empty((na, nl))
    ev = np.empty((na, nl))
    v0 = np.empty(nl)
    xk = np.empty(nl, np.int64)
    sbest = np.empty(nl)  # the best of v0(k) - sh ell(k) over k > n
    sk = np.empty(nl, np.int64)
    decn = np.empty((na, nl), np.int64)
    decx = np.empty((na, nl), np.int64)
    sweeps = 0
    for it in range(1, maxitV + 1):
        sweeps = it
        # EV(a, k) = sum over a' of tra(a, a') W(a', k): rows of W in turn, contiguous in k.
        for i in range(na):
            row = ev[i]
            row[:] = 0.0
            for j in range(na):
                if tra[i, j] != 0.0:  # the far upper tail of the matrix is exactly 0
                    _axpy(tra[i, j], W[j], row)
        err = 0.0
        for i in range(na):
            _choice_values(e[i], ev[i], xval, ellpow, ell, beta, cf, wage, v0, xk)
            d = _best_of_row(v0, xk, ell, sh, sf, W[i], Wn[i], decn[i], decx[i], sbest, sk)
            if d > err:
                err = d
        if err <= tolV:
            break
        W[:, :] = Wn
    return Wn, decn, decx, sweeps


@njit(cache=True)
def _distribution(tra, decn, decx, ent_first, ent_last, tolMu, maxitMu):
    """Iterate mu = entrants + surviving mass moved to its chosen level and spread
    over next productivities, from an empty industry. Only the levels some
    survivor chooses (and level 0, the entrants') can hold mass; each step first
    adds a productivity's surviving mass per chosen level, then spreads each sum
    over the row of tra."""
    na, nl = decn.shape
    entmass = 1.0 / (ent_last - ent_first + 1)
    holds = np.zeros(nl, np.bool_)
    holds[0] = True
    # The surviving (a, k) pairs; pair_of[a, k] numbers them.
    pair_of = -np.ones((na, nl), np.int64)
    pa = np.empty(na * nl, np.int64)
    pk = np.empty(na * nl, np.int64)
    npairs = 0
    for i in range(na):
        for n in range(nl):
            if decx[i, n] == 0:
                k = decn[i, n]
                holds[k] = True
                if pair_of[i, k] < 0:
                    pair_of[i, k] = npairs
                    pa[npairs] = i
                    pk[npairs] = k
                    npairs += 1
    cols = np.nonzero(holds)[0]
    # Each source's pair, -1 for an exit, in the order of the columns.
    src = np.empty((cols.shape[0], na), np.int64)
    for c in range(cols.shape[0]):
        for i in range(na):
            n = cols[c]
            src[c, i] = pair_of[i, decn[i, n]] if decx[i, n] == 0 else -1
    mu = np.zeros((nl, na))
    new = np.zeros((nl, na))
    g = np.empty(npairs)
    steps = 0
    for it in range(1, maxitMu + 1):
        steps = it
        for c in range(cols.shape[0]):
            new[cols[c], :] = 0.0
        for i in range(ent_first - 1, ent_last):
            new[0, i] = entmass
        g[:] = 0.0
        for c in range(cols.shape[0]):
            m = mu[cols[c]]
            s = src[c]
            for i in range(na):
                if s[i] >= 0:
                    g[s[i]] += m[i]
        for p in range(npairs):
            if g[p] != 0.0:
                gp = g[p]
                _axpy(gp, tra[pa[p]], new[pk[p]])
        err = 0.0
        for c in range(cols.shape[0]):
            n = cols[c]
            for i in range(na):
                d = abs(new[n, i] - mu[n, i])
                if d > err:
                    err = d
        mu, new = new, mu
        if err <= tolMu:
            break
    return mu, steps


@njit(cache=True)
def _statistics(mu, decn, decx, ell):
    na, nl = decn.shape
    firms = exits = emp = 0.0
    for n in range(nl):
        for i in range(na):
            m = mu[n, i]
            if m != 0.0:
                firms += m
                exits += m * decx[i, n]
                emp += m * ell[decn[i, n]]
    return firms, exits, emp


def entrant_band(na):
    """The default entrant points (1-based): nearest standardised productivity -27/19 .. 15/19."""
    return 1 + (10 * (na - 1) + 19) // 38, 1 + (24 * (na - 1) + 19) // 38


def _setup(na=20, nl=250, cf=18.0, sigma=0.253, rho=0.93, abar=0.076, alpha=0.64, beta=0.8,
           wage=1.0, ell_max=5000.0, tauchen_m=3.0, fire_cost=0.0, hire_cost=0.0, tolV=1e-6,
           tolMu=1e-6, maxitV=10000, maxitMu=10000, ent_first=None, ent_last=None):
    """The solve's phases as calls without arguments, each returning what the next needs."""
    rho, abar, sigma, alpha, beta = (single(x) for x in (rho, abar, sigma, alpha, beta))
    band = entrant_band(na)
    ent_first = band[0] if ent_first is None else ent_first
    ent_last = band[1] if ent_last is None else ent_last
    cf, wage, tolV, tolMu = float(cf), float(wage), float(tolV), float(tolMu)

    def grids():
        return _grids(na, nl, rho, abar, sigma, float(tauchen_m), float(ell_max), alpha, _C0, _C,
                      _SQRT2S)

    def values(agrid, tra, ell, ellpow):
        if hire_cost > 0.0 or fire_cost > 0.0:
            return _values_costs(tra, agrid, ell, ellpow, beta, cf, wage, float(hire_cost),
                                 float(fire_cost), tolV, maxitV)
        return _values_no_costs(tra, agrid, ell, ellpow, beta, cf, wage, tolV, maxitV)

    def distribution(tra, decn, decx):
        return _distribution(tra, decn, decx, ent_first, ent_last, tolMu, maxitMu)

    return grids, values, distribution


def solve(**parameters):
    """The model at a fixed wage (parameters as firmdyn's, with its defaults). W, DecN
    (1-based), DecX and Mu are na x nl, [a - 1, n - 1]."""
    grids, values, distribution = _setup(**parameters)
    agrid, tra, ell, ellpow = grids()
    W, decn, decx, sweeps = values(agrid, tra, ell, ellpow)
    mu, steps = distribution(tra, decn, decx)
    firms, exits, emp = _statistics(mu, decn, decx, ell)
    return {
        "agrid": agrid, "tra": tra, "ellgrid": ell, "W": W, "DecN": decn + 1, "DecX": decx,
        "Mu": mu.T, "value_sweeps": sweeps, "dist_steps": steps, "nfirm": firms,
        "exitrate": exits / firms, "emp": emp, "avgemp": emp / firms,
    }


def phases(**parameters):
    """Print the time of each phase of one solve, warm, the best of several batches."""
    grids, values, distribution = _setup(**parameters)
    agrid, tra, ell, ellpow = grids()
    W, decn, decx, _ = values(agrid, tra, ell, ellpow)
    mu, _ = distribution(tra, decn, decx)
    calls = {"grids": grids, "value iteration": lambda: values(agrid, tra, ell, ellpow),
             "distribution": lambda: distribution(tra, decn, decx),
             "statistics": lambda: _statistics(mu, decn, decx, ell),
             "whole solve": lambda: solve(**parameters)}
    for name, call in calls.items():
        call()
        t0 = time.perf_counter()
        call()
        number = max(1, round(0.1 / max(time.perf_counter() - t0, 1e-7)))
        best = float("inf")
        for _ in range(5):
            t0 = time.perf_counter()
            for _ in range(number):
                call()
            best = min(best, (time.perf_counter() - t0) / number)
        print(f"{name:>16}: {best * 1e3:.3f} ms")


def spaced(lo, hi, count):
    """count values lo + i (hi - lo) / (count - 1), as firmdyn sweep --vary NAME=LO:HI:COUNT."""
    return [lo + i * (hi - lo) / (count - 1) for i in range(count)]


# The benchmark's sweep: cf 10..30 (40 values) x sigma 0.2..0.3 (25), sigma fastest.
SWEEP_VARY = (("cf", 10.0, 30.0, 40), ("sigma", 0.2, 0.3, 25))


def sweep_points():
    (_, *cf), (_, *sigma) = SWEEP_VARY
    return [(c, s) for c in spaced(*cf) for s in spaced(*sigma)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--sweep", action="store_true",
                        help="solve the 1,000 points of the cf x sigma sweep and print the time")
    parser.add_argument("--csv", help="with --sweep: write cf, sigma and the statistics here")
    parser.add_argument("--phases", action="store_true",
                        help="the time of each phase of one solve (best of several, warm)")
    for name, default in (("na", 20), ("nl", 250)):
        parser.add_argument(f"--{name}", type=int, default=default)
    for name, default in (("cf", 18.0), ("sigma", 0.253), ("rho", 0.93), ("wage", 1.0),
                          ("fire_cost", 0.0), ("hire_cost", 0.0)):
        parser.add_argument(f"--{name}", type=float, default=default)
    args = parser.parse_args()
    given = {k: v for k, v in vars(args).items() if k not in ("sweep", "csv", "phases")}
    if args.sweep:
        t0 = time.perf_counter()
        rows = []
        for cf, sigma in sweep_points():
            r = solve(**{**given, "cf": cf, "sigma": sigma})
            rows.append((cf, sigma, r["nfirm"], r["exitrate"], r["emp"], r["avgemp"]))
        if args.csv:
            np.savetxt(args.csv, np.array(rows), delimiter=",", fmt="%.17g",
                       header="cf,sigma,firms,exitrate,L,avgemp", comments="")
        seconds = time.perf_counter() - t0
        print(f"peer sweep: {len(rows)} points in {seconds:.4f} s")
        return
    if args.phases:
        phases(**given)
        return
    r = solve(**given)
    print(f"value sweeps {r['value_sweeps']}, distribution steps {r['dist_steps']}")
    print(f"firms {r['nfirm']:.15g}  exit rate {r['exitrate']:.15g}  employment {r['emp']:.15g}")


if __name__ == "__main__":
    main()

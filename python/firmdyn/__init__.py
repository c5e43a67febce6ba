r"""The stationary equilibrium of an industry of heterogeneous firms.

The calls solve the model as the ``firmdyn`` command line does, bit for bit:

- :func:`solve` one model, into a :class:`Solution` (statistics and arrays);
- :func:`sweep` a grid of models, into a DataFrame of their records;
- :func:`refine` the model at finer grids, a table by statistic;
- :func:`compare` a policy against the baseline, a :class:`CompareResult`;
- :func:`transition` the path after a policy starts, a :class:`TransitionResult`;
- :func:`simulate` a panel of firms, a DataFrame;
- :func:`calibrate` free parameters to target statistics, a
  :class:`CalibrationResult` (with standard errors, the estimation's inference);
- :func:`parameters` the parameter table.

Each takes its required arguments first and every option by keyword; the
model's parameters are keywords too (``firmdyn.solve(mode="fixed",
sigma=0.3)``), named as in the parameter table. Bad input raises ValueError
(TypeError for a wrong type) naming the keyword; a loop that did not
converge warns with :class:`ConvergenceWarning`, a model whose numbers need a
word with :class:`ModelWarning`.
"""

import importlib.util as _util
import sys as _sys

# The calls need numpy and pandas: without them, one line saying which and
# where they come from, rather than a failure in the first call.
_missing = [(name, debian) for name, debian in (("numpy", "python3-numpy"),
                                                ("pandas", "python3-pandas"))
            if _util.find_spec(name) is None]
if _missing:
    _names = " and ".join(n for n, _ in _missing)
    _debian = " ".join(d for _, d in _missing)
    raise ImportError(f"firmdyn needs {_names}, which {_sys.executable} cannot import "
                      f"(Debian: apt-get install {_debian}, and use /usr/bin/python3)")

from . import _firmdyn  # noqa: E402
from ._results import (  # noqa: E402
    CalibrationResult,
    CompareResult,
    Result,
    Solution,
    TransitionResult,
)

ConvergenceWarning = _firmdyn.ConvergenceWarning
ModelWarning = _firmdyn.ModelWarning
if hasattr(_firmdyn, "__version__"):  # the project's version, given to the extension by CMake
    __version__ = _firmdyn.__version__

__all__ = [
    "solve", "sweep", "refine", "compare", "transition", "simulate", "calibrate", "parameters",
    "Solution", "Result", "CompareResult", "TransitionResult", "CalibrationResult",
    "ConvergenceWarning", "ModelWarning",
]


def _signed(call):
    """Gives `call` its keyword options' defaults, from the library's table.

    The table lists each call's keyword-only options in the order of its
    signature; a call whose options differ from it is a fault of this file.
    """
    defaults = _firmdyn.defaults[call.__name__]
    code = call.__code__
    names = code.co_varnames[code.co_argcount:code.co_argcount + code.co_kwonlyargcount]
    if list(names) != list(defaults):
        raise AssertionError(f"{call.__name__}: options {names} against the table's "
                             f"{list(defaults)}")
    call.__kwdefaults__ = dict(defaults)
    return call


_signed(Solution.ages)


@_signed
def solve(*, mode, jobs, **parameters):
    r"""Solves one model.

    Value function iteration finds the firm's policy: every Bellman step sets,
    for each state (a, n),

    .. math::

        W(a, n) = \max_k \; e^{a} \ell_k^{\alpha} - c_f - w \ell_k
                  + \beta \max\big(EV(a, k), 0\big),
        \qquad EV(a, k) = \sum_{a'} \mathrm{tra}(a, a') \, W_{old}(a', k),

    a firm exits when EV at its choice is negative, and the stationary
    distribution of firms follows. In wage mode the wage is found where the
    entrants' mean value meets free entry, :math:`\bar W(\cdot, 1) = -c_e`.

    Parameters
    ----------
    mode : {'wage', 'fixed'}, optional
        ``'wage'`` finds the free-entry wage, ``'fixed'`` solves at the
        parameter ``wage``.
    jobs : int, optional
        Workers for the steps of a large grid; None is every core the
        process may use. The numbers are those of one worker, and a small
        grid is solved on one.
    **parameters
        The model's parameters by name (see :func:`parameters`): a float for
        a single-precision parameter is rounded to the nearest single, an int
        (numpy's too) is an integer, a str is read like ``--set``.

    Returns
    -------
    Solution
        Statistics, loop counts and read-only arrays.

    Raises
    ------
    ValueError
        A parameter out of its range, an unknown name, a model too large.
    TypeError
        A value of the wrong type (a bool, a list, a float for an integer).
    MemoryError
        The model does not fit in memory (raised before it is allocated).

    Warns
    -----
    ConvergenceWarning
        A loop did not converge.
    ModelWarning
        Not viable, a binding ceiling, a distribution stopped loose.

    Examples
    --------
    >>> s = firmdyn.solve(mode="fixed", sigma=0.3)  # doctest: +SKIP
    >>> s.stats["exitrate"], s.W.shape  # doctest: +SKIP
    (0.1896617299637449, (20, 250))
    """
    return Solution._of(_firmdyn.solve(mode, jobs, parameters))


@_signed
def sweep(vary, *, mode, zip, jobs, progress, **parameters):
    """Solves a grid of models: the Cartesian product of ``vary``.

    Parameters
    ----------
    vary : dict of str to list or tuple
        Each parameter's values: a list is values, a tuple ``(FROM, TO,
        COUNT)`` evenly spaced values; the last key varies fastest.
    mode : {'wage', 'fixed'}, optional
        The closure, as for :func:`solve`.
    zip : dict of str to dict, optional
        Parameters that move with a varied one, value for value:
        ``zip={"cf": {"ce_entry": [...]}}``.
    jobs : int, optional
        Workers; None is every core the process may use.
    progress : None, True or callable, optional
        True draws a tqdm bar of the points solved; a callable is called as
        ``progress(done, total)``.
    **parameters
        The model's other parameters, as for :func:`solve`.

    Returns
    -------
    pandas.DataFrame
        A row per point, in point order, the columns of ``firmdyn sweep``'s
        CSV, typed by the record: reals float64, integers (``point``, the
        integer parameters, the counts, ``viable``) int64, words object.

    Raises
    ------
    ValueError, TypeError
        Bad input, naming the keyword.
    MemoryError
        No worker's model fits in memory.

    Warns
    -----
    ConvergenceWarning, ModelWarning
        One per kind of warning, naming how many points and the first few.

    Examples
    --------
    >>> firmdyn.sweep({"cf": [15, 18, 21], "sigma": (0.2, 0.3, 5)}, mode="fixed")  # doctest: +SKIP
    """
    return _firmdyn.sweep(vary, mode, zip, jobs, progress, parameters)


@_signed
def refine(*, mode, levels, nl_levels, jobs, progress, **parameters):
    """Solves the model at each grid of ``levels`` and tabulates the change.

    Parameters
    ----------
    mode : {'wage', 'fixed'}, optional
        The closure, as for :func:`solve`.
    levels : sequence of int, optional
        Values of ``na``, increasing.
    nl_levels : sequence of int, optional
        Values of ``nl`` moving with ``levels``, one each.
    jobs : int, optional
        Workers; None is every core the process may use.
    progress : None, True or callable, optional
        True draws a tqdm bar of the levels solved; a callable is called as
        ``progress(done, total)``.
    **parameters
        The model's other parameters, as for :func:`solve`.

    Returns
    -------
    pandas.DataFrame
        Indexed by statistic: its value at each level (columns ``na=20``
        ...), ``change`` between the last two levels and ``relative``, that
        change over the last value.

    Raises
    ------
    ValueError, TypeError
        Bad input, naming the keyword.

    Examples
    --------
    >>> firmdyn.refine(mode="fixed", levels=[10, 15, 21])  # doctest: +SKIP
    """
    return _firmdyn.refine(mode, levels, nl_levels, jobs, progress, parameters)


@_signed
def compare(policy, *, mode, levels, nl_levels, jobs, progress, **parameters):
    r"""Solves the model without and with a policy's parameters.

    In wage mode the welfare change is the consumption equivalent of the
    household's utility :math:`U = \log C_h - \chi L_h` (:math:`\chi` the
    ``disutility``; :math:`C_h` the record's ``consumption_household``:
    production less the incumbents' fixed costs, the entrants' entry cost and
    the adjustment costs when they are resources; :math:`L_h` its
    ``labor_household``):

    .. math:: \lambda = \exp(U_1 - U_0) - 1.

    Parameters
    ----------
    policy : dict of str to number or str
        The parameters that change, e.g. ``{"fire_cost": 0.1}``.
    mode : {'wage', 'fixed'}, optional
        The closure, as for :func:`solve`.
    levels : sequence of int, optional
        Values of ``na`` (as :func:`refine`): the percent change at each.
    nl_levels : sequence of int, optional
        Values of ``nl`` moving with ``levels``.
    jobs : int, optional
        Workers for ``levels``; None is every core the process may use.
    progress : None, True or callable, optional
        True draws a tqdm bar of the models solved; a callable is called as
        ``progress(done, total)``.
    **parameters
        The baseline's parameters, as for :func:`solve`.

    Returns
    -------
    CompareResult
        ``.table`` by statistic (``baseline``, ``policy``, ``change``,
        ``percent``, NaN where the baseline is 0; with ``levels`` the percent
        at each level and ``moved``), ``.welfare``, ``.production`` (the
        change of production, 100 times the change of its log, as the sum
        ``allocation + selection + firms + labour``; without ``levels``),
        ``.baseline`` and ``.policy`` (the parameters solved: the
        distribution converged tightly, ``dist_rule='total'`` and ``tolMu``
        at most 1e-13 unless given), ``.note``.

    Raises
    ------
    ValueError, TypeError
        Bad input, naming the keyword.

    Examples
    --------
    >>> r = firmdyn.compare({"fire_cost": 0.1}, wage_method="bracket")  # doctest: +SKIP
    >>> r.welfare, r.table.loc["JC"]  # doctest: +SKIP
    """
    table, fields = _firmdyn.compare(policy, mode, levels, nl_levels, jobs, progress, parameters)
    return CompareResult(table=table, **fields)


@_signed
def transition(policy, *, mode, periods, tol, max_iter, jobs, **parameters):
    r"""The path after a policy starts, unexpected and permanent, at t = 0.

    Welfare is the consumption equivalent of the path, with :math:`u_t = \log
    C_t` (:math:`C_t` the household's consumption: production less the
    incumbents' fixed costs, the entrants' entry cost and the adjustment
    costs when they are resources) and the baseline B's :math:`\beta`:

    .. math::

        W = \sum_{t<T} \beta^t u_t + \beta^T \frac{u_{P'}}{1-\beta}, \qquad
        \lambda_{path} = \exp\big((1-\beta) W - \log C_B\big) - 1.

    Parameters
    ----------
    policy : dict of str to number or str
        The parameters that change, e.g. ``{"hire_cost": 0.5}``; not those of
        the state space (grids, transition matrix, entrant band).
    mode : {'wage', 'fixed'}, optional
        The closure, as for :func:`solve`.
    periods : int, optional
        The horizon H; from H on the economy is the policy's stationary one.
    tol : float, optional
        The path has reached the policy's stationary distribution when
        :math:`\sum |\mu_T - M' \mu_P| \le tol \cdot \sum M' \mu_P`.
    max_iter : int, optional
        Iterations of the wage path.
    jobs : int, optional
        Workers for the two stationary solves and the path's steps; None is
        every core the process may use. The path is that of one worker.
    **parameters
        The baseline's parameters, as for :func:`solve`.

    Returns
    -------
    TransitionResult
        ``.path`` (a DataFrame by period t, t = -1 the baseline), the welfare
        ``.lambda_path``, ``.lambda_steady``, ``.lambda_compare`` (floats,
        None in fixed mode), the path's convergence and both stationary
        records.

    Raises
    ------
    ValueError, TypeError
        Bad input, naming the keyword.
    MemoryError
        The path does not fit in memory (raised before any solve).

    Warns
    -----
    ConvergenceWarning
        The wage path did not converge, or did not reach the policy's
        stationary state within the horizon.
    ModelWarning
        A welfare number that is not defined (an economy not viable,
        consumption not positive, free entry broken): it is NaN, and the
        warning names the cause.

    Examples
    --------
    >>> r = firmdyn.transition({"hire_cost": 0.5}, wage_method="bracket")  # doctest: +SKIP
    >>> r.lambda_path, r.path["wage"].head()  # doctest: +SKIP
    """
    path, fields = _firmdyn.transition(policy, mode, periods, tol, max_iter, jobs, parameters)
    return TransitionResult(path=path, **fields)


@_signed
def simulate(firms, periods, *, mode, burn_in, seed, jobs, **parameters):
    """Solves the model and simulates a panel of firms in its stationary economy.

    Every slot starts as an entrant ``burn_in`` periods before period 0; a
    firm that exits is replaced by an entrant in the next period. The same
    seed gives the same panel, bit for bit, on any number of workers.

    Parameters
    ----------
    firms : int
        Firm slots (N).
    periods : int
        Periods written, 0 to T - 1 (N x T at most 2^40 rows).
    mode : {'wage', 'fixed'}, optional
        The closure, as for :func:`solve`.
    burn_in : int, optional
        Periods before period 0.
    seed : int or str, optional
        0 to 2^64 - 1.
    jobs : int, optional
        Workers; None is every core the process may use.
    **parameters
        The model's parameters, as for :func:`solve`.

    Returns
    -------
    pandas.DataFrame
        Rows period-major, the columns of ``firmdyn simulate``: ``firm``,
        ``t``, ``age``, ``a``, ``productivity``, ``employment_in``,
        ``employment``, ``production``, ``exit``.

    Raises
    ------
    ValueError, TypeError
        Bad input, naming the keyword.
    MemoryError
        The panel does not fit in memory.

    Examples
    --------
    >>> panel = firmdyn.simulate(1000, 50, mode="fixed", seed=1)  # doctest: +SKIP
    """
    return _firmdyn.simulate(firms, periods, mode, burn_in, seed, jobs, parameters)


@_signed
def calibrate(free, *, targets, mode, jobs, seed, max_evals, se, cov, weighting, inference, step,
              tol_dev, progress, **parameters):
    r"""Chooses the free parameters within their bounds to meet the targets.

    The loss weighs each target's relative deviation,

    .. math:: L = \sum_i w_i \left(\frac{m_i - d_i}{d_i}\right)^2

    (:math:`(m_i - d_i)^2` for a target of 0); with standard errors,
    ``weighting`` chooses the weights of the moments' deviations instead,
    :math:`L = g' W g`.

    Parameters
    ----------
    free : dict of str to tuple
        Each free parameter's bounds, ``{"cf": (10, 30)}``, and optionally
        the search's start, ``(10, 30, 17.09)`` (else the model's value).
    targets : dict of str to number or tuple, optional
        Statistic to value, or to ``(value, weight)``; None is the report's
        eight targets.
    mode : {'wage', 'fixed'}, optional
        The closure, as for :func:`solve`.
    jobs : int, optional
        Workers; None is every core the process may use.
    seed : int or str, optional
        The seed of the search's design, 0 to 2^64 - 1.
    max_evals : int, optional
        The budget of model evaluations.
    se : dict of str to float, optional
        The standard error of each target's data moment.
    cov : pandas.DataFrame, optional
        The moments' covariance, its index and columns naming the statistics.
    weighting : {'identity', 'diagonal', 'optimal'}, optional
        How the loss weighs the deviations: the relative deviations, or with
        standard errors the inverse variances or the inverse covariance.
    inference : bool, optional
        The inference's tables without standard errors too.
    step : float, optional
        The Jacobian's step, a share of each parameter's bounds.
    tol_dev : float, optional
        The search ends once every relative deviation is within this.
    progress : None, True or callable, optional
        True draws a tqdm bar of the evaluations (out of ``max_evals``); a
        callable is called as ``progress(done, max_evals)``.
    **parameters
        The model's other parameters, as for :func:`solve`.

    Returns
    -------
    CalibrationResult
        ``.parameters`` (the free parameters' table), ``.targets``, ``.best``
        (every parameter of the best model), the loss (and why it is
        infinite) and how the search ended; with standard errors the
        inference's tables, and why any of them is missing.

    Raises
    ------
    ValueError, TypeError
        Bad input, naming the keyword.
    MemoryError
        No worker's model fits in memory.

    Examples
    --------
    >>> r = firmdyn.calibrate({"cf": (10, 30)}, targets={"avgemp": 61.7})  # doctest: +SKIP
    >>> r.parameters.loc["cf", "value"], r.targets.loc["avgemp", "model"]  # doctest: +SKIP
    """
    fields = _firmdyn.calibrate(free, targets, mode, jobs, seed, max_evals, se, cov, weighting,
                                inference, step, tol_dev, progress, parameters)
    return CalibrationResult(vars(fields))


def parameters():
    """Every parameter of the model.

    Returns
    -------
    list of dict
        One per parameter: ``name``, ``default`` (as held), ``class``
        (single, double, integer or word), ``range`` and ``meaning``.

    Examples
    --------
    >>> {p["name"]: p["default"] for p in firmdyn.parameters()}["beta"]
    0.800000011920929
    """
    return _firmdyn.parameters()

"""What the calls of firmdyn return: a solved model and the results of the studies.

A study's result is a dict whose keys are also attributes, as SciPy's
OptimizeResult is: its tables are pandas frames, its numbers floats, and its
repr a summary of every field. The fields are those the compiled calls give,
whatever they are, so a field the library adds shows up without a change here.
"""

import pandas as _pd

from . import _firmdyn

__all__ = ["Solution", "Result", "CompareResult", "TransitionResult", "CalibrationResult"]


class Result(dict):
    """A study's result: a dict whose keys are attributes too.

    ``repr`` (what a notebook shows) is a summary, a line per field: numbers
    and words as they are, a small table in full, a larger one by its shape.
    ``dir()`` lists the fields.
    """

    _title = "result"

    def __getattr__(self, name):
        try:
            return self[name]
        except KeyError:
            raise AttributeError(f"{type(self).__name__} has no field {name!r}") from None

    def __dir__(self):
        return sorted(set(super().__dir__()) | set(self))

    def __repr__(self):
        if not self:
            return f"{type(self).__name__}()"
        width = max(len(k) for k in self)
        lines = [f"{type(self).__name__}: {self._title}"]
        for key, value in self.items():
            text = _shown(value).split("\n")
            if len(text) == 1:
                lines.append(f"{key.rjust(width)}: {text[0]}")
            else:
                lines.append(f"{key.rjust(width)}:")
                lines.extend(" " * (width + 2) + line for line in text)
        return "\n".join(lines)

    __str__ = __repr__

    def _repr_pretty_(self, printer, cycle):  # IPython shows the summary, not a dict
        printer.text(repr(self))


_SHOWN_ROWS = 12  # a table of at most this many rows is shown in full


def _shown(value):
    """A field's value as the summary shows it."""
    if isinstance(value, (_pd.DataFrame, _pd.Series)):
        if len(value) <= _SHOWN_ROWS and getattr(value, "shape", (0, 0))[-1:] != (0,):
            return value.to_string()
        shape = " x ".join(str(n) for n in value.shape)
        return f"<{type(value).__name__} {shape}>"
    if isinstance(value, dict):
        return f"<dict of {len(value)}>"
    if isinstance(value, (list, tuple)) and len(value) > _SHOWN_ROWS:
        return f"<{type(value).__name__} of {len(value)}>"
    return repr(value)


class CompareResult(Result):
    """What :func:`firmdyn.compare` returns.

    Attributes
    ----------
    table : pandas.DataFrame
        Indexed by statistic: ``baseline``, ``policy``, ``change`` and
        ``percent``; with ``levels``, the percent change at each level and
        ``moved``.
    welfare : float, pandas.Series or None
        The welfare change as a consumption equivalent (wage mode; a Series
        by level with ``levels``); None in fixed mode.
    production : dict
        Without ``levels``: the change of production (100 times the change
        of its log) and its parts, ``production = allocation + selection +
        firms + labour``.
    welfare_moved : bool
        With ``levels``: the welfare change moved by more than 10 % of itself
        between the last two levels.
    baseline : dict or pandas.DataFrame
        The baseline's parameters, as held (a frame by level with ``levels``).
    policy : dict or pandas.DataFrame
        The policy's parameters, as held.
    note : str or None
        Fixed mode's note on what the table holds.
    """

    _title = "the policy against the baseline"


class TransitionResult(Result):
    """What :func:`firmdyn.transition` returns.

    Attributes
    ----------
    path : pandas.DataFrame
        The path indexed by period ``t`` (``t = -1`` is the baseline's
        stationary period), the columns of ``firmdyn transition --csv``.
    lambda_path : float or None
        The welfare of the path as a consumption equivalent (wage mode;
        None in fixed mode; NaN where it is not defined).
    lambda_steady : float or None
        The steady states' comparison under the same closure.
    lambda_compare : float or None
        :func:`firmdyn.compare`'s consumption equivalent, for reference.
    iterations : int
        Path iterations run.
    residual : float
        The wage path's last residual.
    labor_gap : float
        The wage path's labour gap.
    uncleared : list of int
        The periods of the last path iteration where no wage clears the
        labour market (empty on an equilibrium path).
    converged : bool
        The wage path converged within ``max_iter``.
    reached : bool
        The path met the policy's stationary distribution within ``tol``.
    labor_force : float
        The labour force the path keeps.
    baseline : dict
        The baseline's stationary record, keyed by the sweep record's columns.
    policy : dict
        The policy's stationary record.
    """

    _title = "the path from the baseline to the policy"


class CalibrationResult(Result):
    """What :func:`firmdyn.calibrate` returns.

    With standard errors or ``inference=True`` it holds the inference's
    fields too: ``jacobian`` and ``jacobian_half`` (targets x parameters, at
    the step and at half of it), ``smooth_moments`` and ``sensitivity``
    (frames), ``se``, ``lower95``, ``upper95``, ``identified`` and ``smooth``
    (Series by parameter), ``singular_values``, ``condition``, ``j_stat``,
    ``j_dof``, ``j_pvalue``, ``se_reason`` and ``j_reason`` (why the standard
    errors or J are missing, else None), ``unsolved`` and ``notes``, and
    whatever else the library's inference gives.

    Attributes
    ----------
    parameters : pandas.DataFrame
        Indexed by free parameter: ``value`` (the best), ``lower``, ``upper``
        and ``on_bound`` (``no``, ``lower`` or ``upper``).
    targets : pandas.DataFrame
        Indexed by statistic: ``model``, ``target``, ``deviation`` and
        ``weight``.
    best : dict
        Every parameter of the best model, as held:
        ``firmdyn.solve(mode=r.mode, **r.best)`` solves it again.
    mode : str
        The mode calibrated.
    loss : float
        The best model's loss.
    loss_reason : str or None
        Why the loss is infinite, in the command's words; None when finite.
    largest_deviation : float
        Its largest relative deviation from a target.
    solves_converged : bool
        The best model's loops converged.
    search_converged : bool
        The local searches met their own tolerance, or every target was met
        within ``tol_dev``; it says nothing of the loss.
    viable : bool
        The best model's economy is viable.
    evaluations : int
        Models solved.
    seconds : float
        The search's wall time.
    stopped : str
        Why the search stopped.
    """

    _title = "the calibrated parameters and their targets"


def _read_only_field(name, doc):
    def get(self):
        return getattr(self._held(), name)

    get.__name__ = name
    return property(get, doc=doc)


class Solution:
    """A solved model, as :func:`firmdyn.solve` returns it.

    Arrays over the states are numpy arrays indexed ``[a - 1, n - 1]``
    (productivity point a, employment carried in n), read-only views of the
    solution's own arrays: no copy is made, and the solution lives as long
    as any view of it.

    A Solution comes only from :func:`firmdyn.solve`; it can be neither made
    empty nor pickled (keep ``.parameters`` and solve again, or
    :meth:`write` its files).
    """

    __slots__ = ("_solved",)

    def __new__(cls):
        return _firmdyn.Solution()  # raises: a solution is made by solve() only

    @classmethod
    def _of(cls, solved):
        s = object.__new__(cls)
        s._solved = solved
        return s

    def _held(self):
        try:
            return self._solved
        except AttributeError:
            # Made around the constructor: the compiled type says it holds no model.
            return _firmdyn.Solution.__mro__[1].__new__(_firmdyn.Solution)

    def __reduce_ex__(self, protocol):
        return self._held().__reduce_ex__(protocol)

    def __repr__(self):
        return repr(self._held())

    mode = _read_only_field("mode", "The mode solved: ``'wage'`` or ``'fixed'``.")
    stats = _read_only_field(
        "stats", "The statistics, a dict keyed by the record's names (None: not of this mode).")
    viable = _read_only_field(
        "viable", "True when firms > 0, output > 0 and, in wage mode, MM > 0 and labor > 0.")
    converged = _read_only_field(
        "converged", "True when no loop stopped at its cap, on a NaN or a failure.")
    iterations = _read_only_field(
        "iterations",
        "The loops' counts, a dict of ``wage_iterations``, ``value_sweeps`` (Bellman steps over every solve), "
        "``dist_steps`` and ``dist_stop`` (why the distribution stopped: converged, cap, "
        "no_exit or nan).")
    parameters = _read_only_field("parameters", "Every parameter as held, a dict.")
    agrid = _read_only_field("agrid", "Log productivity points (na).")
    ellgrid = _read_only_field("ellgrid", "Employment levels (nl).")
    tra = _read_only_field("tra", "The probability of a' next period from a, "
                                  "``tra[a - 1, a' - 1]`` (na x na).")
    W = _read_only_field("W", "The value of state (a, n), ``W[a - 1, n - 1]`` (na x nl).")
    DecN = _read_only_field(
        "DecN", "The employment index chosen at (a, n), 1-based, ``DecN[a - 1, n - 1]`` "
                "(na x nl).")
    DecX = _read_only_field(
        "DecX", "1 when the firm at (a, n) exits, ``DecX[a - 1, n - 1]`` (na x nl); under an "
                "exit shock, the likelier choice.")
    exit_prob = _read_only_field(
        "exit_prob", "The chance that the firm at (a, n) exits after the period, "
                     "``exit_prob[a - 1, n - 1]`` (na x nl); DecX as 0.0 and 1.0 without an "
                     "exit shock.")
    Mu = _read_only_field("Mu", "The stationary mass of firms at (a, n), ``Mu[a - 1, n - 1]`` "
                                "(na x nl).")
    NormMuSurv = _read_only_field(
        "NormMuSurv", "The incumbents' distribution, normalised, ``NormMuSurv[a - 1, n - 1]`` "
                      "(na x nl).")
    employment = _read_only_field(
        "employment", "The employment level chosen at (a, n), ``ellgrid[DecN - 1]``, "
                      "``employment[a - 1, n - 1]`` (na x nl).")

    def ages(self, *, max_age):
        """Firms by age, as ``firmdyn solve --ages`` writes them.

        Parameters
        ----------
        max_age : int, optional
            J, the last age with a row of its own (1 to 100000).

        Returns
        -------
        pandas.DataFrame
            Indexed by age 0..J, and J + 1 for every older firm (``open_ended``
            True); columns ``firm_share``, ``emp_share``, ``survival``,
            ``exit_hazard``, ``avgemp``, ``jc``, ``jd``, ``net_growth`` and
            ``open_ended``.

        Raises
        ------
        ValueError
            ``max_age`` outside 1 to 100000.
        TypeError
            ``max_age`` not an int.

        Examples
        --------
        >>> firmdyn.solve(mode="fixed").ages(max_age=10)["survival"]  # doctest: +SKIP
        """
        return self._held().ages(max_age)

    def write(self, folder):
        """Writes this solution into ``folder``, without solving it again.

        The twelve result files and ``model.conf`` as ``firmdyn solve --out``
        writes them, and a log with the report's lines (the solve was quiet,
        so it has no iteration lines).

        Parameters
        ----------
        folder : str or path-like
            Created with its parents.

        Raises
        ------
        OSError
            Its subclass for the cause (such as NotADirectoryError), with the
            real ``errno`` and the program's exit status as ``.status``.
        ValueError
            A folder name that cannot be one (a NUL in it).

        Examples
        --------
        >>> firmdyn.solve(mode="fixed").write("out")  # doctest: +SKIP
        """
        self._held().write(folder)

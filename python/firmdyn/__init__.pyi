# Type stubs of the firmdyn package. The defaults are the library's (shown by
# inspect.signature), so they are written `...` here.
from collections.abc import Callable, Mapping, Sequence
from typing import Any, Literal

import pandas

from ._results import (
    CalibrationResult as CalibrationResult,
    CompareResult as CompareResult,
    Result as Result,
    Solution as Solution,
    TransitionResult as TransitionResult,
)

__version__: str

class ConvergenceWarning(RuntimeWarning): ...
class ModelWarning(RuntimeWarning): ...

Mode = Literal["wage", "fixed"]
Value = float | int | str
Count = int
Progress = None | bool | Callable[[int, int], object]
Levels = Sequence[int]

def solve(*, mode: Mode = ..., jobs: Count | None = ..., **parameters: Value) -> Solution: ...
def sweep(
    vary: Mapping[str, Sequence[Value] | tuple[Value, Value, Count]],
    *,
    mode: Mode = ...,
    zip: Mapping[str, Mapping[str, Sequence[Value]]] | None = ...,
    jobs: Count | None = ...,
    progress: Progress = ...,
    **parameters: Value,
) -> pandas.DataFrame: ...
def refine(
    *,
    mode: Mode = ...,
    levels: Levels = ...,
    nl_levels: Levels | None = ...,
    jobs: Count | None = ...,
    progress: Progress = ...,
    **parameters: Value,
) -> pandas.DataFrame: ...
def compare(
    policy: Mapping[str, Value],
    *,
    mode: Mode = ...,
    levels: Levels | None = ...,
    nl_levels: Levels | None = ...,
    jobs: Count | None = ...,
    progress: Progress = ...,
    **parameters: Value,
) -> CompareResult: ...
def transition(
    policy: Mapping[str, Value],
    *,
    mode: Mode = ...,
    periods: Count = ...,
    tol: float = ...,
    max_iter: Count = ...,
    jobs: Count | None = ...,
    **parameters: Value,
) -> TransitionResult: ...
def simulate(
    firms: Count,
    periods: Count,
    *,
    mode: Mode = ...,
    burn_in: Count = ...,
    seed: Count | str = ...,
    jobs: Count | None = ...,
    **parameters: Value,
) -> pandas.DataFrame: ...
def calibrate(
    free: Mapping[str, tuple[Value, Value] | tuple[Value, Value, Value]],
    *,
    targets: Mapping[str, Value | tuple[Value, Value]] | None = ...,
    mode: Mode = ...,
    jobs: Count | None = ...,
    seed: Count | str = ...,
    max_evals: Count = ...,
    se: Mapping[str, Value] | None = ...,
    cov: pandas.DataFrame | Mapping[str, Mapping[str, float]] | None = ...,
    weighting: Literal["identity", "diagonal", "optimal"] = ...,
    inference: bool = ...,
    step: float | str = ...,
    tol_dev: float | str = ...,
    progress: Progress = ...,
    **parameters: Value,
) -> CalibrationResult: ...
def parameters() -> list[dict[str, Any]]: ...

"""alphak from Python: (alpha, k)-anonymisation of pandas DataFrames.

The same engine as the ``alphak`` tool, with the same results: ``anonymize`` takes a DataFrame,
its hierarchies and the sensitive column and returns a ``Result`` whose labelled table is what
``alphak import`` followed by ``alphak --write-output`` would have written to ``output.csv``.
"""

from ._api import (Builder, CheckResult, InputError, Result, anonymize, check, compare, dates,
                   drivers, hierarchy, intervals, mask, top)

__all__ = ["Builder", "CheckResult", "InputError", "Result", "anonymize", "check", "compare",
           "dates", "drivers", "hierarchy", "intervals", "mask", "top"]

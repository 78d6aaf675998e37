"""The functions of the alphak package: arguments checked here, the work done by _alphak."""

import decimal
import numbers
import os

import numpy as np
import pandas as pd

from . import _alphak

InputError = _alphak.InputError
InputError.__doc__ = (
    "An input fault (a value missing from its hierarchy, an empty cell, a faulty hierarchy, ...), "
    "with the tool's own message. A ValueError.")


def drivers():
    """Returns the names of the drivers, in the tool's order."""
    return list(_alphak.drivers())


# ---------------------------------------------------------------------------------------------
# Arguments


def _alpha_token(alpha):
    """Returns alpha as conf.txt's token: a str or Decimal as written, a float as its shortest
    decimal form (0.3 is 0.3, not the binary double nearest to it)."""
    if isinstance(alpha, bool):
        raise TypeError("alpha: expected a number, a str or a decimal.Decimal, not bool")
    if isinstance(alpha, str):
        token = alpha.strip()
    elif isinstance(alpha, decimal.Decimal):
        token = str(alpha)
    elif isinstance(alpha, numbers.Integral):
        token = str(int(alpha))
    elif isinstance(alpha, numbers.Real):
        token = repr(float(alpha))
    else:
        raise TypeError("alpha: expected a number, a str or a decimal.Decimal, not "
                        + type(alpha).__name__)
    fault = _alphak.alpha_fault(token) if token else "it is empty"
    if fault is not None:
        raise ValueError(f"alpha: {alpha!r}: {fault}")
    return token


def _whole(name, value, low, high, allow_none=False):
    if value is None and allow_none:
        return None
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{name}: expected a whole number, not {type(value).__name__}")
    value = int(value)
    if not low <= value <= high:
        raise ValueError(f"{name}: {value} is not in {low} .. {high}")
    return value


def _column(series):
    """A column as the compiled module codes it: (kind, values, categories)."""
    dtype = series.dtype
    if isinstance(dtype, pd.CategoricalDtype):
        codes = np.ascontiguousarray(series.cat.codes.to_numpy(dtype=np.int64))
        return ("category", codes, _column(pd.Series(series.cat.categories)))
    if dtype.kind in "iu" and isinstance(dtype, np.dtype):
        return ("int", np.ascontiguousarray(series.to_numpy(dtype=np.int64)), None)
    if dtype == object:
        return ("object", np.ascontiguousarray(series.to_numpy()), None)
    if pd.api.types.is_datetime64_any_dtype(dtype):
        # Dates as hierarchy files and the dates builder write them, YYYY-MM-DD, unless a time
        # of day is there.
        known = series.dropna()
        whole_days = bool((known == known.dt.normalize()).all())
        text = series.dt.strftime("%Y-%m-%d") if whole_days else series.astype(str)
        values = text.astype(object).where(series.notna(), None)
        return ("object", np.ascontiguousarray(values.to_numpy()), None)
    values = series.astype(object).where(series.notna(), None)
    return ("object", np.ascontiguousarray(values.to_numpy()), None)


def _series(df, column, what):
    if column not in df.columns:
        names = ", ".join(repr(c) for c in list(df.columns)[:20])
        raise ValueError(f"{what}: no column {column!r} in the DataFrame; its columns are: {names}")
    s = df[column]
    if isinstance(s, pd.DataFrame):
        raise ValueError(f"{what}: the DataFrame has more than one column named {column!r}")
    return s


def _cell_text(v):
    if v is None or (isinstance(v, float) and v != v):
        return ""
    return str(v)


class Builder:
    """A hierarchy built from a column's own values, as `alphak import --hierarchy
    COLUMN=BUILDER` builds it: made by intervals(), mask(), dates() or top(); `recipe` is the
    builder as import's command line writes it."""

    def __init__(self, recipe):
        self.recipe = recipe

    def __repr__(self):
        return f"<alphak builder {self.recipe}>"

    def __eq__(self, other):
        return isinstance(other, Builder) and other.recipe == self.recipe

    __hash__ = None


def _numbers(name, values):
    if not values:
        raise ValueError(f"{name}: give at least one width")
    out = []
    for v in values:
        if isinstance(v, bool) or not isinstance(v, (numbers.Real, decimal.Decimal, str)):
            raise TypeError(f"{name}: expected numbers, not {type(v).__name__}")
        out.append(str(v))
    return out


def intervals(*widths, start=None):
    """Numeric brackets of the widths, each a larger multiple of the one before, aligned at
    start (default 0), then "*": intervals(5, 10, 20) puts 23 in 20-24, then 20-29, 20-39."""
    recipe = "intervals:" + ",".join(_numbers("intervals", widths))
    if start is not None:
        recipe += "@" + _numbers("intervals: start", [start])[0]
    return Builder(recipe)


def mask(*counts):
    """The rightmost N1, then N2, ... characters replaced by "*", then "*", for codes of one
    length: mask(1, 2) makes 13053 -> 1305* -> 130** -> *."""
    for c in counts:
        _whole("mask", c, 1, 2**31 - 1)
    if not counts:
        raise ValueError("mask: give at least one count")
    return Builder("mask:" + ",".join(str(int(c)) for c in counts))


def dates(*levels):
    """Any of "month", "year", "decade", in that order, over dates YYYY-MM-DD, then "*"."""
    if not levels or not all(isinstance(v, str) for v in levels):
        raise ValueError('dates: give the levels as strings: "month", "year", "decade"')
    return Builder("dates:" + ",".join(levels))


def top():
    """One step to "*", for a column with no natural grouping."""
    return Builder("top")


def hierarchy(df, column, builder, missing=()):
    """Returns the hierarchy that the builder makes over the column's values, as a DataFrame with
    one row per raw value and one column per level (the rows `alphak hierarchy` writes), to look
    at, edit, or give to anonymize() in the builder's place."""
    if not isinstance(df, pd.DataFrame):
        raise TypeError(f"df: expected a pandas DataFrame, not {type(df).__name__}")
    if not isinstance(builder, Builder):
        raise TypeError(f"builder: expected alphak.intervals, mask, dates or top, not "
                        f"{type(builder).__name__}")
    rows = _alphak.Hierarchy.build_rows("data", str(column), builder.recipe,
                                        _column(_series(df, column, "column")), _missing(missing))
    return pd.DataFrame(rows)


def _hierarchy(column, given, delimiter, empty_allowed):
    """Returns the hierarchy of one column (coded, or a builder's recipe to build over the column)
    and the name its messages use."""
    if isinstance(given, Builder):
        _alphak.Hierarchy.check_builder(str(column), given.recipe)
        return given.recipe, given.recipe
    if isinstance(given, pd.DataFrame):
        name = f"hierarchies[{column!r}]"
        rows = [[_cell_text(v) for v in row] for row in given.itertuples(index=False, name=None)]
        return _alphak.Hierarchy.from_rows(str(column), name, rows, empty_allowed), name
    if isinstance(given, (str, os.PathLike)):
        path = os.fspath(given)
        return _alphak.Hierarchy.from_file(str(column), path, delimiter, empty_allowed), path
    raise TypeError(f"hierarchies[{column!r}]: expected a DataFrame, the path of a CSV file or a "
                    f"builder (alphak.intervals, mask, dates, top), not {type(given).__name__}")


def _missing(missing):
    if missing is None:
        return []
    if isinstance(missing, str):
        missing = [missing]
    if not isinstance(missing, (list, tuple, set, frozenset)) or not all(
            isinstance(m, str) for m in missing):
        raise TypeError('missing: expected the texts that mark a missing cell, e.g. ["?", ""]')
    return sorted(set(missing))


def _prepare(df, hierarchies, sensitive, k, alpha, delimiter, missing=(), data_name="data"):
    """Checks the arguments that describe a table and codes it: returns (input, columns,
    sensitive column)."""
    if not isinstance(df, pd.DataFrame):
        raise TypeError(f"df: expected a pandas DataFrame, not {type(df).__name__}")
    if not isinstance(hierarchies, dict) or not hierarchies:
        raise TypeError("hierarchies: expected a dict from column to hierarchy, with at least one "
                        "quasi-identifier")
    if (not isinstance(sensitive, (tuple, list)) or len(sensitive) != 2):
        raise TypeError("sensitive: expected (column, value) or (column, [values])")
    sensitive_column, marked = sensitive
    if isinstance(marked, (list, tuple, set, frozenset)):
        marked = [str(v) for v in marked]
        if not marked:
            raise ValueError("sensitive: give at least one value that marks a sensitive record")
    else:
        marked = [str(marked)]
    k = _whole("k", k, 1, 2**31 - 1)
    token = _alpha_token(alpha)
    if not isinstance(delimiter, str) or len(delimiter) != 1:
        raise ValueError(f"delimiter: {delimiter!r}: give one character")

    columns = list(hierarchies)
    if sensitive_column in hierarchies:
        raise ValueError(f"sensitive: column {sensitive_column!r} cannot be both a "
                         "quasi-identifier and the sensitive column")
    qi = [_column(_series(df, c, "hierarchies")) for c in columns]
    sens = _column(_series(df, sensitive_column, "sensitive"))
    if k > len(df):
        raise ValueError(f"k: {k} is more than the {len(df)} records of the DataFrame: no group "
                         "of k records can be formed")
    missing = _missing(missing)
    coded, names = [], []
    for c in columns:
        h, name = _hierarchy(c, hierarchies[c], delimiter, "" in missing)
        coded.append(h)
        names.append(name)
    inp = _alphak.prepare(data_name, [str(c) for c in columns], coded, names, qi,
                          str(sensitive_column), sens, marked, k, token, missing)
    return inp, columns, sensitive_column


# ---------------------------------------------------------------------------------------------
# Results


class Result:
    """One anonymisation: figures, the published check and the tables.

    distortion, sensitive_distortion: the driver's, as the tool's report gives them.
    groups: published groups (tuples with identical cells count as one).
    stats: the figures of --stats. passed, breaches: the published check under the chosen bound.
    repair: before/after figures and merges, or None without repair. log: the report's lines
    (as `alphak --quiet` prints them; with verbose, every line the tool prints). debug_log: what
    the tool writes to debug.txt.
    table: the labelled table (as output.csv). cells: the V:L codes (as output.txt).
    """

    def __init__(self, run, inp, index, columns, sensitive_column, sensitive_values, algorithm):
        self._run = run
        self._input = inp
        self._index = index
        self._columns = list(columns)
        self._sensitive_column = sensitive_column
        self._sensitive_values = sensitive_values
        self.algorithm = algorithm
        self.distortion = run.distortion
        self.sensitive_distortion = run.sen_distortion
        self.stats = run.stats
        self.groups = self.stats["groups"]
        self.check = run.check
        self.passed = self.check["breaching_groups"] == 0
        self.repair = run.repair if run.repaired else None
        self.log = run.log
        # What the tool says on standard error about a result it publishes: a label standing at
        # two levels of one chain, groups above alpha within the ceiling bound.
        self.warnings = [w for w in [inp.repeated_labels.removeprefix("alphak: ").rstrip("\n")]
                         + list(run.notes) if w]
        self.debug_log = run.debug_log
        self.user_seconds = run.user_seconds
        self._table = None
        self._cells = None
        self._breaches = None

    @property
    def breaches(self):
        """The released groups that break (alpha, k), each a dict: cells (column -> "V:L" of its
        first record), labels (column -> label), records, sensitive and first_record (the
        group's lowest record number)."""
        if self._breaches is None:
            self._breaches = [
                {"cells": {c: f"{v}:{lv}" for c, (v, lv) in zip(self._columns, cells)},
                 "labels": {c: self._input.label(a, lv, v)
                            for a, (c, (v, lv)) in enumerate(zip(self._columns, cells))},
                 "records": n, "sensitive": s, "first_record": first}
                for cells, n, s, first in self._run.breaches]
        return self._breaches

    @property
    def table(self):
        """The labelled table: the quasi-identifiers' published labels and the sensitive column
        as in the input, one row per record in input order (the rows of output.csv)."""
        if self._table is None:
            data = dict(zip(self._columns, self._run.label_columns()))
            data[self._sensitive_column] = self._sensitive_values
            self._table = pd.DataFrame(data, index=self._index, copy=False)
        return self._table

    @property
    def cells(self):
        """The published cells as output.txt writes them: "V:L" per quasi-identifier, then the
        sensitive code (1 sensitive, 0 not)."""
        if self._cells is None:
            data = dict(zip(self._columns, self._run.cell_columns()))
            data[self._sensitive_column] = self._run.sensitive_codes()
            self._cells = pd.DataFrame(data, index=self._index, copy=False)
        return self._cells

    def write(self, dir, force=False):
        """Writes a working directory as `alphak import` and `alphak --write-output` would have:
        conf.txt, the record, domain-size and hierarchy files, labels.csv, sensitive.csv,
        sensitive-column.csv, output.txt, output.csv and debug.txt; `alphak check DIR` passes on
        it when the result passed. Refuses a directory that holds any of them unless force.
        Returns the paths written."""
        return self._run.write(os.fspath(dir), bool(force))

    def __repr__(self):
        return (f"<alphak.Result {self.algorithm}: distortion {self.distortion:.4f}, "
                f"{self.groups} groups, {'passed' if self.passed else 'NOT anonymous'}>")


def anonymize(df, hierarchies, sensitive, k, alpha, algorithm="top-down", repair=False,
              strict_alpha=False, seed=None, threads=None, missing=(), verbose=False,
              log_file=None, delimiter=";"):
    """Anonymises the DataFrame so that it satisfies (alpha, k)-anonymity.

    hierarchies: dict from column to hierarchy (a DataFrame with one row per raw value, then its
    generalizations, most general last, the path of such a CSV file, or a builder over the
    column's values: intervals(), mask(), dates(), top()); the dict's order is the attributes'
    order. missing: the cell texts that mark a missing value ("?", ""; None and NaN cells read
    as ""), a value of its own that built hierarchies take straight to "*". sensitive: (column, value) or (column, [values]). alpha: a str or
    decimal.Decimal read exactly as written, a float as its shortest decimal form.
    algorithm: one of drivers(). repair, strict_alpha, seed, threads: as the tool's --repair,
    --strict-alpha, --seed and --threads. verbose: print the report's lines as the tool does,
    progress lines included (without it they are left out, as --quiet does). log_file: write the
    debug log there (no debug.txt is written otherwise). delimiter: of the hierarchy CSV files.

    Returns a Result; a result that is not (alpha, k)-anonymous has passed False and its
    breaches. Raises InputError (a ValueError) on an input fault, TypeError or ValueError naming
    the argument on a bad argument, KeyboardInterrupt when interrupted.
    """
    if algorithm not in drivers():
        raise ValueError(f"algorithm: unknown algorithm {algorithm!r}; the algorithms are: "
                         + ", ".join(drivers()))
    seed = _whole("seed", seed, 0, 2**32 - 1, allow_none=True)
    threads = _whole("threads", threads, 1, 4096, allow_none=True)
    inp, columns, sensitive_column = _prepare(df, hierarchies, sensitive, k, alpha, delimiter,
                                              missing)
    run = _alphak.run(inp, algorithm, bool(repair), bool(strict_alpha),
                      -1 if seed is None else seed, 0 if threads is None else threads,
                      quiet=not verbose)
    if verbose:
        print(run.log, end="", flush=True)
    if log_file is not None:
        with open(os.fspath(log_file), "w", encoding="utf-8") as f:
            f.write(run.debug_log)
    values = df[sensitive_column].to_numpy(copy=True)
    return Result(run, inp, df.index, columns, sensitive_column, values, algorithm)


class CheckResult:
    """The verdict of check(): passed, breaches (the count), first_breaches (the first ten, as
    messages), stats (the published groups' figures) and report (the text `alphak check`
    prints)."""

    def __init__(self, d):
        self.breaches = d["breaches"]
        self.passed = self.breaches == 0
        self.first_breaches = list(d["first_breaches"])
        self.stats = d["stats"]
        self.report = d["report"]

    def __repr__(self):
        return f"<alphak.CheckResult {'passed' if self.passed else 'failed'}: {self.breaches} breaches>"


def check(table, original, hierarchies, sensitive, k, alpha, strict_alpha=False, missing=(),
          delimiter=";"):
    """Verifies a labelled table against the original DataFrame as `alphak check` does: one row
    per record in the same order, each label the record's own value at some level of its
    hierarchy, the sensitive column unchanged, and every group of identical cells holding at
    least k records and at most ceiling(n x alpha) sensitive ones (floor with strict_alpha).
    Breaches name rows from 0 ("line N" in the figures of the V:L text is row N - 1)."""
    if not isinstance(table, pd.DataFrame):
        raise TypeError(f"table: expected a pandas DataFrame, not {type(table).__name__}")
    inp, columns, sensitive_column = _prepare(original, hierarchies, sensitive, k, alpha,
                                              delimiter, missing, data_name="original")
    cells = [_column(_series(table, c, "table")) for c in columns]
    sens = _column(_series(table, sensitive_column, "table"))
    return CheckResult(_alphak.check_labelled(inp, cells, sens, bool(strict_alpha)))


def compare(df, hierarchies, sensitive, k, alpha, repair=False, strict_alpha=False,
            algorithms=None, missing=(), delimiter=";"):
    """Runs every driver (or those named) on the same table and returns one row per driver, as
    `alphak compare --format csv` gives them: distortion, groups, smallest_group, suppressed,
    user_seconds (processor time of the run), check and message."""
    names = drivers() if algorithms is None else list(algorithms)
    for name in names:
        if name not in drivers():
            raise ValueError(f"algorithms: unknown algorithm {name!r}; the algorithms are: "
                             + ", ".join(drivers()))
    inp, columns, sensitive_column = _prepare(df, hierarchies, sensitive, k, alpha, delimiter,
                                              missing)
    rows = []
    for name in names:
        row = {"driver": name, "distortion": None, "groups": None, "smallest_group": None,
               "suppressed": None}
        if repair:
            row = {"driver": name, "driver_distortion": None, "repaired_distortion": None,
                   "groups": None, "smallest_group": None, "suppressed": None}
        try:
            run = _alphak.run(inp, name, bool(repair), bool(strict_alpha), -1, 0)
        except InputError as e:
            row.update({"user_seconds": None, "check": "-", "message": f"exit 1: {e}"})
            rows.append(row)
            continue
        stats, chk = run.stats, run.check
        if repair:
            row["driver_distortion"] = round(run.distortion, 4)
            row["repaired_distortion"] = round(run.repair["distortion_after"], 4)
        else:
            row["distortion"] = round(run.distortion, 4)
        row.update({"groups": stats["groups"], "smallest_group": stats["smallest_group"],
                    "suppressed": stats["suppressed"], "user_seconds": round(run.user_seconds, 2)})
        if chk["breaching_groups"] == 0:
            verified = run.verify(bool(strict_alpha))
            row["check"] = "passed" if verified == 0 else "failed"
            row["message"] = "" if verified == 0 else f"check: {verified} breaches"
        else:
            row["check"] = "-"
            row["message"] = "exit 3: " + _not_anonymous_line(chk, k, _alpha_token(alpha))
        rows.append(row)
    return pd.DataFrame(rows)


def _not_anonymous_line(chk, k, alpha):
    """The tool's line on a result that is not (alpha, k)-anonymous, without its name."""
    s = (f"the result is not (alpha, k)-anonymous: {chk['breaching_groups']} of {chk['groups']} "
         f"published groups ({chk['breaching_records']} of {chk['records']} records) break it:")
    small, over = chk["small_groups"], chk["over_bound_groups"]
    if small:
        s += f" {small} {'has' if small == 1 else 'have'} fewer than k = {k} records"
    if over:
        s += (f"{';' if small else ''} {over} {'holds' if over == 1 else 'hold'} more sensitive "
              f"records than {chk['bound']}(n x alpha) allows")
    if chk["table_impossible"]:
        s += (f"; the table itself holds {chk['sensitive']} sensitive of {chk['records']} records "
              f"({chk['sensitive'] / chk['records']:.4f}), above alpha = {alpha}")
    return s + "."

"""Bad arguments raise TypeError or ValueError naming the argument; input faults raise
InputError with the tool's message; alpha is read exactly; a result that breaks (alpha, k) comes
back with passed False and its breaches; check() verifies labelled tables."""

import decimal

import pandas as pd
import pytest

import alphak
from conftest import QI, SENSITIVE, hierarchy_path


def run(df, hierarchies, **kw):
    args = dict(sensitive=("ill", "yes"), k=2, alpha=0.5)
    args.update(kw)
    return alphak.anonymize(df, hierarchies, **args)


@pytest.mark.parametrize("change,error,message", [
    (dict(df=[1, 2]), TypeError, "df: expected a pandas DataFrame"),
    (dict(hierarchies={}), TypeError, "hierarchies: expected a dict"),
    (dict(hierarchies={"postcode": None}), ValueError, "hierarchies: no column 'postcode'"),
    (dict(hierarchies={"zip": 5}), TypeError, r"hierarchies\['zip'\]: expected a DataFrame, the path of a CSV file or a builder"),
    (dict(sensitive="ill"), TypeError, "sensitive: expected"),
    (dict(sensitive=("illness", "yes")), ValueError, "sensitive: no column 'illness'"),
    (dict(sensitive=("zip", "a1")), ValueError, "cannot be both a quasi-identifier and the sensitive"),
    (dict(alpha=0), ValueError, "alpha: 0: it must lie in"),
    (dict(alpha=1.5), ValueError, "alpha: 1.5: it must lie in"),
    (dict(alpha="abc"), ValueError, "alpha: 'abc'"),
    (dict(alpha=True), TypeError, "alpha: expected a number"),
    (dict(alpha=[0.5]), TypeError, "alpha: expected a number"),
    (dict(k=0), ValueError, r"k: 0 is not in 1 \.\. "),
    (dict(k=9), ValueError, "k: 9 is more than the 8 records"),
    (dict(k=2.0), TypeError, "k: expected a whole number"),
    (dict(algorithm="simulated-annealing"), ValueError,
     "algorithm: unknown algorithm 'simulated-annealing'; the algorithms are: top-down, "),
    (dict(seed=-1), ValueError, "seed: -1 is not in 0"),
    (dict(threads=0), ValueError, "threads: 0 is not in 1"),
])
def test_bad_arguments(tiny, change, error, message):
    df, hierarchies = tiny
    args = dict(df=df, hierarchies=hierarchies)
    args.update(change)
    if change.get("hierarchies") == {"postcode": None}:
        args["hierarchies"] = {"postcode": hierarchies["zip"]}
    with pytest.raises(error, match=message):
        run(args.pop("df"), args.pop("hierarchies"), **args)


@pytest.mark.parametrize("edit,message", [
    # A value missing from its hierarchy: every one listed, each where it first occurs.
    (lambda df, h: df.assign(zip=["a1", "c9", "b1", "b2", "c9", "a2", "d0", "b2"]),
     "data: 2 values do not occur in the first column of their hierarchy:\n"
     "  row 1, column zip: 'c9', not in hierarchies['zip']\n"
     "  row 6, column zip: 'd0', not in hierarchies['zip']"),
    (lambda df, h: df.assign(sex=["m", None, "m", "f", "f", "m", "f", "m"]),
     'data: row 1, column sex: the cell is empty; every quasi-identifier needs a value (give missing=[""]'),
    (lambda df, h: df.assign(ill=["no"] * 8),
     "data: no record holds 'yes' in column ill, so no record would be sensitive; the column holds: 'no'"),
    (lambda df, h: h.update(zip=pd.DataFrame([["a1", "a"], ["a1", "b"], ["a2", "a"], ["b1", "b"], ["b2", "b"]]))
     or df, "hierarchies['zip']: line 2, column 2: 'a1' (level 0) generalizes to 'b' here but to 'a' on line 1"),
])
def test_input_faults_raise_input_error(tiny, edit, message):
    df, hierarchies = tiny
    df = edit(df, hierarchies)
    with pytest.raises(alphak.InputError) as e:
        run(df, hierarchies)
    assert isinstance(e.value, ValueError)
    assert message in str(e.value)


def test_hierarchy_file_faults_name_the_file(tiny, tmp_path):
    df, hierarchies = tiny
    with pytest.raises(alphak.InputError, match="File .*nowhere.csv does not exist!"):
        run(df, {"zip": str(tmp_path / "nowhere.csv"), "sex": hierarchies["sex"]})
    bad = tmp_path / "zip.csv"
    bad.write_text("a1;a\na2\n")
    with pytest.raises(alphak.InputError, match=r"zip.csv: line 2, column 2: the row ends after 1 column"):
        run(df, {"zip": bad, "sex": hierarchies["sex"]})


@pytest.mark.parametrize("alpha", [0.3, "0.3", decimal.Decimal("0.3"), "3e-1", decimal.Decimal("0.30")])
def test_alpha_is_read_exactly(tiny, alpha):
    """0.3 of 10 records is 3 exactly: as a binary double 0.3 is below 0.3 and as a float above,
    and neither may change the bound. Two groups of 5 with 2 sensitive pass under floor only
    when 5 x alpha is at least 2; a group of 10 may hold 3 under floor and ceiling alike."""
    df = pd.DataFrame({"q": ["x"] * 10, "s": ["y"] * 3 + ["n"] * 7})
    h = {"q": pd.DataFrame([["x"]])}
    r = alphak.anonymize(df, h, ("s", "y"), 10, alpha, strict_alpha=True)
    assert r.passed and r.stats["largest_sensitive"] == (3, 10)
    df4 = pd.DataFrame({"q": ["x"] * 10, "s": ["y"] * 4 + ["n"] * 6})
    assert not alphak.anonymize(df4, h, ("s", "y"), 10, alpha, strict_alpha=True).passed


def test_not_anonymous_returns_its_breaches(tiny):
    """At k 3 the eight records cannot all stand in groups of 3 below the top without breaking
    alpha; the clustering driver's result then breaks (alpha, k), and says where."""
    df = pd.DataFrame({"q": ["a", "a", "a", "a", "b", "b"], "s": ["y", "y", "y", "n", "n", "n"]})
    h = {"q": pd.DataFrame([["a"], ["b"]])}
    r = alphak.anonymize(df, h, ("s", "y"), 2, 0.5, algorithm="random")
    assert not r.passed
    assert r.check["breaching_groups"] == len(r.breaches) == 1
    assert r.breaches == [{"cells": {"q": "0:0"}, "labels": {"q": "a"}, "records": 4,
                           "sensitive": 3, "first_record": 0}]
    repaired = alphak.anonymize(df, h, ("s", "y"), 2, 0.5, algorithm="random", repair=True)
    assert repaired.passed and repaired.repair["merges"] == 1
    assert list(repaired.table["q"]) == ["*"] * 6


def test_several_sensitive_values(tiny):
    df, hierarchies = tiny
    one = run(df, hierarchies, sensitive=("ill", "yes"))
    both = run(df, hierarchies, sensitive=("ill", ["yes", "no"]), alpha=1)
    assert one.check["sensitive"] == 4 and both.check["sensitive"] == 8


def test_check_passes_the_result_and_finds_edits(census, census_hierarchies):
    r = alphak.anonymize(census, census_hierarchies, SENSITIVE, 5, 0.5)
    ok = alphak.check(r.table, census, census_hierarchies, SENSITIVE, 5, 0.5)
    assert ok.passed and ok.breaches == 0 and ok.stats["groups"] == r.groups
    assert "Passed:" in ok.report
    # Under the floor bound the same table breaks alpha where groups sit on the ceiling.
    strict = alphak.check(r.table, census, census_hierarchies, SENSITIVE, 5, 0.5, strict_alpha=True)
    assert not strict.passed and strict.stats["bound"] == "floor"

    edited = r.table.copy()
    edited.iloc[0, 0] = "Female"           # not record 0's value at any level
    edited.iloc[1, 1] = "*"                # record 1's age raised to the top: a group of one
    edited.iloc[2, 8] = ">50K"             # the sensitive value changed
    bad = alphak.check(edited, census, census_hierarchies, SENSITIVE, 5, 0.5)
    assert not bad.passed
    text = "\n".join(bad.first_breaches)
    assert "table: row 0, column sex: 'Female' is not the record's value 'Male'" in text
    assert "table: row 2, column salary-class: '>50K', but the original holds '<=50K'" in text
    assert "1 record, fewer than k = 5" in text
    short = alphak.check(r.table.iloc[:-1], census, census_hierarchies, SENSITIVE, 5, 0.5)
    assert not short.passed and "holds 30161 rows, but the original holds 30162 records" in short.first_breaches[0]


def test_compare_gives_one_row_per_driver(census, census_hierarchies):
    rows = alphak.compare(census, census_hierarchies, SENSITIVE, 5, 0.5,
                          algorithms=["top-down", "full-space", "random"])
    assert list(rows["driver"]) == ["top-down", "full-space", "random"]
    assert list(rows["distortion"][:2]) == [64582.4167, 165891.0]
    assert list(rows["check"]) == ["passed", "passed", "-"]
    assert rows["message"][2].startswith("exit 3: the result is not (alpha, k)-anonymous: 645 of 4751")


def test_builders_and_missing_cells():
    """Built hierarchies over the column's values, with "?" and empty cells as values of their
    own that go straight to "*"."""
    df = pd.DataFrame({"age": ["23", "27", "?", "31", "38", None, "23", "27"],
                       "sex": ["m", "f", "m", "f", "m", "f", "", "m"],
                       "ill": ["y", "n", "n", "y", "n", "y", "n", "n"]})
    h = {"age": alphak.intervals(5, 10), "sex": alphak.top()}
    with pytest.raises(alphak.InputError, match=r"row 5, column age: the cell is empty.*missing="):
        alphak.anonymize(df, h, ("ill", "y"), 2, 0.5)
    r = alphak.anonymize(df, h, ("ill", "y"), 2, 0.5, missing=["?", ""])
    assert r.passed
    assert set(r.table["age"]) <= {"23", "27", "31", "38", "20-24", "25-29", "30-34", "35-39",
                                   "20-29", "30-39", "*", "?", ""}
    # The missing values are their own chain: never inside a bracket.
    for raw, out in zip(df["age"].fillna(""), r.table["age"]):
        assert out in (raw, "*") if raw in ("?", "") else out != "?"


@pytest.mark.parametrize("builder,error,message", [
    (lambda: alphak.intervals(5, 7), alphak.InputError, "age=intervals:5,7"),
    (lambda: alphak.intervals(), ValueError, "intervals: give at least one width"),
    (lambda: alphak.mask("x"), TypeError, "mask: expected a whole number"),
    (lambda: alphak.dates("week"), alphak.InputError, "week"),
])
def test_bad_builders(builder, error, message):
    df = pd.DataFrame({"age": ["23", "27", "31", "38"], "ill": ["y", "n", "n", "n"]})
    with pytest.raises(error, match=message):
        alphak.anonymize(df, {"age": builder()}, ("ill", "y"), 2, 0.5)


def test_built_hierarchy_as_a_dataframe_and_dates():
    """hierarchy() gives the rows a builder makes, which anonymize takes in its place; a column
    of datetimes reads as its YYYY-MM-DD text."""
    days = pd.to_datetime(["2024-03-05", "2024-03-20", "2024-04-01", "2023-11-30"] * 2)
    df = pd.DataFrame({"day": days, "ill": ["y", "n"] * 4})
    rows = alphak.hierarchy(df, "day", alphak.dates("month", "year"))
    assert rows.values.tolist() == [["2023-11-30", "2023-11", "2023", "*"],
                                    ["2024-03-05", "2024-03", "2024", "*"],
                                    ["2024-03-20", "2024-03", "2024", "*"],
                                    ["2024-04-01", "2024-04", "2024", "*"]]
    built = alphak.anonymize(df, {"day": alphak.dates("month", "year")}, ("ill", "y"), 2, 0.5)
    given = alphak.anonymize(df, {"day": rows}, ("ill", "y"), 2, 0.5)
    as_text = df.assign(day=df["day"].dt.strftime("%Y-%m-%d"))
    texted = alphak.anonymize(as_text, {"day": alphak.dates("month", "year")}, ("ill", "y"), 2, 0.5)
    pd.testing.assert_frame_equal(built.table, given.table)
    pd.testing.assert_frame_equal(built.cells, texted.cells)

"""Fixtures of the package's tests: the census table as a DataFrame with its bundled hierarchy
files, the working directory `alphak import` makes of it, and the tool that the results are
compared with (ALPHAK_BINARY, else build/alphak of the repository)."""

import os
import subprocess

import pandas as pd
import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CSV = os.path.join(ROOT, "examples", "adult", "csv")
QI = ["sex", "age", "race", "marital-status", "education", "native-country", "workclass",
      "occupation"]
SENSITIVE = ("salary-class", ">50K")


def hierarchy_path(column):
    return os.path.join(CSV, f"adult_hierarchy_{column}.csv")


@pytest.fixture(scope="session")
def tool():
    exe = os.environ.get("ALPHAK_BINARY") or os.path.join(ROOT, "build", "alphak")
    if not os.access(exe, os.X_OK):
        pytest.fail(f"the tool {exe} is not built; set ALPHAK_BINARY")
    return exe


@pytest.fixture(scope="session")
def census():
    return pd.read_csv(os.path.join(CSV, "adult.csv"), sep=";")


@pytest.fixture(scope="session")
def census_hierarchies():
    return {c: hierarchy_path(c) for c in QI}


@pytest.fixture(scope="session")
def imported(tool, tmp_path_factory):
    """The census imported by the tool (k 5, alpha 0.5)."""
    d = tmp_path_factory.mktemp("imported") / "census"
    args = [tool, "import", "--data", os.path.join(CSV, "adult.csv")]
    for c in QI:
        args += ["--hierarchy", f"{c}={hierarchy_path(c)}"]
    args += ["--sensitive", f"{SENSITIVE[0]}={SENSITIVE[1]}", "--k", "5", "--alpha", "0.5", str(d)]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return d


@pytest.fixture
def tiny():
    """Eight labelled records of two quasi-identifiers, with DataFrame hierarchies: the tiny
    example of the repository, labelled."""
    df = pd.DataFrame({
        "zip": ["a1", "a2", "b1", "b2", "a1", "a2", "b1", "b2"],
        "sex": ["m", "f", "m", "f", "f", "m", "f", "m"],
        "ill": ["yes", "no", "no", "yes", "no", "yes", "yes", "no"],
    })
    hierarchies = {
        "zip": pd.DataFrame([["a1", "a"], ["a2", "a"], ["b1", "b"], ["b2", "b"]]),
        "sex": pd.DataFrame([["m"], ["f"]]),
    }
    return df, hierarchies

"""Every driver through Python gives what the tool gives on the directory `alphak import` makes
of the same table: the distortion lines, the report (as --quiet prints it), the debug log, the
V:L table, the labelled table and the published verdict, with and without repair and the strict
bound."""

import os
import re
import shutil
import subprocess

import pandas as pd
import pytest

import alphak
from conftest import QI, SENSITIVE, hierarchy_path

TIME = re.compile(r"^(User|System) time : .*$", re.M)
DATE = re.compile(r'"date": "[^"]*"')

# The hierarchical driver takes seconds: it runs plain and with both options, the others in all
# four forms.
CASES = [(d, repair, strict)
         for d in alphak.drivers()
         for repair in (False, True)
         for strict in (False, True)
         if d != "hierarchical" or repair == strict]


def masked(text):
    return TIME.sub(r"\1 time : -", text)


def tool_run(tool, imported, work, algorithm, repair, strict):
    shutil.copytree(imported, work)
    args = [tool, "--algorithm", algorithm, "--write-output", "--quiet"]
    args += ["--repair"] if repair else []
    args += ["--strict-alpha"] if strict else []
    p = subprocess.run(args, cwd=work, capture_output=True, text=True)
    assert p.returncode in (0, 3), p.stdout + p.stderr
    return p


def v_l_text(result):
    cells = result.cells
    lines = cells[QI].agg(" ".join, axis=1) + " " + cells[SENSITIVE[0]].astype(str)
    return "".join(line + "\n" for line in lines)


@pytest.mark.parametrize("algorithm,repair,strict", CASES)
def test_driver_gives_the_tools_result(tool, imported, tmp_path, census, census_hierarchies,
                                       algorithm, repair, strict):
    p = tool_run(tool, imported, tmp_path / "run", algorithm, repair, strict)
    r = alphak.anonymize(census, census_hierarchies, SENSITIVE, 5, 0.5, algorithm=algorithm,
                         repair=repair, strict_alpha=strict)

    assert f"Distortion: {r.distortion:.4f}\n" in p.stdout
    if algorithm == "top-down":
        assert f"Sen Distortion: {r.sensitive_distortion:.4f}\n" in p.stdout
    assert masked(r.log) == masked(p.stdout)
    assert masked(r.debug_log) == masked((tmp_path / "run" / "debug.txt").read_text())
    if repair:
        assert f"Distortion after repair: {r.repair['distortion_after']:.4f}\n" in p.stdout
        assert r.repair["distortion_before"] == r.distortion

    assert r.passed == (p.returncode == 0)
    if not r.passed:
        c = r.check
        assert (f"{c['breaching_groups']} of {c['groups']} published groups "
                f"({c['breaching_records']} of {c['records']} records) break it") in p.stderr
        assert len(r.breaches) == c["breaching_groups"]
        for b in r.breaches:
            assert b["records"] < 5 or b["sensitive"] > (b["records"] + 1) // 2 - strict * (b["records"] % 2)
        return
    assert v_l_text(r) == (tmp_path / "run" / "output.txt").read_text()
    expected = pd.read_csv(tmp_path / "run" / "output.csv", dtype=str, keep_default_na=False)
    pd.testing.assert_frame_equal(r.table.astype(str), expected)


def test_written_directory_is_the_tools(tool, imported, tmp_path, census, census_hierarchies):
    """Result.write makes the files `alphak import` and `alphak --write-output` make, byte for
    byte, and `alphak check` passes on them."""
    tool_run(tool, imported, tmp_path / "tool", "top-down", False, False)
    r = alphak.anonymize(census, census_hierarchies, SENSITIVE, 5, 0.5)
    written = r.write(tmp_path / "py")
    names = sorted(os.path.basename(w) for w in written)
    assert names == sorted(os.listdir(tmp_path / "tool"))
    for name in names:
        got = (tmp_path / "py" / name).read_bytes()
        want = (tmp_path / "tool" / name).read_bytes()
        if name == "debug.txt":
            got, want = masked(got.decode()), masked(want.decode())
        if name.endswith(".run.json"):
            got, want = DATE.sub("", got.decode()), DATE.sub("", want.decode())
        assert got == want, name
    p = subprocess.run([tool, "check"], cwd=tmp_path / "py", capture_output=True, text=True)
    assert p.returncode == 0 and "Breaches: 0" in p.stdout, p.stdout + p.stderr
    with pytest.raises(alphak.InputError, match="already holds conf.txt"):
        r.write(tmp_path / "py")
    r.write(tmp_path / "py", force=True)
    # force replaces only what alphak wrote, unchanged since: not an edited table, nor a file
    # of the user's.
    with open(tmp_path / "py" / "output.csv", "a") as f:
        f.write("edited\n")
    with pytest.raises(alphak.InputError, match="output.csv has changed since alphak wrote it"):
        r.write(tmp_path / "py", force=True)
    (tmp_path / "user").mkdir()
    (tmp_path / "user" / "labels.csv").write_text("mine\n")
    with pytest.raises(alphak.InputError, match="labels.csv is a file that alphak did not write"):
        r.write(tmp_path / "user", force=True)
    assert os.listdir(tmp_path / "user") == ["labels.csv"]


@pytest.mark.parametrize("algorithm", ["top-down", "full-space"])
def test_threads_do_not_change_the_result(census, census_hierarchies, algorithm):
    """On the census taken 9 times (271,458 records: large enough for the drivers' threads)."""
    big = pd.concat([census] * 9, ignore_index=True)
    one = alphak.anonymize(big, census_hierarchies, SENSITIVE, 5, 0.5, algorithm=algorithm,
                           threads=1)
    many = alphak.anonymize(big, census_hierarchies, SENSITIVE, 5, 0.5, algorithm=algorithm,
                            threads=6)
    assert one.distortion == many.distortion
    assert (one.cells.to_numpy() == many.cells.to_numpy()).all()


def test_string_columns_and_categories_code_alike(census, census_hierarchies):
    """A table read as text, or with categorical columns, is coded as the one with int ages."""
    plain = alphak.anonymize(census, census_hierarchies, SENSITIVE, 5, 0.5)
    as_text = census.astype(str)
    as_categories = census.astype("category")
    for other in (as_text, as_categories):
        r = alphak.anonymize(other, census_hierarchies, SENSITIVE, 5, 0.5)
        assert r.distortion == plain.distortion
        pd.testing.assert_frame_equal(r.cells, plain.cells)
        pd.testing.assert_frame_equal(r.table.astype(str), plain.table.astype(str))


def test_builders_give_the_tools_import(tool, tmp_path, census):
    """The census with builders for age, sex and race, as import builds them: the same files,
    the same result."""
    csv = os.path.dirname(hierarchy_path("sex"))
    recipes = {"sex": "top", "age": "intervals:5,10,20@1", "race": "top"}
    builders = {"sex": alphak.top(), "age": alphak.intervals(5, 10, 20, start=1),
                "race": alphak.top()}
    hierarchies = {c: builders.get(c) or hierarchy_path(c) for c in QI}
    args = [tool, "import", "--data", os.path.join(csv, "adult.csv")]
    for c in QI:
        args += ["--hierarchy", f"{c}={recipes.get(c) or hierarchy_path(c)}"]
    args += ["--sensitive", f"{SENSITIVE[0]}={SENSITIVE[1]}", "--k", "5", "--alpha", "0.5",
             str(tmp_path / "tool")]
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    subprocess.run([tool, "--write-output", "--quiet"], cwd=tmp_path / "tool", check=True,
                   stdout=subprocess.DEVNULL)
    r = alphak.anonymize(census, hierarchies, SENSITIVE, 5, 0.5)
    assert f"{r.distortion:.4f}" == "64582.4167"
    r.write(tmp_path / "py")
    for name in ["conf.txt", "records.txt", "domain.txt", "hierarchy.txt", "labels.csv",
                 "output.txt", "output.csv"]:
        assert (tmp_path / "py" / name).read_bytes() == (tmp_path / "tool" / name).read_bytes(), name

"""The paired runs of bench/python.sh: python_bench.py TOOL CSV_DIR WORK TIMES RUNS."""

import os
import random
import statistics
import subprocess
import sys
import time

import pandas as pd

import alphak

tool, csv, work, times, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
qi = ["sex", "age", "race", "marital-status", "education", "native-country", "workclass",
      "occupation"]
hierarchies = {c: os.path.join(csv, f"adult_hierarchy_{c}.csv") for c in qi}
sensitive = ("salary-class", ">50K")

# The table: the census records drawn TIMES times over with a fixed seed, as a CSV file that the
# tool imports and pandas reads.
with open(os.path.join(csv, "adult.csv"), encoding="utf-8") as f:
    header, *rows = f.read().splitlines()
rng = random.Random(42)
big = os.path.join(work, "census.csv")
with open(big, "w", encoding="utf-8") as f:
    f.write(header + "\n")
    f.writelines(rows[rng.randrange(len(rows))] + "\n" for _ in range(len(rows) * times))
directory = os.path.join(work, "census")
args = [tool, "import", "--data", big]
for c in qi:
    args += ["--hierarchy", f"{c}={hierarchies[c]}"]
args += ["--sensitive", f"{sensitive[0]}={sensitive[1]}", "--k", "5", "--alpha", "0.5", directory]
subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
df = pd.read_csv(big, sep=";")


def tool_run():
    start = time.perf_counter()
    subprocess.run([tool, "--write-output", "--quiet"], cwd=directory, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def python_run():
    start = time.perf_counter()
    r = alphak.anonymize(df, hierarchies, sensitive, 5, 0.5)
    table = r.table
    elapsed = time.perf_counter() - start
    assert r.passed and len(table) == len(df)
    return elapsed, r


tool_run()
python_run()
pairs = [(tool_run(), python_run()[0]) for _ in range(runs)]
tool_s = statistics.median(t for t, _ in pairs)
python_s = statistics.median(p for _, p in pairs)
_, r = python_run()
with open(os.path.join(directory, "output.csv"), encoding="utf-8") as f:
    same = f.read() == r.table.to_csv(index=False, lineterminator="\n")
print(f"census x {times}: {len(df)} records, top-down, k 5, alpha 0.5, distortion {r.distortion:.4f}")
print(f"  tool, whole process (read, run, write both tables): {tool_s:.3f} s (median of {runs})")
print(f"  Python (DataFrame coded, run, labelled DataFrame):  {python_s:.3f} s (median of {runs})")
print(f"  ratio: {python_s / tool_s:.2f}; labelled table the same as output.csv: {same}")

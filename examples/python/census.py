"""Anonymises the census table from Python, checks the result and writes it.

    python3 examples/python/census.py [OUTPUT_DIR]

reads examples/adult/csv/adult.csv and its hierarchy files (the ages in brackets built from the
column), runs the top-down driver at k 5 and
alpha 0.5, checks the labelled table against the original, and writes the working directory
(default: census-python) on which `alphak check` passes.
"""

import os
import sys

import pandas as pd

import alphak

here = os.path.dirname(os.path.abspath(__file__))
csv = os.path.join(here, "..", "adult", "csv")
out = sys.argv[1] if len(sys.argv) > 1 else "census-python"

df = pd.read_csv(os.path.join(csv, "adult.csv"), sep=";")
columns = ["sex", "age", "race", "marital-status", "education", "native-country", "workclass",
           "occupation"]
hierarchies = {c: os.path.join(csv, f"adult_hierarchy_{c}.csv") for c in columns}
hierarchies["age"] = alphak.intervals(5, 10, 20, start=1)  # a builder, as import has them

result = alphak.anonymize(df, hierarchies, sensitive=("salary-class", ">50K"), k=5, alpha=0.5)
print(result)
print(result.table.head(3).to_string())

verdict = alphak.check(result.table, df, hierarchies, ("salary-class", ">50K"), k=5, alpha=0.5)
print(verdict.report, end="")
if not verdict.passed:
    sys.exit(1)
for path in result.write(out, force=True):
    print("wrote", path)

"""The Python module against the command line on the same tables: the
module's run (read and scan, the result held in memory as arrays), the
result DataFrame's construction, and a DataFrame given as input, each
timed on its own. Prints median wall times of several runs in one go.

    python3 bench/python_module.py BINARY TABLE THRESHOLD [TABLE THRESHOLD ...]

with PYTHONPATH naming the built package (bench/python_module.sh does it all).
"""

import csv
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import pandas as pd

import orvandel

REPEAT = 7


def median_seconds(*runs, repeat=REPEAT):
    """Median time of each run; the runs take turns, so that a busy moment
    of the machine falls on all of them alike."""
    times = [[] for _ in runs]
    for _ in range(repeat):
        for run, taken in zip(runs, times):
            start = time.perf_counter()
            run()
            taken.append(time.perf_counter() - start)
    return [statistics.median(taken) for taken in times]


def read_frame(path):
    frame = pd.read_csv(path, sep="\t", index_col=0, quoting=csv.QUOTE_NONE, keep_default_na=False)
    # A text cell (the OrthoFinder table has "1+F6021") as the command
    # line reads it: the number the text begins with, else 0.
    for name in frame.columns[frame.dtypes == object]:
        number = frame[name].str.extract(r"^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)")[0]
        frame[name] = number.astype(float).fillna(0.0)
    return frame


def same_result(frame, path):
    """The frame against the result file: every label, every score's %.10f text."""
    with open(path, encoding="utf-8", errors="surrogateescape", newline="\n") as result:
        lines = result.read().splitlines()
    if len(lines) != len(frame):
        return False
    return all(line == f"{a}\t{b}\t{w:.10f}"
               for line, a, b, w in zip(lines, frame["gene_a"], frame["gene_b"], frame["wmi"]))


def main(binary, pairs_of_arguments):
    print(f"machine: {os.cpu_count()} CPUs, module {orvandel.__file__}")
    with tempfile.TemporaryDirectory() as work:
        out = os.path.join(work, "pairs.tsv")
        for table, threshold in pairs_of_arguments:
            start = time.perf_counter()
            cells = read_frame(table)
            read_csv = time.perf_counter() - start
            cli, module, from_frame = median_seconds(
                lambda: subprocess.run([binary, table, out, threshold], stdout=subprocess.DEVNULL, check=True),
                lambda: orvandel._score_arrays(table, float(threshold)),
                lambda: orvandel._score_arrays(cells, float(threshold)))
            arrays, labels = orvandel._score_arrays(table, float(threshold))
            frame_build, = median_seconds(lambda: orvandel._result_frame(dict(arrays), labels))
            frame = orvandel._result_frame(dict(arrays), labels)
            agree = same_result(frame, out)
            agree_frame = orvandel.score(cells, float(threshold)).equals(frame)
            print(f"\n== {os.path.basename(table)}, threshold {threshold}: "
                  f"{frame.attrs['vector_count']:,} genes x {frame.attrs['feature_count']:,} features, "
                  f"{len(frame):,} pairs ==")
            print(f"command line (to a file):           {cli:.4f} s")
            print(f"module, path in, arrays out:        {module:.4f} s   {module / cli:.2f} x the command line")
            print(f"  + result DataFrame construction:  {frame_build:.4f} s")
            print(f"module, DataFrame in, arrays out:   {from_frame:.4f} s   {from_frame / cli:.2f} x the command line"
                  f"   (pandas.read_csv took {read_csv:.4f} s)")
            print(f"result equals the command line's file: {agree}; DataFrame input gives the same: {agree_frame}")


if __name__ == "__main__":
    if len(sys.argv) < 4 or len(sys.argv) % 2 != 0:
        sys.exit(__doc__)
    main(sys.argv[1], list(zip(sys.argv[2::2], sys.argv[3::2])))

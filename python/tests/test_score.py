"""score() against the command line: the same pairs, labels and scores,
from every kind of input, for any thread count and option."""

import csv
import math
import pathlib

import numpy as np
import pandas as pd
import pytest

import orvandel
from conftest import EXAMPLE, cli_failure, real_table, run_cli

USAGE = "\nUsage: orvandel [ProfileMatrix][output_file][WMI threshold]"


def cli_result(table, threshold, tmp_path, *options):
    """The command's result lines and the counts of its summary."""
    out = tmp_path / "cli_pairs.tsv"
    status, report = run_cli(*options, table, out, threshold)
    assert status == 0, report
    counts = {}
    for line in report.splitlines():
        name, _, value = line.rpartition(" = ")
        if name.startswith("Number of pairs with WMI <"):
            counts["pairs_below"] = int(value)
        elif name.startswith("Number of pairs with WMI >"):
            counts["pairs_above"] = int(value)
        elif name == "Number of pairs":
            counts["pairs_total"] = int(value)
        elif name == "Number of gene vectors":
            counts["vector_count"] = int(value)
        elif name == "Number of profile features":
            counts["feature_count"] = int(value)
        elif name == "Pairs written":
            counts["pairs_written"] = int(value)
    return out.read_bytes().decode("utf-8", "surrogateescape").splitlines(), counts


DETAILS = ["direction", "both", "only_first", "only_second", "neither"]


def as_lines(frame):
    lines = [f"{a}\t{b}\t{w:.10f}" for a, b, w in zip(frame["gene_a"], frame["gene_b"], frame["wmi"])]
    if "direction" in frame:
        lines = [line + "".join(f"\t{value}" for value in details)
                 for line, details in zip(lines, zip(*(frame[name] for name in DETAILS)))]
    return lines


def assert_same_as_cli(frame, table, threshold, tmp_path, *options):
    lines, counts = cli_result(table, threshold, tmp_path, *options)
    assert as_lines(frame) == lines
    assert {name: frame.attrs[name] for name in counts} == counts


NUMBER_PREFIX = r"^\s*([+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?)"


def read_frame(path):
    # Labels such as NA are genes, and spaces belong to them.
    frame = pd.read_csv(path, sep="\t", index_col=0, quoting=csv.QUOTE_NONE, keep_default_na=False)
    # A column with a text cell (the OrthoFinder table has "1+F6021") as
    # the command line reads it: the number the text begins with, else 0.
    for name in frame.columns[frame.dtypes == object]:
        frame[name] = frame[name].str.extract(NUMBER_PREFIX)[0].astype(float).fillna(0.0)
    return frame


TABLES = [(EXAMPLE, 0.3), ("roary_27_genomes.Rtab", 0.3), ("orthofinder_26_genomes.GeneCount.tsv", 0.9)]


@pytest.mark.parametrize("table, threshold", TABLES, ids=lambda value: str(value).rsplit("/", 1)[-1])
def test_path_dataframe_and_array_give_the_command_lines_result(table, threshold, tmp_path):
    path = table if table == EXAMPLE else real_table(table)
    by_path = orvandel.score(path, threshold)
    assert len(by_path) > 1000 if path != EXAMPLE else len(by_path) == 316
    assert list(by_path.columns) == ["gene_a", "gene_b", "wmi"] and by_path["wmi"].dtype == np.float64
    assert_same_as_cli(by_path, path, threshold, tmp_path)

    frame = read_frame(path)
    pd.testing.assert_frame_equal(orvandel.score(frame, threshold), by_path, check_exact=True)
    cells = frame.to_numpy()
    by_array = orvandel.score(cells, threshold, labels=list(frame.index))
    pd.testing.assert_frame_equal(by_array, by_path, check_exact=True)
    if cells.max() <= 1:
        pd.testing.assert_frame_equal(orvandel.score(cells.astype(bool), threshold, labels=frame.index), by_path,
                                      check_exact=True)


def odd_table(rows, columns, seed):
    rng = np.random.default_rng(seed)
    cells = (rng.random((rows, columns)) < 0.4).astype(np.float64)
    odd = (rng.random((rows, columns)) < 0.05) & (rng.random((rows, 1)) < 0.5)
    cells[odd] = rng.choice([np.nan, 0.5, 2.0, -0.0], size=odd.sum())
    return cells


def write_table(path, cells, labels):
    with open(path, "w") as out:
        out.write("gene\t" + "\t".join(f"f{k}" for k in range(cells.shape[1])) + "\n")
        for label, row in zip(labels, cells):
            out.write(label + "\t" + "\t".join("nan" if math.isnan(v) else repr(float(v)) for v in row) + "\n")


def test_nan_and_half_cells_score_as_the_command_line_scores_them(tmp_path):
    cells = odd_table(120, 70, 3)
    labels = [f"g{k}" for k in range(len(cells))]
    write_table(tmp_path / "odd.tsv", cells, labels)
    for threshold in [0.05, -1.0]:
        frame = orvandel.score(cells, threshold, labels=labels)
        assert_same_as_cli(frame, tmp_path / "odd.tsv", threshold, tmp_path)
        pd.testing.assert_frame_equal(orvandel.score(tmp_path / "odd.tsv", threshold), frame, check_exact=True)


def test_thresholds_at_the_edges(tmp_path):
    cells = odd_table(30, 20, 5)
    all_pairs = 30 * 29 // 2
    assert len(orvandel.score(cells, float("nan"))) == all_pairs
    assert len(orvandel.score(cells, -math.inf)) == all_pairs
    assert len(orvandel.score(cells, math.inf)) == 0
    # A pair whose score equals the threshold passes.
    frame = orvandel.score(cells, 0.0)
    tie = frame["wmi"].iloc[len(frame) // 2]
    at_tie = orvandel.score(cells, tie)
    assert at_tie["wmi"].min() == tie and at_tie.attrs["pairs_above"] == (frame["wmi"] >= tie).sum()


def test_one_thread_and_many_give_equal_frames():
    cells = odd_table(500, 150, 9)
    one = orvandel.score(cells, 0.02, threads=1)
    assert len(one) > 10000
    for threads in [2, 7, 64]:
        pd.testing.assert_frame_equal(orvandel.score(cells, 0.02, threads=threads), one, check_exact=True)


def test_options_are_the_command_lines(tmp_path):
    portable = orvandel.score(EXAMPLE, 0.3, kernel="portable", threads=3)
    assert_same_as_cli(portable, EXAMPLE, 0.3, tmp_path, "--kernel", "portable")
    cases = [
        ({"threads": 0}, "--threads=0"),
        ({"threads": 5000}, "--threads=5000"),
        ({"kernel": "sse9"}, "--kernel=sse9"),
        ({"no_such_option": 1}, "--no-such-option=1"),
        ({"kernel": True}, "--kernel"),
    ]
    for options, flag in cases:
        with pytest.raises(ValueError) as raised:
            orvandel.score(EXAMPLE, 0.3, **options)
        status, report = run_cli(EXAMPLE, tmp_path / "x.tsv", 0.3, flag)
        assert status == 1 and str(raised.value) == report.strip("\n").removesuffix(USAGE), options
    with pytest.raises(ValueError, match="for the command line"):
        orvandel.score(EXAMPLE, 0.3, help=True)
    for writes_files in ["nodes", "groups"]:
        with pytest.raises(ValueError, match="for the command line"):
            orvandel.score(EXAMPLE, 0.3, **{writes_files: str(tmp_path / "t.tsv")})
    with pytest.raises(ValueError, match="--pack FILE takes the table alone"):
        orvandel.score(EXAMPLE, 0.3, pack=str(tmp_path / "t.orvpack"))
    # Options of the result file alone would do nothing here.
    for result_file_only in [{"summary": str(tmp_path / "s.json")}, {"header": True}, {"header": False}]:
        with pytest.raises(TypeError, match="is for the command line"):
            orvandel.score(EXAMPLE, 0.3, **result_file_only)
    assert not (tmp_path / "s.json").exists()
    for bad in [{"threads": "4"}, {"threads": 2.0}, {"kernel": ["auto"]}]:
        with pytest.raises(TypeError):
            orvandel.score(EXAMPLE, 0.3, **bad)
    with pytest.raises(TypeError, match="threshold must be a number"):
        orvandel.score(EXAMPLE, "0.3")


def test_a_nul_in_a_path_is_a_value_error(tmp_path):
    # The path up to the NUL names a real file, which must not be read.
    (tmp_path / "t.tsv").write_bytes(EXAMPLE.read_bytes())
    (tmp_path / "genes.txt").write_text("group_4\n")
    table = str(tmp_path / "t.tsv")
    for path in [table + "\0.gz", (table + "\0.gz").encode(), pathlib.Path(table + "\0.gz")]:
        with pytest.raises(ValueError, match="the table's path holds a NUL byte"):
            orvandel.score(path, 0.3)
        with pytest.raises(ValueError, match="the table's path holds a NUL byte"):
            orvandel.weights(path)
    for genes in [str(tmp_path / "genes.txt") + "\0x", pathlib.Path(str(tmp_path / "genes.txt") + "\0x")]:
        with pytest.raises(ValueError, match="genes= holds a NUL byte"):
            orvandel.score(EXAMPLE, 0.3, genes=genes)


def test_labels_keep_their_python_values():
    cells = np.array([[1, 1, 0, 0, 1], [1, 1, 0, 0, 0], [0, 0, 1, 1, 0], [1, 0, 1, 0, 1]], dtype=np.uint8)
    frame = orvandel.score(pd.DataFrame(cells, index=[7, 8, 9, 7]), 0.3)
    assert frame[["gene_a", "gene_b"]].values.tolist() == [[7, 8], [7, 9], [8, 9]]
    assert [round(w, 10) for w in frame["wmi"]] == [0.4168321449, 0.9963165196, 0.4168321449]
    numbered = orvandel.score(cells, 0.3)
    assert numbered["gene_a"].tolist() == [0, 0, 1]


def test_tables_without_pairs():
    for cells in [np.zeros((0, 3)), np.ones((1, 3)), np.zeros((1, 0))]:
        frame = orvandel.score(cells, 0.3)
        assert len(frame) == 0 and list(frame.columns) == ["gene_a", "gene_b", "wmi"]
        assert frame["wmi"].dtype == np.float64 and frame.attrs["pairs_total"] == 0


def test_no_cell_exactly_one_is_refused_as_by_the_command_line(tmp_path):
    path = tmp_path / "zeros.tsv"
    path.write_text("c\ta\tb\ng1\t0\t0.5\ng2\t0\t0\n")
    with pytest.raises(ValueError) as raised:
        orvandel.score(path, 0.3)
    assert str(raised.value) == cli_failure(path, tmp_path)


def test_every_form_of_file_the_command_line_reads(tmp_path):
    import gzip
    import os
    import shutil
    import subprocess
    import threading

    plain = orvandel.score(EXAMPLE, 0.3)
    text = EXAMPLE.read_bytes()
    (tmp_path / "table.gz").write_bytes(gzip.compress(text))
    forms = [tmp_path / "table.gz"]
    if shutil.which("zstd"):
        subprocess.run(["zstd", "-q", str(EXAMPLE), "-o", str(tmp_path / "table.zst")], check=True)
        forms.append(tmp_path / "table.zst")
    for path in forms:
        pd.testing.assert_frame_equal(orvandel.score(path, 0.3), plain, check_exact=True)
        pd.testing.assert_frame_equal(orvandel.score(str(path).encode(), 0.3), plain, check_exact=True)
    status, report = run_cli("--pack", tmp_path / "table.orvpack", EXAMPLE)
    assert status == 0, report
    pd.testing.assert_frame_equal(orvandel.score(tmp_path / "table.orvpack", 0.3), plain, check_exact=True)
    # A pipe, which cannot be read twice.
    fifo = tmp_path / "table.fifo"
    os.mkfifo(fifo)
    writer = threading.Thread(target=fifo.write_bytes, args=(text,), daemon=True)
    writer.start()
    pd.testing.assert_frame_equal(orvandel.score(fifo, 0.3), plain, check_exact=True)
    writer.join()


def test_shards_join_into_the_whole_result(tmp_path):
    whole = orvandel.score(EXAMPLE, 0.3)
    shards = [orvandel.score(EXAMPLE, 0.3, shard=f"{k}/3") for k in (1, 2, 3)]
    for k, shard in enumerate(shards, 1):
        assert_same_as_cli(shard, EXAMPLE, 0.3, tmp_path, f"--shard={k}/3")
    joined = pd.concat(shards, ignore_index=True)
    pd.testing.assert_frame_equal(joined, whole, check_exact=True)
    assert sum(shard.attrs["pairs_total"] for shard in shards) == whole.attrs["pairs_total"]


def test_the_pair_options_select_what_the_command_line_writes(tmp_path):
    cells = odd_table(90, 40, 11)
    cells[10:20] = cells[0]  # identical profiles for --collapse
    labels = [f"g{k}" for k in range(len(cells))]
    write_table(tmp_path / "odd.tsv", cells, labels)
    (tmp_path / "genes.txt").write_text("g3\ng15\ng40\n")
    cases = [
        ({"details": True}, ["--details"]),
        ({"only": "associated"}, ["--only", "associated"]),
        ({"only": "dissociated", "top": 2}, ["--only", "dissociated", "--top", "2"]),
        ({"min_prevalence": 0.3, "max_prevalence": 0.5}, ["--min-prevalence", "0.3", "--max-prevalence", "0.5"]),
        ({"genes": tmp_path / "genes.txt", "collapse": True}, ["--genes", tmp_path / "genes.txt", "--collapse"]),
        ({"genes": ["g3", "g15", "g40"], "details": True}, ["--genes", tmp_path / "genes.txt", "--details"]),
        ({"top": 3, "details": True, "collapse": True}, ["--top", "3", "--details", "--collapse"]),
    ]
    for options, flags in cases:
        frame = orvandel.score(cells, 0.05, labels=labels, **options)
        assert len(frame) > 0, options
        assert frame.attrs["pairs_written"] == len(frame)
        assert_same_as_cli(frame, tmp_path / "odd.tsv", 0.05, tmp_path, *flags)
        if options.get("details"):
            assert list(frame.columns) == ["gene_a", "gene_b", "wmi", *DETAILS]
            assert set(frame["direction"]) <= {"+", "-", "0"} and frame["both"].dtype == np.int64


def test_bad_pair_options(tmp_path):
    (tmp_path / "genes.txt").write_text("group_4\nno_such_gene\n")
    cases = [
        ({"genes": tmp_path / "genes.txt"}, ["--genes", tmp_path / "genes.txt"]),
        ({"min_prevalence": 1.5}, ["--min-prevalence", "1.5"]),
        ({"only": "both"}, ["--only", "both"]),
        ({"top": -1}, ["--top", "-1"]),
    ]
    for options, flags in cases:
        with pytest.raises(ValueError) as raised:
            orvandel.score(EXAMPLE, 0.3, **options)
        status, report = run_cli(EXAMPLE, tmp_path / "x.tsv", 0.3, *flags)
        assert status == 1 and str(raised.value) == report.strip("\n").removesuffix(USAGE), options
    given = [
        (["group_4", "no_such_gene"], "Gene list Error: 1 label of the genes given matches no gene of the table: no_such_gene"),
        ([], "Gene list Error: the genes given lists no gene"),
    ]
    for genes, message in given:
        with pytest.raises(ValueError) as raised:
            orvandel.score(EXAMPLE, 0.3, genes=genes)
        assert str(raised.value) == message

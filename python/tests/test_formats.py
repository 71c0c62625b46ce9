"""Tables in the other layouts (format=), read_table(), and the node frame
with its annotations: against the command line and the plain tables."""

import numpy as np
import pandas as pd
import pytest

import orvandel
from conftest import SOURCE_DIR, run_cli

FIXTURES = SOURCE_DIR / "tests" / "fixtures"

# (options, table in its own layout, the same genes as a 0/1 table)
LAYOUTS = [
    ({"format": "roary-csv"}, "panaroo_gene_presence_absence.csv", "panaroo_gene_presence_absence.tsv"),
    ({"format": "roary-csv"}, "roary_gene_presence_absence.csv", "panaroo_gene_presence_absence.tsv"),
    ({"format": "counts"}, "orthofinder_GeneCount.tsv", "orthofinder_GeneCount_min1.tsv"),
    ({"min_count": 2, "format": "counts"}, "orthofinder_GeneCount.tsv", "orthofinder_GeneCount_min2.tsv"),
    ({"format": "pairs"}, "gene_genome_pairs.tsv", "gene_genome_pairs.expected.tsv"),
]


def plain_frame(name):
    return pd.read_csv(FIXTURES / name, sep="\t", index_col=0, dtype={0: object}, keep_default_na=False)


@pytest.mark.parametrize("options,table,plain", LAYOUTS)
def test_read_table_is_the_plain_table(options, table, plain):
    frame = orvandel.read_table(FIXTURES / table, **options)
    expected = plain_frame(plain)
    assert list(frame.index) == list(expected.index)
    assert list(frame.columns) == list(expected.columns)
    assert frame.dtypes.unique().tolist() == [np.uint8]
    np.testing.assert_array_equal(frame.to_numpy(), expected.to_numpy())
    # Scored from the file, from the frame and from the plain table: one result.
    by_file = orvandel.score(FIXTURES / table, 0.2, **options)
    pd.testing.assert_frame_equal(orvandel.score(frame, 0.2), by_file)
    pd.testing.assert_frame_equal(orvandel.score(FIXTURES / plain, 0.2), by_file)


def test_read_table_keeps_other_values_as_nan(tmp_path):
    path = tmp_path / "t.tsv"
    path.write_text("gene\ta\tb\tc\r\ng1\t1\t0.5\t0\r\ng2\t0\tnan\t1\r\n")
    frame = orvandel.read_table(path)
    assert list(frame.columns) == ["a", "b", "c"]
    assert frame.dtypes.unique().tolist() == [np.float64]
    np.testing.assert_array_equal(frame.to_numpy(), [[1, np.nan, 0], [0, np.nan, 1]])
    pd.testing.assert_frame_equal(orvandel.score(frame, -1), orvandel.score(path, -1))


def cli_nodes(tmp_path, table, *options):
    status, report = run_cli(*options, "--nodes", tmp_path / "n.tsv", table, tmp_path / "r.tsv", 0.2)
    assert status == 0, report
    return pd.read_csv(tmp_path / "n.tsv", sep="\t", dtype=object, keep_default_na=False), report


def assert_same_nodes(frame, cli):
    assert list(frame.columns) == list(cli.columns)
    for name in cli.columns:
        if name in ("prevalence", "entropy"):
            assert [f"{value:.10f}" for value in frame[name]] == list(cli[name]), name
        else:
            assert ["" if value is None else str(value) for value in frame[name]] == list(cli[name]), name


@pytest.mark.parametrize("collapse", [False, True])
def test_node_frame_is_the_node_table(tmp_path, collapse):
    table = FIXTURES / "roary_gene_presence_absence.csv"
    options = ["--format", "roary-csv"] + (["--collapse"] if collapse else [])
    cli, _ = cli_nodes(tmp_path, table, *options)
    pairs, nodes = orvandel.score(table, 0.2, format="roary-csv", nodes=True, collapse=collapse)
    assert_same_nodes(nodes, cli)
    assert cli.columns[-1] == "annotation"
    assert nodes.attrs["annotations_unmatched"] == 0
    assert len(pairs) > 0


def test_annotations_file_joined_onto_the_node_frame(tmp_path):
    annotations = tmp_path / "a.tsv"
    annotations.write_bytes(b"label\tproduct\tcog\r\nrecA\trecombinase \"A\"\tL\r\nnot a gene\tx\ty\r\n"
                            b"dnaA\t\tL\r\n")
    table = FIXTURES / "panaroo_gene_presence_absence.csv"
    cli, report = cli_nodes(tmp_path, table, "--format", "roary-csv", "--annotations", annotations)
    assert report.endswith("Annotations matching no gene = 1\n")
    _, nodes = orvandel.score(table, 0.2, format="roary-csv", annotations=annotations, nodes=True)
    assert_same_nodes(nodes, cli)
    assert nodes.attrs["annotations_unmatched"] == 1
    by_gene = nodes.set_index("gene")
    assert by_gene.loc["recA", "product"] == 'recombinase "A"'
    assert by_gene.loc["dnaA", "product"] == ""
    assert by_gene.loc["gyrB", "product"] is None  # no entry


def test_refusals(tmp_path):
    annotations = tmp_path / "a.tsv"
    annotations.write_text("gene\tproduct\ng1\ta\ng1\tb\n")
    table = FIXTURES / "panaroo_gene_presence_absence.tsv"
    with pytest.raises(ValueError, match=r'the label "g1" is given twice in .*a\.tsv, on line 2 and on line 3'):
        orvandel.score(table, 0.2, annotations=annotations, nodes=True)
    with pytest.raises(ValueError, match="give nodes=True as well"):
        orvandel.score(table, 0.2, annotations=annotations)
    with pytest.raises(TypeError, match="format= is for a table file"):
        orvandel.score(plain_frame("panaroo_gene_presence_absence.tsv"), 0.2, format="counts")
    bad = tmp_path / "bad.tsv"
    bad.write_text("og\tg1\tg2\na\t1\t2.5\n")
    with pytest.raises(ValueError, match=r'line 2 of .*bad\.tsv, column 3: "2\.5" is not a count'):
        orvandel.read_table(bad, format="counts")
    with pytest.raises(ValueError, match="--format takes tsv, roary-csv, counts or pairs"):
        orvandel.read_table(bad, format="xlsx")

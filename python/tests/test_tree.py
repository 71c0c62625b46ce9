"""tree=, seed= and null_pairs=: the tree's leaves match a file's header,
a DataFrame's columns or an array's column numbers, and a tree that does
not fit raises the command line's message."""

import pandas as pd
import pytest

import orvandel

TABLE = "gene\ta\tb c\td\ng1\t1\t0\t1\ng2\t1\t0\t0\ng3\t0\t1\t1\ng4\t1\t1\t0\n"


@pytest.fixture
def files(tmp_path):
    table = tmp_path / "t.tsv"
    table.write_text(TABLE)
    tree = tmp_path / "t.nwk"
    tree.write_text("((a,'b c'),d);\n")
    return table, tree


def test_leaves_match_header_columns_and_array_columns(files, tmp_path):
    table, tree = files
    frame = pd.read_csv(table, sep="\t", index_col=0)
    options = dict(pvalues=True, tree=str(tree), null_pairs=1000, seed=3)
    from_file = orvandel.score(table, -1, **options)
    from_frame = orvandel.score(frame, -1, **options)
    assert from_file.equals(from_frame)
    numbered = tmp_path / "n.nwk"
    numbered.write_text("((0,1),2);")
    from_array = orvandel.score(frame.to_numpy(), -1, labels=list(frame.index), pvalues=True, tree=str(numbered),
                                null_pairs=1000, seed=3)
    assert from_array.equals(from_file)
    assert len(orvandel.score(frame, -1, pvalues=True, tree="profiles", null_pairs=1000)) == 6


def test_a_tree_that_does_not_fit_raises_value_error(files, tmp_path):
    table, _ = files
    wrong = tmp_path / "w.nwk"
    wrong.write_text("((a,b),d);")
    with pytest.raises(ValueError, match="1 leaf of .* is not a profile feature of the table: b"):
        orvandel.score(table, 0.3, pvalues=True, tree=str(wrong))
    with pytest.raises(ValueError, match="--tree gives the p-values of --pvalues"):
        orvandel.score(table, 0.3, tree=str(wrong))

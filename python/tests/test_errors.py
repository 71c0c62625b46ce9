"""Bad input raises the matching Python exception with the command line's
message text, and never takes the interpreter down."""

import gzip

import numpy as np
import pandas as pd
import pytest

import orvandel
from conftest import cli_failure

BAD_TABLES = {
    "empty": b"",
    "ragged line": b"c\ta\tb\ng1\t1\t0\ng2\t1\n",
    "empty line": b"c\ta\tb\ng1\t1\t0\n\ng2\t0\t1\n",
    "nul byte": b"c\ta\tb\ng1\t1\x00\t0\n",
    "header without fields": b"\t\t\ng1\t1\n",
    "cr-only line endings": b"c\ta\tb\rg1\t1\t0\rg2\t0\t1\r",
    "corner cell missing": b"\ta\tb\ng1\t1\t0\t1\n",
}


@pytest.mark.parametrize("name", BAD_TABLES)
def test_bad_table_files_raise_value_error_with_the_command_lines_text(name, tmp_path):
    path = tmp_path / "table.tsv"
    path.write_bytes(BAD_TABLES[name])
    with pytest.raises(ValueError) as raised:
        orvandel.weights(path)
    assert str(raised.value) == cli_failure(path, tmp_path)


def test_damaged_compressed_table_is_an_os_error(tmp_path):
    path = tmp_path / "table.tsv.gz"
    path.write_bytes(gzip.compress(b"c\ta\tb\ng1\t1\t0\ng2\t0\t1\n")[:-6])
    with pytest.raises(OSError) as raised:
        orvandel.weights(path)
    assert str(raised.value) == cli_failure(path, tmp_path)


def test_files_that_cannot_be_opened(tmp_path):
    cases = [(tmp_path / "missing.tsv", FileNotFoundError), (tmp_path, IsADirectoryError)]
    for path, error in cases:
        with pytest.raises(error) as raised:
            orvandel.weights(path)
        assert raised.value.filename == str(path)
        assert raised.value.strerror == "Table file Open Error" == cli_failure(path, tmp_path)


def test_no_cell_exactly_one(tmp_path):
    path = tmp_path / "zeros.tsv"
    path.write_text("c\ta\tb\ng1\t0\t0.5\ng2\t0\t0\n")
    with pytest.raises(ValueError) as raised:
        orvandel.entropies(path)
    assert str(raised.value) == cli_failure(path, tmp_path)
    np.testing.assert_array_equal(orvandel.weights(path), [0, 0])
    with pytest.raises(ValueError, match="no cell of the array is exactly 1"):
        orvandel.entropies(np.zeros((2, 2)))


@pytest.mark.parametrize("table, labels, error, text", [
    (np.ones((2, 2, 2)), None, ValueError, "two-dimensional"),
    (np.ones(4), None, ValueError, "two-dimensional"),
    (np.array([["1", "0"]]), None, ValueError, "cells must be booleans, integers or floating-point numbers"),
    (np.ones((2, 2), dtype=complex), None, ValueError, "cells must be"),
    (np.ones((2, 2), dtype=object), None, ValueError, "cells must be"),
    (np.ones((3, 2)), ["a", "b"], ValueError, "2 labels for 3 rows"),
    (pd.DataFrame({"a": [1, 0], "b": ["1", "0"]}), None, ValueError, "column 'b' holds object values"),
    (pd.DataFrame({"a": [1, 0], "b": pd.Categorical([1, 0])}), None, ValueError, "column 'b' holds category"),
    (pd.DataFrame({"a": [1, 0]}), ["x", "y"], TypeError, "index"),
    ("table.tsv", ["x"], TypeError, "a table file has its own"),
    ([[1, 0], [0, 1]], None, TypeError, "not list"),
])
def test_bad_arrays_and_frames(table, labels, error, text):
    with pytest.raises(error, match=text):
        orvandel.weights(table, labels=labels)


def test_a_table_beyond_memory_is_a_memory_error():
    # Cells that take no memory (a stride of 0) for a matrix that cannot fit.
    cells = np.broadcast_to(np.uint8(1), (1 << 20, 1 << 40))
    with pytest.raises(MemoryError, match="Memory Error: not enough memory for a table of 1048576 gene vectors"):
        orvandel.weights(cells)

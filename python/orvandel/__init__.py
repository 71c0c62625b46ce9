"""Weighted mutual information (WMI) between the genes of a presence/absence
table, on the same exact, multi-threaded engine as the orvandel command.

A table is a path (anything the command reads: text, gzip, zstd), a pandas
DataFrame (genes as rows, features as columns, the index as labels) or a
2-D numpy array (with ``labels=``, one per row; row numbers otherwise).
A cell is present when it is exactly 1, absent when it is exactly 0, and
neither otherwise (NaN, 0.5, 2), as in the command's table.
"""

import os
import sys

import numpy as np

from . import _core

__all__ = ["weights", "entropies"]
__version__ = _core.version

_CELL_KINDS = "biuf"


def _is_dataframe(table):
    # pandas is only imported by callers that have DataFrames.
    pandas = sys.modules.get("pandas")
    return pandas is not None and isinstance(table, pandas.DataFrame)


def _array_cells(cells):
    if cells.dtype.kind not in _CELL_KINDS:
        raise ValueError(f"cells must be booleans, integers or floating-point numbers, not {cells.dtype}")
    if cells.dtype == np.float16 or not cells.dtype.isnative:
        # Exact conversions: every value keeps its relation to 0 and 1.
        cells = cells.astype(cells.dtype.newbyteorder("=") if cells.dtype != np.float16 else np.float32)
    return cells


def _frame_cells(frame):
    """The frame's cells as one 2-D array, without a copy when it holds a
    single numeric dtype (the array is then its own storage, column-major)."""
    from pandas.api import types

    dtypes = list(frame.dtypes)
    if len(set(dtypes)) == 1 and isinstance(dtypes[0], np.dtype) and dtypes[0].kind in _CELL_KINDS:
        return _array_cells(frame.to_numpy())
    for name, dtype in zip(frame.columns, dtypes):
        if not (types.is_bool_dtype(dtype) or types.is_numeric_dtype(dtype)) or types.is_complex_dtype(dtype):
            raise ValueError(f"column {name!r} holds {dtype} values; cells must be booleans or numbers")
    if not dtypes:
        return np.zeros((len(frame), 0), dtype=np.uint8)
    # Mixed columns: as float64, with missing values (pd.NA) as NaN.
    return frame.to_numpy(dtype=np.float64, na_value=np.nan)


def _load(table, labels, threads):
    """The engine's table and the label of each row, as an object array."""
    if isinstance(table, (str, bytes, os.PathLike)):
        if labels is not None:
            raise TypeError("labels= is only for numpy arrays; a table file has its own")
        path = os.fspath(table)
        loaded = _core.read_table(os.fsencode(path), os.fsdecode(path), threads)
        return loaded, np.array(loaded.labels(), dtype=object)
    if _is_dataframe(table):
        if labels is not None:
            raise TypeError("labels= is only for numpy arrays; a DataFrame's labels are its index")
        cells = _frame_cells(table)
        row_labels = np.empty(len(table.index), dtype=object)
        row_labels[:] = list(table.index)
        display = "the DataFrame"
    elif isinstance(table, np.ndarray):
        if table.ndim != 2:
            raise ValueError(f"a table must be two-dimensional (genes by features), not {table.ndim}-dimensional")
        cells = _array_cells(table)
        if labels is None:
            labels = range(cells.shape[0])
        row_labels = np.empty(len(labels), dtype=object)
        row_labels[:] = list(labels)
        display = "the array"
    else:
        raise TypeError(f"a table is a path, a pandas DataFrame or a 2-D numpy array, not {type(table).__name__}")
    loaded = _core.table_from_array(cells, [str(label) for label in row_labels], display, threads)
    return loaded, row_labels


def _threads(threads):
    return _core.cpu_count() if threads is None else threads


def weights(table, *, labels=None):
    """The weight of every profile feature (column), as int64, in column order.

    A feature that no gene has weighs 0; otherwise its weight is the number
    of cells exactly 1 in the whole table divided by the number in its
    column, truncated.
    """
    loaded, _ = _load(table, labels, _core.cpu_count())
    return _core.feature_weights(loaded)


def entropies(table, *, labels=None):
    """The weighted entropy, in bits, of every gene (row), as float64, in row
    order: the entropy of the split of the feature weights into the gene's
    cells that are exactly 1 and all the others."""
    loaded, _ = _load(table, labels, _core.cpu_count())
    return _core.vector_entropies(loaded)

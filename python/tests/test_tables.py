"""Tables into the engine: paths, DataFrames and numpy arrays of every cell
type and layout give the same cells, weights and entropies."""

import math

import numpy as np
import pandas as pd
import pytest

import orvandel
from orvandel import _core
from conftest import EXAMPLE

SPEC_TABLE = np.array([[1, 1, 0, 0, 1], [1, 1, 0, 0, 0], [0, 0, 1, 1, 0], [1, 0, 1, 0, 1]])


def load(table, labels=None):
    return orvandel._load(table, labels, 4)[0]


def expected_states(values):
    with np.errstate(invalid="ignore"):
        return np.where(values == 1, 1, np.where(values == 0, 0, 2)).astype(np.uint8)


def plain_weights(values):
    ones = (values == 1).sum(axis=0)
    total = int(ones.sum())
    return np.array([total // int(k) if k else 0 for k in ones], dtype=np.int64)


def plain_entropies(values):
    """Each row's entropy from the formula, in its order of operations."""
    w = plain_weights(values)
    total = float(w.sum())
    result = []
    for row in values:
        s1 = int(w[row == 1].sum())
        s0 = int(w.sum()) - s1
        p0, p1 = s0 / total, s1 / total
        term = lambda p: math.log(p) * p / math.log(2.0)
        result.append(-(term(p0) + term(p1)) if p0 != 0 and p1 != 0 else 0.0)
    return np.array(result)


def odd_values(rows, columns, seed):
    """0 and 1 mostly, with NaN, 0.5, 2, -0.0 and -1 in some rows."""
    rng = np.random.default_rng(seed)
    values = (rng.random((rows, columns)) < 0.4).astype(np.float64)
    odd = rng.random((rows, columns)) < 0.05
    odd[rng.random(rows) < 0.5] = False  # half the rows stay pure
    values[odd] = rng.choice([np.nan, 0.5, 2.0, -0.0, -1.0], size=odd.sum())
    return values


def layouts(array):
    """The same cells in C order, Fortran order, a strided slice and reversed."""
    yield "C", np.ascontiguousarray(array)
    yield "F", np.asfortranarray(array)
    wide = np.repeat(array, 2, axis=1)
    yield "every other column", wide[:, ::2]
    yield "negative strides", np.ascontiguousarray(array[::-1, ::-1])[::-1, ::-1]


CELL_TYPES = [np.bool_, np.uint8, np.int8, np.int16, np.uint16, np.int32, np.uint32, np.int64, np.uint64,
              np.float16, np.float32, np.float64, np.dtype(">f8"), np.dtype(">i4")]


@pytest.mark.parametrize("dtype", CELL_TYPES, ids=str)
@pytest.mark.parametrize("columns", [1, 64, 130])
def test_array_cells_follow_the_exact_one_and_zero_rule(dtype, columns):
    rng = np.random.default_rng(columns)
    dtype = np.dtype(dtype)
    if dtype.kind == "b":
        values = rng.random((300, columns)) < 0.3
    elif dtype.kind == "f":
        values = odd_values(300, columns, columns).astype(dtype)
    else:
        choices = [0, 1, 2, -1] if dtype.kind == "i" else [0, 1, 2, 255]
        values = rng.choice(choices, size=(300, columns), p=[0.5, 0.4, 0.05, 0.05]).astype(dtype)
    for name, array in layouts(values):
        states = load(array).cell_states()
        np.testing.assert_array_equal(states, expected_states(values.astype(np.float64)), err_msg=name)


def test_masked_cells_are_neither_present_nor_absent():
    rng = np.random.default_rng(5)
    values = (rng.random((40, 70)) < 0.4).astype(np.float64)
    values[3, 5], values[7, 9] = np.nan, 2.0
    mask = rng.random(values.shape) < 0.1
    mask[3, 5] = mask[7, 9] = True  # masked cells that are neither anyway
    mask[0, :] = True  # a row with no cell left
    with_nan = np.where(mask, np.nan, values)
    cases = [
        ("float", np.ma.array(values, mask=mask), with_nan),
        ("uint8", np.ma.array(np.nan_to_num(values, nan=2).astype(np.uint8), mask=mask), with_nan),
        ("bool", np.ma.array(values == 1, mask=mask),
         np.where(mask, np.nan, (values == 1).astype(np.float64))),
        ("strided", np.ma.array(values, mask=mask)[::-1, ::2], with_nan[::-1, ::2]),
        ("no mask", np.ma.array(values), values),
        ("mask all False", np.ma.array(values, mask=np.zeros_like(mask)), values),
    ]
    for name, masked, expected in cases:
        np.testing.assert_array_equal(load(masked).cell_states(), expected_states(expected), err_msg=name)
        np.testing.assert_array_equal(orvandel.weights(masked), orvandel.weights(expected), err_msg=name)
    masked, expected = cases[0][1], cases[0][2]
    pairs = orvandel.score(masked, 0.1, labels=[f"g{r}" for r in range(40)])
    expected_pairs = orvandel.score(expected, 0.1, labels=[f"g{r}" for r in range(40)])
    pd.testing.assert_frame_equal(pairs, expected_pairs)


def test_empty_shapes():
    for shape in [(0, 0), (0, 5), (3, 0)]:
        table = load(np.zeros(shape, dtype=np.uint8))
        assert (table.vector_count, table.feature_count) == shape
        assert table.cell_states().shape == shape


def test_a_path_a_dataframe_and_an_array_read_alike():
    by_path = load(EXAMPLE)
    frame = pd.read_csv(EXAMPLE, sep="\t", index_col=0)
    for table in [frame, frame.astype(bool), frame.astype(np.uint8), frame.to_numpy()]:
        np.testing.assert_array_equal(load(table).cell_states(), by_path.cell_states())
        np.testing.assert_array_equal(orvandel.weights(table), orvandel.weights(EXAMPLE))
        np.testing.assert_array_equal(orvandel.entropies(table), orvandel.entropies(EXAMPLE))
    assert by_path.labels() == list(frame.index)


def test_frames_of_mixed_and_nullable_columns():
    frame = pd.DataFrame({
        "a": [1, 0, 2],
        "b": [1.0, np.nan, 0.5],
        "c": [True, False, True],
        "d": pd.array([1, None, 0], dtype="Int64"),
        "e": pd.array([None, True, False], dtype="boolean"),
    }, index=["g1", "g2", "g3"])
    expected = np.array([[1, 1, 1, 1, 2], [0, 2, 0, 2, 1], [2, 2, 1, 0, 0]], dtype=np.uint8)
    np.testing.assert_array_equal(load(frame).cell_states(), expected)


def test_weights_and_entropies_follow_their_formulas():
    np.testing.assert_array_equal(orvandel.weights(SPEC_TABLE), [3, 5, 5, 10, 5])
    assert [round(h, 10) for h in orvandel.entropies(SPEC_TABLE)[:2]] == [0.9963165196, 0.8631205686]
    values = odd_values(200, 90, 7)
    assert orvandel.weights(values).dtype == np.int64
    np.testing.assert_array_equal(orvandel.weights(values), plain_weights(values))
    # Bit for bit: the same operations in the same order.
    np.testing.assert_array_equal(orvandel.entropies(values), plain_entropies(values))


def test_labels():
    assert load(SPEC_TABLE).labels() == ["0", "1", "2", "3"]
    labels = ["g 1", "ü", "NA", "\udcff"]  # a space, non-ASCII, a pandas NA spelling, a stray byte
    assert load(SPEC_TABLE, labels).labels() == labels
    frame = pd.DataFrame(SPEC_TABLE, index=[10, 20, 30, 40])
    assert orvandel._load(frame, None, 1)[1].tolist() == [10, 20, 30, 40]

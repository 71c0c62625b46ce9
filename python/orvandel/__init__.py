"""Weighted mutual information (WMI) between the genes of a presence/absence
table, on the same exact, multi-threaded engine as the orvandel command.

A table is a path (anything the command reads: text, gzip, zstd), a pandas
DataFrame (genes as rows, features as columns, the index as labels) or a
2-D numpy array (with ``labels=``, one per row; row numbers otherwise).
A cell is present when it is exactly 1, absent when it is exactly 0, and
neither otherwise (NaN, 0.5, 2), as in the command's table. A masked cell
of a numpy masked array (``np.ma``) is neither, whatever its value.
"""

import os
import sys

import numpy as np

from . import _core

__all__ = ["score", "report", "read_table", "weights", "entropies"]
__version__ = _core.version

_CELL_KINDS = "biuf"
_DIRECTION_SIGNS = np.array(["0", "+", "-"], dtype=object)  # by direction, -1 last
# Options of the command line's result file alone, which a frame has no use for.
_RESULT_FILE_OPTIONS = {
    "summary": "it writes a JSON summary beside the command line's result file",
    "header": "it is the first line of the command line's result file; a frame names its columns",
}


def _no_nul(text, what):
    # The engine takes paths as C strings: a NUL would end one early.
    if isinstance(text, (str, bytes)) and ("\0" if isinstance(text, str) else b"\0") in text:
        raise ValueError(f"{what} holds a NUL byte")
    return text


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


def _masked_cells(table):
    """A masked array's cells, its masked cells as 2: neither present nor absent."""
    cells = _array_cells(np.ma.getdata(table))
    mask = np.ma.getmaskarray(table)
    if not mask.any():
        return cells
    states = np.full(cells.shape, 2, dtype=np.uint8)
    with np.errstate(invalid="ignore"):
        states[(cells == 1) & ~mask] = 1
        states[(cells == 0) & ~mask] = 0
    return states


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


def _load(table, labels, threads, settings=None, feature_labels=False):
    """The engine's table and the label of each row, as an object array.
    A file is read in the format of `settings` (tsv without them). With
    `feature_labels`, an array's table also keeps its columns' labels (a
    DataFrame's columns, an array's column numbers), which tree= needs."""
    if settings is None:
        settings = _core.parse_options([f"--threads={threads}"], None)
    if isinstance(table, (str, bytes, os.PathLike)):
        if labels is not None:
            raise TypeError("labels= is only for numpy arrays; a table file has its own")
        path = _no_nul(os.fspath(table), "the table's path")
        loaded = _core.read_table(os.fsencode(path), os.fsdecode(path), settings)
        return loaded, np.array(loaded.labels(), dtype=object)
    if settings.table_format != "tsv":
        raise TypeError("format= is for a table file; a DataFrame or an array is read as it is")
    if _is_dataframe(table):
        if labels is not None:
            raise TypeError("labels= is only for numpy arrays; a DataFrame's labels are its index")
        cells = _frame_cells(table)
        columns = [str(column) for column in table.columns] if feature_labels else None
        row_labels = np.empty(len(table.index), dtype=object)
        row_labels[:] = list(table.index)
        display = "the DataFrame"
    elif isinstance(table, np.ndarray):
        if table.ndim != 2:
            raise ValueError(f"a table must be two-dimensional (genes by features), not {table.ndim}-dimensional")
        cells = _masked_cells(table) if isinstance(table, np.ma.MaskedArray) else _array_cells(table)
        columns = [str(k) for k in range(cells.shape[1])] if feature_labels else None
        if labels is None:
            labels = range(cells.shape[0])
        row_labels = np.empty(len(labels), dtype=object)
        row_labels[:] = list(labels)
        display = "the array"
    else:
        raise TypeError(f"a table is a path, a pandas DataFrame or a 2-D numpy array, not {type(table).__name__}")
    loaded = _core.table_from_array(cells, [str(label) for label in row_labels], display, threads, columns)
    return loaded, row_labels


def _option_arguments(threads, options):
    """Keyword arguments as the command line's options, so that each means
    what the option means and is checked with the same messages."""
    arguments = []
    # The format first: --min-count needs to know it.
    if "format" in options:
        options = {"format": options["format"], **options}
    if threads is not None:
        if isinstance(threads, bool) or not isinstance(threads, int):
            raise TypeError(f"threads must be an int, not {type(threads).__name__}")
        arguments.append(f"--threads={threads}")
    for name, value in options.items():
        if name in _RESULT_FILE_OPTIONS:
            raise TypeError(f"{name}= is for the command line: {_RESULT_FILE_OPTIONS[name]}")
        flag = "--" + name.replace("_", "-")
        if value is None or value is False:
            continue
        if value is True:
            arguments.append(flag)
        elif isinstance(value, (str, int, float, os.PathLike)):
            text = repr(value) if isinstance(value, float) else os.fspath(value) if isinstance(value, os.PathLike) else value
            arguments.append(f"{flag}={_no_nul(text, name + '=')}")
        else:
            raise TypeError(f"{name} must be a str, a number or a bool, not {type(value).__name__}")
    return arguments


def _gene_labels(options):
    """genes= as labels in hand (any iterable but a text) rather than a
    file of them; they match the labels as str() gives them."""
    genes = options.get("genes")
    if genes is None or isinstance(genes, (str, bytes, os.PathLike)):
        return None
    del options["genes"]
    return [str(label) for label in genes]


def _score_arrays(table, threshold, labels=None, threads=None, **options):
    """The engine's part of score(): the passing pairs as arrays of row
    numbers and scores, the run's counts, and the row labels."""
    if isinstance(threshold, bool) or not isinstance(threshold, (int, float, np.integer, np.floating)):
        raise TypeError(f"threshold must be a number, not {type(threshold).__name__}")
    gene_labels = _gene_labels(options)
    settings = _core.parse_options(_option_arguments(threads, options), gene_labels)
    loaded, row_labels = _load(table, labels, settings.threads, settings, feature_labels="tree" in options)
    return _core.score(loaded, float(threshold), settings), row_labels, loaded, settings


def _result_frame(result, row_labels):
    import pandas

    columns = {
        "gene_a": row_labels[result.pop("row_a")],
        "gene_b": row_labels[result.pop("row_b")],
        "wmi": result.pop("wmi"),
    }
    details = result.pop("details")
    if details:
        # The command line's signs; direction holds 1, -1 or 0.
        details["direction"] = _DIRECTION_SIGNS[details["direction"]]
    columns.update(details)
    columns.update(result.pop("significance"))
    frame = pandas.DataFrame(columns, copy=False)
    frame.attrs.update(result)
    return frame


def _node_frame(loaded, settings, row_labels, row_a, row_b):
    """The node table as a DataFrame: one row per gene (per representative
    with collapse=True), its columns those of the command line's --nodes,
    then the annotation columns."""
    import pandas

    facts = loaded.gene_facts()
    annotations = loaded.annotations(settings)
    count = len(row_labels)
    degree = np.bincount(row_a, minlength=count) + np.bincount(row_b, minlength=count)
    representative = facts["representative"]
    listed = np.flatnonzero(representative == np.arange(count)) if settings.collapse else np.arange(count)
    present = facts["present"]
    with np.errstate(invalid="ignore", divide="ignore"):
        prevalence = present / np.float64(loaded.feature_count)
    columns = {
        "gene": row_labels[listed],
        "present": present[listed],
        "prevalence": prevalence[listed],
        "entropy": facts["entropy"][listed],
        "degree": degree[listed].astype(np.int64),
        "representative": row_labels[representative[listed]],
    }
    if settings.collapse:
        columns["members"] = facts["members"][listed]
    for name, values in zip(annotations["names"], annotations["columns"]):
        column = np.empty(count, dtype=object)
        column[:] = values
        columns[name] = column[listed]
    frame = pandas.DataFrame(columns, copy=False)
    frame.attrs["annotations_unmatched"] = annotations["unmatched"]
    return frame


def score(table, threshold, *, labels=None, threads=None, nodes=False, clusters=False, **options):
    """Scores every pair of genes (rows) by WMI; gives a pandas DataFrame of
    the pairs whose WMI is not below `threshold`, in table order.

    Columns: ``gene_a`` (the earlier gene), ``gene_b``, ``wmi`` (float64,
    the exact score the command line prints with ten decimals), and with
    ``details=True`` also ``direction`` ("+", "-" or "0") and the counts
    ``both``, ``only_first``, ``only_second`` and ``neither``; with
    ``pvalues=True``, ``p_value`` and ``q_value`` (float64, the values the
    command line prints with ``%.6e``), and ``max_q=Q`` keeps the pairs
    with ``q_value <= Q``. The run's counts are in ``.attrs``:
    ``vector_count``, ``feature_count``, ``wmi_threshold``,
    ``pairs_total``, ``pairs_below``, ``pairs_above`` and ``pairs_written``
    (the frame's rows); with p-values also ``null`` ("fisher") and
    ``pairs_tested`` (m, the pairs the q-values are over).

    `threads`: worker threads, 1 to 4096 (default: every CPU this process
    may use); the result is the same for any number. Other keyword
    arguments are the command line's options with ``_`` for ``-``
    (``kernel="portable"`` is ``--kernel portable``; ``True`` gives a flag
    without a value). ``genes`` is a file of labels, as for the command
    line, or the labels themselves (any iterable). ``format`` reads a
    table file in another layout (``"roary-csv"``, ``"counts"`` with
    ``min_count``, ``"pairs"``), as --format does. Bad options and tables
    raise ValueError with the command line's message, files that cannot
    be read OSError; ``summary`` and ``header``, of the command line's
    result file alone, raise TypeError.

    With ``nodes=True`` it gives two frames, the pairs and the genes: the
    command line's --nodes columns (gene, present, prevalence, entropy,
    degree, representative, and members with ``collapse=True``), then the
    annotation columns: those of ``annotations=`` (a file, as for
    --annotations; None for a gene it does not list), or else a roary-csv
    table's own Annotation column. ``.attrs["annotations_unmatched"]``
    counts the file's labels that match no gene.

    With ``clusters=True`` a further frame comes last: one row per gene
    with a pair, in table order: ``gene``, ``component``,
    ``component_size``, ``community`` and ``community_size``, as the
    command line's --clusters writes them (``seed=`` is --seed); its
    ``.attrs`` hold the communities' ``modularity`` and the ``seed``.
    """
    if not isinstance(nodes, bool):
        options["nodes"] = nodes  # a file, as on the command line: refused with its message
        nodes = False
    if options.get("annotations") is not None and not nodes:
        raise ValueError("annotations= are joined onto the node frame; give nodes=True as well")
    if not isinstance(clusters, bool):
        raise TypeError(f"clusters must be a bool, not {type(clusters).__name__}")
    result, row_labels, loaded, settings = _score_arrays(table, threshold, labels, threads, **options)
    if not nodes and not clusters:
        return _result_frame(result, row_labels)
    frames = []
    if nodes:
        frames.append(_node_frame(loaded, settings, row_labels, result["row_a"], result["row_b"]))
    if clusters:
        found = _core.gene_clusters(len(row_labels), result["row_a"], result["row_b"], result["wmi"], settings.seed)
        frames.append(_clusters_frame(found, row_labels))
    return (_result_frame(result, row_labels), *frames)


def _clusters_frame(found, row_labels):
    import pandas

    rows = np.flatnonzero(found["component"])
    columns = {"gene": row_labels[rows]}
    for name in ("component", "component_size", "community", "community_size"):
        columns[name] = found[name][rows]
    frame = pandas.DataFrame(columns, copy=False)
    frame.attrs.update(modularity=found["modularity"], seed=found["seed"])
    return frame


def read_table(path, *, format="tsv", min_count=None, threads=None):
    """The table at `path` as the engine reads it, as a pandas DataFrame:
    genes as rows (the index holds their labels), features as columns.

    `format` is the command line's --format (tsv, roary-csv, counts or
    pairs) and `min_count` its --min-count. Cells are uint8, 1 present and
    0 absent; a tsv table with any other value (0.5, nan) gives float64
    with NaN for those cells, which score() keeps out of every pair as it
    does the value itself. Scoring the frame gives the file's result.
    """
    import pandas

    if not isinstance(path, (str, bytes, os.PathLike)):
        raise TypeError(f"read_table takes a path, not {type(path).__name__}")
    options = {"format": format}
    if min_count is not None:
        options["min_count"] = min_count
    settings = _core.parse_options(_option_arguments(threads, options), None)
    loaded, row_labels = _load(path, None, settings.threads, settings)
    states = loaded.cell_states()
    if (states == 2).any():
        cells = states.astype(np.float64)
        cells[states == 2] = np.nan
    else:
        cells = states
    index = pandas.Index(row_labels, dtype=object)
    return pandas.DataFrame(cells, index=index, columns=loaded.feature_names(), copy=False)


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


_REPORT_TOP_PAIRS = 100
_REPORT_COMMUNITIES = 20
_REPORT_GENES_SHOWN = 500


def _finite(value):
    value = float(value)
    return value if np.isfinite(value) else None


def _histogram_of(scores):
    """The command line's bins of 0.01: bin k holds k/100 <= s < (k+1)/100."""
    scores = np.asarray(scores, dtype=np.float64)
    finite = scores[~np.isnan(scores)]
    negative = int((finite < 0).sum())
    binned = finite[finite >= 0]
    bins = np.floor(binned * 100).astype(np.int64)
    bins -= binned < bins / 100  # the edges as the doubles k / 100 are
    bins += binned >= (bins + 1) / 100
    counts = np.bincount(bins, minlength=100) if len(bins) else np.zeros(100, dtype=np.int64)
    return {"bin_width": 0.01, "counts": [int(c) for c in counts], "negative": negative,
            "nan": int(np.isnan(scores).sum())}


def report(pairs, path, *, table=None, labels=None, threads=None, seed=None, edges=2000, annotations=None,
           **options):
    """Writes the HTML report of a frame of pairs (from score()) to `path`:
    the same page as the command line's --report, offline and whole or not
    at all.

    The page's top pairs, degrees, communities (Leiden, as clusters=True
    finds them, with `seed`) and network (the `edges` strongest pairs) come
    from the frame; direction and counts from its details columns when it
    has them (details=True), p- and q-values likewise. With `table` (what
    score() took, with `labels`, and the same **options, such as
    collapse=True), the histogram counts every pair the run scores and the
    degrees are plotted against prevalence; without it the histogram holds
    the frame's pairs only. `annotations` maps genes to a text shown beside
    them. With p-values, the page counts the frame's pairs with q <= 0.05.
    Raises TypeError for what is not a frame of pairs, ValueError for bad
    values, OSError when the page cannot be written.
    """
    import json
    import pandas

    if not isinstance(pairs, pandas.DataFrame) or not {"gene_a", "gene_b", "wmi"} <= set(pairs.columns):
        raise TypeError("pairs must be a DataFrame with gene_a, gene_b and wmi, as score() gives")
    if isinstance(edges, bool) or not isinstance(edges, (int, np.integer)) or not 0 <= edges <= 1000000:
        raise ValueError(f"edges must be a whole number from 0 to 1000000, not {edges!r}")
    settings = _core.parse_options(_option_arguments(threads, {**options, "seed": seed}), _gene_labels(options))
    attrs = pairs.attrs
    if table is not None:
        loaded, row_labels = _load(table, labels, settings.threads, settings)
        universe = list(row_labels)
        present = (loaded.cell_states() == 1).sum(axis=1)
        features = loaded.feature_count
        scored = _core.every_pair_scores(loaded, settings)
        histogram = {"bin_width": 0.01, "counts": scored["counts"], "negative": scored["negative"],
                     "nan": scored["nan"], "of": "scored"}
        display = os.fsdecode(table) if isinstance(table, (str, bytes, os.PathLike)) else f"a {type(table).__name__}"
        takes_part = scored["takes_part"].astype(bool)
    else:
        universe = list(dict.fromkeys(np.column_stack([pairs["gene_a"], pairs["gene_b"]]).ravel().tolist()))
        present, features = None, attrs.get("feature_count", 0)
        histogram = {**_histogram_of(pairs["wmi"]), "of": "frame"}
        display = "(the pairs of a frame)"
        takes_part = np.ones(len(universe), dtype=bool)
    index = {}
    for row, label in enumerate(universe):
        index.setdefault(label, row)
    try:
        row_a = np.fromiter((index[g] for g in pairs["gene_a"]), dtype=np.int64, count=len(pairs))
        row_b = np.fromiter((index[g] for g in pairs["gene_b"]), dtype=np.int64, count=len(pairs))
    except KeyError as missing:
        raise ValueError(f"the pairs name a gene that the table lacks: {missing.args[0]!r}") from None
    wmi = pairs["wmi"].to_numpy(dtype=np.float64)
    degree = np.bincount(np.concatenate([row_a, row_b]), minlength=len(universe))
    # Best first; equal scores in the frame's order; NaN never ranked.
    ranked = [k for k in np.lexsort((np.arange(len(pairs)), -wmi)) if not np.isnan(wmi[k])]

    has_details = "both" in pairs.columns
    has_p = "p_value" in pairs.columns
    direction = pairs["direction"].to_numpy() if "direction" in pairs.columns else None
    top = []
    for k in ranked[:_REPORT_TOP_PAIRS]:
        row = [str(pairs["gene_a"].iat[k]), str(pairs["gene_b"].iat[k]), float(wmi[k]),
               str(direction[k]) if direction is not None else ""]
        row += [int(pairs[c].iat[k]) if has_details else None for c in ("both", "only_first", "only_second", "neither")]
        if has_p:
            row += [_finite(pairs["p_value"].iat[k]), _finite(pairs["q_value"].iat[k])]
        top.append(row)

    found = _core.gene_clusters(len(universe), row_a, row_b, wmi, settings.seed)
    community = found["community"]
    members = {}
    for row in np.flatnonzero(community):
        number = int(community[row])
        if number <= _REPORT_COMMUNITIES:
            members.setdefault(number, []).append(int(row))
    notes = {}
    largest = []
    for number in sorted(members):
        rows = members[number]
        shown = [str(universe[r]) for r in rows[:_REPORT_GENES_SHOWN]]
        largest.append({"number": number, "size": int(found["community_size"][rows[0]]),
                        "component": int(found["component"][rows[0]]), "genes": shown})
        if annotations is not None:
            for r in rows[:_REPORT_GENES_SHOWN]:
                text = annotations.get(universe[r]) if hasattr(annotations, "get") else None
                if text is not None and not (isinstance(text, float) and np.isnan(text)) and str(text):
                    notes[str(universe[r])] = str(text)
    components = int(found["component"].max()) if len(universe) else 0
    communities = int(community.max()) if len(universe) else 0

    drawn = ranked[:edges]
    layout = _core.network_layout(len(universe), row_a[drawn], row_b[drawn], wmi[drawn], settings.seed)
    position = {row: k for k, row in enumerate(layout["rows"])}
    nodes = [[str(universe[r]), int(community[r]), int(degree[r]), layout["x"][k], layout["y"][k]]
             for k, r in enumerate(layout["rows"])]
    network_edges = [[position[int(row_a[k])], position[int(row_b[k])], float(wmi[k]),
                      str(direction[k]) if direction is not None else ""] for k in drawn]

    distribution = np.unique(degree[takes_part], return_counts=True) if takes_part.any() else ([], [])
    prevalence = []
    if present is not None and features and takes_part.any():
        keys, counts = np.unique(np.column_stack([present[takes_part], degree[takes_part]]), axis=0,
                                 return_counts=True)
        prevalence = [[float(p) / features, int(d), int(n)] for (p, d), n in zip(keys, counts)]
    significance = None
    if has_p:
        q = pairs["q_value"].to_numpy(dtype=np.float64)
        significance = {"tested": int(attrs.get("pairs_tested", len(pairs))), "q_at_most_005": int((q <= 0.05).sum())}
    threshold = attrs.get("wmi_threshold")
    data = {
        "version": __version__,
        "table": {"path": display, "genes": len(universe) if table is not None else attrs.get("vector_count", len(universe)),
                  "features": int(features)},
        "result": "a DataFrame",
        "threshold": {"value": _finite(threshold) if threshold is not None else None,
                      "printed": f"{threshold:.6f}" if threshold is not None else "(not known)"},
        "options": " ".join(_option_arguments(None, options)),
        "shard": {"index": 1, "count": 1},
        "pairs": {"scored": int(attrs.get("pairs_total", len(pairs))), "below": int(attrs.get("pairs_below", 0)),
                  "above": int(attrs.get("pairs_above", len(pairs))), "written": len(pairs)},
        "histogram": histogram,
        "degrees": {"distribution": [[int(d), int(n)] for d, n in zip(*distribution)], "prevalence": prevalence,
                    "prevalence_binned": False},
        "top_pairs": top,
        "significance": significance,
        "clusters": {"genes": int((degree > 0).sum()), "components": components, "communities": communities,
                     "modularity": found["modularity"], "seed": found["seed"], "largest": largest},
        "network": {"limit": int(edges), "nodes": nodes, "edges": network_edges},
        "annotations": notes if annotations is not None else None,
    }
    text = json.dumps(data, ensure_ascii=False, separators=(",", ":"), allow_nan=False).replace("<", "\\u003c")
    _core.write_report(os.fsdecode(path), text)

"""clusters=True: the command line's --clusters file as a frame."""

import pandas as pd
import pytest

import orvandel

from conftest import EXAMPLE, real_table, run_cli


def cli_clusters(table, tmp_path, *options):
    status, report = run_cli(*options, "--header", "--clusters", tmp_path / "clusters.tsv", table,
                             tmp_path / "pairs.tsv", 0.3)
    assert status == 0, report
    return pd.read_csv(tmp_path / "clusters.tsv", sep="\t", keep_default_na=False, dtype={"gene": object})


@pytest.mark.parametrize("options", [{}, {"seed": 5}, {"collapse": True}, {"only": "associated"}])
def test_the_same_clusters_as_the_command_line(options, tmp_path):
    table = real_table("roary_27_genomes.Rtab")
    flags = [f"--{name}={value}" if value is not True else f"--{name}" for name, value in options.items()]
    pairs, clusters = orvandel.score(table, 0.3, clusters=True, threads=3, **options)
    pd.testing.assert_frame_equal(clusters, cli_clusters(table, tmp_path, *flags), check_dtype=False)
    assert pairs.equals(orvandel.score(table, 0.3, **options))
    assert clusters.attrs["seed"] == options.get("seed", 1)
    assert 0 < clusters.attrs["modularity"] < 1
    # With the node frame, the clusters come third.
    _, nodes, third = orvandel.score(table, 0.3, nodes=True, clusters=True, **options)
    pd.testing.assert_frame_equal(third, clusters)
    assert set(clusters["gene"]) == set(nodes["gene"][nodes["degree"] > 0])


def test_no_pair_and_bad_values():
    pairs, clusters = orvandel.score(EXAMPLE, 2.0, clusters=True)
    assert len(pairs) == 0 and len(clusters) == 0
    assert list(clusters.columns) == ["gene", "component", "component_size", "community", "community_size"]
    with pytest.raises(TypeError):
        orvandel.score(EXAMPLE, 0.3, clusters="yes")
    with pytest.raises(ValueError, match="--seed"):
        orvandel.score(EXAMPLE, 0.3, clusters=True, seed=-1)

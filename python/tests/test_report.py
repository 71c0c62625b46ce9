"""orvandel.report(pairs, path): the command line's --report page for the
same run, from the frame."""

import json
import re

import pytest

import orvandel

from conftest import EXAMPLE, real_table, run_cli


def page_data(path):
    text = path.read_text(encoding="utf-8")
    found = re.search(r'<script id="orvandel-data" type="application/json">(.*?)</script>', text, re.S)
    return json.loads(found.group(1))


@pytest.mark.parametrize("options", [{"details": True}, {"collapse": True, "details": True},
                                     {"pvalues": True, "details": True}])
def test_the_command_lines_page_for_the_same_run(options, tmp_path):
    table = real_table("roary_27_genomes.Rtab")
    flags = ["--" + name for name in options]
    status, console = run_cli(*flags, "--report", tmp_path / "cli.html", table, tmp_path / "pairs.tsv", 0.3)
    assert status == 0, console
    pairs = orvandel.score(table, 0.3, **options)
    orvandel.report(pairs, tmp_path / "py.html", table=table, **{k: v for k, v in options.items() if k != "details"})
    cli, py = page_data(tmp_path / "cli.html"), page_data(tmp_path / "py.html")
    assert set(py) == set(cli)
    assert py["histogram"].pop("of") == "scored"
    for key in ("histogram", "pairs", "network"):
        assert py[key] == cli[key], key
    assert py["clusters"]["largest"] == cli["clusters"]["largest"]
    assert py["top_pairs"] == cli["top_pairs"]
    assert py["degrees"] == cli["degrees"]
    assert py["significance"] is None if "pvalues" not in options else py["significance"]["q_at_most_005"] >= 0


def test_a_frame_alone_and_bad_arguments(tmp_path):
    pairs = orvandel.score(EXAMPLE, 0.3)
    orvandel.report(pairs, tmp_path / "frame.html", edges=10, annotations={pairs["gene_a"][0]: "<kinase>"})
    data = page_data(tmp_path / "frame.html")
    assert data["histogram"]["of"] == "frame" and sum(data["histogram"]["counts"]) == len(pairs)
    assert len(data["network"]["edges"]) == 10
    assert "<kinase>" in data["annotations"].values() or data["annotations"] == {}
    assert "<kinase>" not in (tmp_path / "frame.html").read_text()
    with pytest.raises(TypeError):
        orvandel.report([1, 2], tmp_path / "x.html")
    with pytest.raises(ValueError, match="edges"):
        orvandel.report(pairs, tmp_path / "x.html", edges=-1)
    with pytest.raises(ValueError, match="lacks"):
        orvandel.report(pairs.assign(gene_a="nothing"), tmp_path / "x.html", table=EXAMPLE)
    with pytest.raises(OSError):
        orvandel.report(pairs, tmp_path / "no" / "such" / "folder.html")
    assert not (tmp_path / "x.html").exists()

"""pvalues=True and max_q= against the command line's columns."""

import orvandel
from conftest import EXAMPLE, real_table, run_cli


def cli_lines(table, threshold, tmp_path, *options):
    out = tmp_path / "cli_pairs.tsv"
    status, report = run_cli(*options, table, out, threshold)
    assert status == 0, report
    return [line.split("\t") for line in out.read_text().splitlines()]


def test_p_and_q_values_are_the_command_lines(tmp_path):
    for table in (EXAMPLE, real_table("roary_27_genomes.Rtab")):
        lines = cli_lines(table, 0.3, tmp_path, "--pvalues")
        frame = orvandel.score(table, 0.3, pvalues=True)
        assert list(frame.columns) == ["gene_a", "gene_b", "wmi", "p_value", "q_value"]
        assert frame.attrs["null"] == "fisher"
        assert frame.attrs["pairs_tested"] == frame.attrs["pairs_total"]
        assert [[a, b, f"{p:.6e}", f"{q:.6e}"] for a, b, p, q in
                zip(frame["gene_a"], frame["gene_b"], frame["p_value"], frame["q_value"])] == \
            [[line[0], line[1], line[3], line[4]] for line in lines]
        kept = orvandel.score(table, 0.3, pvalues=True, max_q=0.05, details=True)
        assert list(kept.columns)[-2:] == ["p_value", "q_value"]
        assert len(kept) == len(cli_lines(table, 0.3, tmp_path, "--pvalues", "--max-q", "0.05"))
        assert (kept["q_value"] <= 0.05).all()
    assert "p_value" not in orvandel.score(EXAMPLE, 0.3).columns

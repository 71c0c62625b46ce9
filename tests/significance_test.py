#!/usr/bin/env python3
"""--pvalues and --max-q, checked against Debian's scipy (fisher_exact,
hypergeom) and statsmodels (multipletests, fdr_bh) on every pair of real
and simulated tables, cells other than 0 and 1 included; the q-values
under the options that choose pairs and across shards; Fisher's test on
genes drawn independently.

    significance_test.py ORVANDEL DATA_DIR
"""
import json
import math
import os
import subprocess
import sys
import unittest
import xml.etree.ElementTree as ElementTree

import numpy as np
from scipy.special import logsumexp
from scipy.stats import fisher_exact, hypergeom
from statsmodels.stats.multitest import multipletests

from scratch_folder import ScratchFolderTest

ORVANDEL = os.path.abspath(sys.argv.pop(1))
DATA = os.path.abspath(sys.argv.pop(1))
# Below this the printed value of a p-value is a subnormal double, whose
# relative precision is not that of the others.
SMALLEST_NORMAL = 2.2250738585072014e-308


def run(*arguments, check=True):
    done = subprocess.run([ORVANDEL, *map(str, arguments)], capture_output=True, text=True)
    if check and done.returncode != 0:
        raise AssertionError(f"orvandel {arguments} failed: {done.stderr}")
    return done


def read_lines(path):
    with open(path, encoding="utf-8") as result:
        return [line.rstrip("\n").split("\t") for line in result]


def write_table(path, rows, features=None):
    """rows: (label, cells) with cells as text."""
    count = len(rows[0][1])
    header = features or [f"f{c}" for c in range(count)]
    with open(path, "w", encoding="utf-8") as table:
        table.write("gene\t" + "\t".join(header) + "\n")
        for label, cells in rows:
            table.write(label + "\t" + "\t".join(cells) + "\n")


def reference_log_p(both, only_first, only_second, neither):
    """ln of the two-sided p-value from scipy's hypergeometric law: the
    probabilities no larger than the observed one times 1 + 1e-7."""
    n = both + only_first + only_second + neither
    first = both + only_first
    second = both + only_second
    low = max(0, first + second - n)
    support = np.arange(low, min(first, second) + 1)
    if len(support) == 1:
        return 0.0
    log_pmf = hypergeom.logpmf(support, n, first, second)
    observed = log_pmf[both - low]
    kept = log_pmf[log_pmf <= observed + math.log1p(1e-7)]
    return min(0.0, float(logsumexp(kept)))


class ReferencePValues:
    """Per distinct table, scipy's p-value, checked once against
    fisher_exact where that test's own tie tolerance (1e-14) cannot
    differ from 1e-7."""

    def __init__(self, test):
        self.test = test
        self.cache = {}

    def __call__(self, counts):
        if counts not in self.cache:
            log_p = reference_log_p(*counts)
            n = sum(counts)
            first, second = counts[0] + counts[1], counts[0] + counts[2]
            low = max(0, first + second - n)
            support = np.arange(low, min(first, second) + 1)
            log_pmf = hypergeom.logpmf(support, n, first, second)
            observed = log_pmf[counts[0] - low]
            near_tie = np.any((log_pmf > observed + 1e-14) & (log_pmf <= observed + 1.01e-7))
            if len(support) > 1 and log_p > math.log(1e-280) and not near_tie:
                scipy_p = fisher_exact([[counts[0], counts[1]], [counts[2], counts[3]]]).pvalue
                self.test.assertLessEqual(abs(scipy_p - math.exp(log_p)), 1e-9 * scipy_p, counts)
            self.cache[counts] = log_p
        return self.cache[counts]


def assert_close(test, printed, log_reference, what):
    """The printed %.6e value against the reference, relative error at
    most 1e-6; a reference below the smallest positive double prints 0."""
    value = float(printed)
    if log_reference < math.log(5e-324) - 1:
        test.assertEqual(value, 0.0, what)
        return
    reference = math.exp(log_reference)
    if reference < SMALLEST_NORMAL:
        test.assertGreater(value, 0.0, what)
        test.assertLessEqual(abs(math.log(value) - log_reference), 1e-2, what)
        return
    test.assertLessEqual(abs(value - reference), 1e-6 * reference, f"{what}: {printed} against {reference!r}")


def binarised_orthogroups(path, rows):
    """The orthogroup table's first rows as published (gene counts, so
    many cells are neither 0 nor 1), Total dropped."""
    with open(os.path.join(DATA, "orthofinder_26_genomes.GeneCount.tsv"), encoding="utf-8") as source:
        lines = [line.rstrip("\r\n").split("\t") for line in source][: rows + 1]
    with open(path, "w", encoding="utf-8") as table:
        for fields in lines:
            table.write("\t".join(fields[:-1]) + "\n")


def odd_table(path, genes=60, features=2500, seed=5):
    """Genes copied from a few parents with noise, so that p-values run
    from 1 to far below the smallest double, with cells of 2, 0.5 and nan
    here and there and a gene of all 1s and one of all 0s."""
    rng = np.random.default_rng(seed)
    rows = []
    parents = [rng.random(features) < share for share in (0.5, 0.2, 0.05, 0.9)]
    for g in range(genes - 2):
        parent = parents[g % len(parents)]
        flip = rng.random(features) < rng.choice([0.0, 0.02, 0.2, 0.5])
        cells = np.where(parent ^ flip, "1", "0").astype(object)
        if g % 3 == 0:
            odd = rng.random(features) < 0.03
            cells[odd] = rng.choice(["2", "0.5", "nan"], size=int(odd.sum()))
        rows.append((f"g{g}", list(cells)))
    rows.append(("all_ones", ["1"] * features))
    rows.append(("all_zeros", ["0"] * features))
    write_table(path, rows)


class PValuesTest(ScratchFolderTest):
    def result(self, table, threshold, *options, name="out.tsv"):
        out = self.path(name)
        run(*options, "--pvalues", "--details", "--header", table, out, threshold)
        lines = read_lines(out)
        self.assertEqual(lines[0][-2:], ["p_value", "q_value"])
        self.assertEqual(lines[0][3:8], ["direction", "both", "only_first", "only_second", "neither"])
        return lines[1:]

    def check_every_pair(self, table, *options):
        """Every pair of the run written (-inf), each p against scipy, the
        q-values against statsmodels over all of them."""
        reference = ReferencePValues(self)
        lines = self.result(table, "-inf", *options)
        log_p = []
        for line in lines:
            counts = tuple(int(value) for value in line[4:8])
            log_p.append(reference(counts))
            assert_close(self, line[8], log_p[-1], f"p of {line[:2]} {counts}")
        q = multipletests(np.exp(np.array(log_p)), method="fdr_bh")[1]
        for line, expected in zip(lines, q):
            self.assertLessEqual(abs(float(line[9]) - expected), 1e-6 * expected, f"q of {line[:2]}")
        return lines

    def test_every_pair_against_scipy_and_statsmodels(self):
        # The Roary table with identical profiles once (615 genes), the
        # first orthogroups with their gene counts, and a simulated table
        # whose p-values reach below the smallest double.
        binarised_orthogroups(self.path("orthogroups.tsv"), 300)
        odd_table(self.path("odd.tsv"))
        cases = [
            (os.path.join(DATA, "roary_27_genomes.Rtab"), ["--collapse"]),
            (self.path("orthogroups.tsv"), []),
            (self.path("odd.tsv"), []),
        ]
        for table, options in cases:
            with self.subTest(table=os.path.basename(table)):
                lines = self.check_every_pair(table, *options)
                self.assertGreater(len(lines), 1000)
        # The simulated table covers what it is for.
        printed = [float(line[8]) for line in self.result(self.path("odd.tsv"), "-inf")]
        self.assertIn(0.0, printed)
        self.assertIn(1.0, printed)
        self.assertTrue(any(0 < p < 1e-200 for p in printed))

    def test_pairs_the_options_choose(self):
        odd_table(self.path("t.tsv"), genes=40, features=120, seed=9)
        table = self.path("t.tsv")
        every = {tuple(line[:2]): line for line in self.result(table, "-inf", name="all.tsv")}
        p_of = {pair: float(line[8]) for pair, line in every.items()}
        q_of = {pair: float(line[9]) for pair, line in every.items()}

        def bh_over(pairs):
            pairs = list(pairs)
            return dict(zip(pairs, multipletests([p_of[pair] for pair in pairs], method="fdr_bh")[1]))

        def same_q(lines, expected, what):
            self.assertTrue(lines, what)
            for line in lines:
                pair = tuple(line[:2])
                self.assertEqual(line[8], every[pair][8], what)
                self.assertLessEqual(abs(float(line[9]) - expected[pair]), 2e-6 * expected[pair], (what, pair))

        # A threshold, --only and --top write fewer pairs; m is still every
        # pair scored, so the q-values are those of the full run.
        for options in ([], ["--only", "associated"], ["--top", "2"]):
            lines = self.result(table, "0.2", *options)
            same_q(lines, q_of, options)
        # --genes and the prevalence bounds score fewer pairs: m is those.
        with open(self.path("genes.txt"), "w", encoding="utf-8") as genes:
            genes.write("g3\ng7\n")
        listed = [pair for pair in every if "g3" in pair or "g7" in pair]
        same_q(self.result(table, "-inf", "--genes", self.path("genes.txt")), bh_over(listed), "--genes")
        summary = self.path("s.json")
        run("--pvalues", "--summary", summary, "--genes", self.path("genes.txt"), table, self.path("o.tsv"), "0.2")
        with open(summary, encoding="utf-8") as text:
            facts = json.load(text)["significance"]
        self.assertEqual(facts["null"], "fisher")
        self.assertEqual(facts["tested"], len(listed))

    def test_collapse_counts_representatives(self):
        # Two copies of a profile: --collapse scores the pairs of the
        # representatives only.
        rows = [("a", list("110011")), ("b", list("110011")), ("c", list("100111")), ("d", list("011000")),
                ("e", list("111000"))]
        write_table(self.path("t.tsv"), rows)
        lines = self.result(self.path("t.tsv"), "-inf", "--collapse")
        self.assertEqual(len(lines), 6)
        q = multipletests([float(line[8]) for line in lines], method="fdr_bh")[1]
        for line, expected in zip(lines, q):
            self.assertAlmostEqual(float(line[9]), expected, delta=1e-6 * expected)

    def test_max_q(self):
        odd_table(self.path("t.tsv"), genes=30, features=100, seed=3)
        table = self.path("t.tsv")
        every = self.result(table, "-inf", name="all.tsv")
        for threshold, q in (("0.1", "0.05"), ("-inf", "0.01"), ("-inf", "1")):
            with self.subTest(threshold=threshold, q=q):
                expected = [line for line in every
                            if float(line[9]) <= float(q) and (threshold == "-inf" or float(line[2]) >= float(threshold))]
                done = run("--max-q", q, "--pvalues", "--details", "--header", table, self.path("q.tsv"), threshold)
                self.assertEqual(read_lines(self.path("q.tsv"))[1:], expected)
                self.assertIn(f"Pairs written = {len(expected)}\n", done.stdout)
        self.assertTrue(0 < sum(float(line[9]) <= 0.01 for line in every) < len(every))
        for arguments, message in ((["--max-q", "0.1"], "give it with --pvalues"),
                                   (["--pvalues", "--max-q", "0"], "above 0 and at most 1"),
                                   (["--pvalues", "--max-q", "1.5"], "above 0 and at most 1"),
                                   (["--pvalues", "--max-q", "nan"], "above 0 and at most 1")):
            done = run(*arguments, table, self.path("bad.tsv"), "0.1", check=False)
            self.assertNotEqual(done.returncode, 0, arguments)
            self.assertIn(message, done.stderr + done.stdout, arguments)
            self.assertFalse(os.path.exists(self.path("bad.tsv")))

    def test_columns_summary_and_graphml(self):
        odd_table(self.path("t.tsv"), genes=20, features=80, seed=4)
        table = self.path("t.tsv")
        run("--pvalues", "--header", table, self.path("plain.tsv"), "0.05")
        plain = read_lines(self.path("plain.tsv"))
        self.assertEqual(plain[0], ["gene_a", "gene_b", "wmi", "p_value", "q_value"])
        details = self.result(table, "0.05")
        self.assertEqual([line[:3] + line[8:] for line in details], plain[1:])
        for line in plain[1:]:
            for value in line[3:]:
                self.assertRegex(value, r"^\d\.\d{6}e[-+]\d{2,3}$")

        summary = self.path("s.json")
        run("--pvalues", "--summary", summary, table, self.path("all.tsv"), "-inf")
        with open(summary, encoding="utf-8") as text:
            facts = json.load(text)["significance"]
        q = [float(line[4]) for line in read_lines(self.path("all.tsv"))]
        self.assertEqual(facts["tested"], len(q))
        for bound in ("0.01", "0.05", "0.1"):
            self.assertEqual(facts["q_at_most"][bound], sum(value <= float(bound) for value in q), bound)
        run(table, self.path("plainer.tsv"), "0.05", "--summary", summary)
        with open(summary, encoding="utf-8") as text:
            self.assertNotIn("significance", json.load(text))

        run("--pvalues", "--details", table, self.path("g.graphml"), "0.05")
        namespace = {"g": "http://graphml.graphdrawing.org/xmlns"}
        document = ElementTree.parse(self.path("g.graphml")).getroot()
        keys = {key.get("id"): key.get("attr.type") for key in document.findall("g:key", namespace)}
        self.assertEqual((keys["p_value"], keys["q_value"]), ("double", "double"))
        edges = []
        for edge in document.iter("{http://graphml.graphdrawing.org/xmlns}edge"):
            data = {item.get("key"): item.text for item in edge.findall("g:data", namespace)}
            edges.append([edge.get("source"), edge.get("target"), data["p_value"], data["q_value"]])
        self.assertEqual(edges, [line[:2] + line[3:] for line in plain[1:]])

    def test_shards_have_the_q_values_of_one_run(self):
        odd_table(self.path("t.tsv"), genes=50, features=90, seed=8)
        table = self.path("t.tsv")
        run("--pvalues", "--details", "--header", table, self.path("one.tsv"), "0.1")
        joined = b""
        for k in range(1, 5):
            run("--pvalues", "--details", "--header", "--shard", f"{k}/4", table, self.path(f"s{k}.tsv"), "0.1")
            with open(self.path(f"s{k}.tsv"), "rb") as shard:
                joined += shard.read()
        with open(self.path("one.tsv"), "rb") as one:
            self.assertEqual(joined, one.read())


class TreeQValuesTest(ScratchFolderTest):
    def test_q_values_with_a_tree(self):
        """At -inf every pair is compared with the tree null, and the
        q-values are the textbook ones over all of them; at a threshold
        the written pairs keep their p-values and get q-values no lower
        than those (pairs below it count with p = 1)."""
        odd_table(self.path("t.tsv"), genes=60, features=120, seed=4)
        table = self.path("t.tsv")
        options = ["--pvalues", "--tree", "profiles", "--null-pairs", "300000"]

        def written(threshold, name):
            run(*options, table, self.path(name), threshold)
            return {tuple(line[:2]): (float(line[3]), float(line[4])) for line in read_lines(self.path(name))}

        every = written("-inf", "all.tsv")
        genes = len(read_lines(table)) - 1
        self.assertEqual(len(every), genes * (genes - 1) // 2)
        pairs = list(every)
        q = multipletests([every[pair][0] for pair in pairs], method="fdr_bh")[1]
        for pair, expected in zip(pairs, q):
            self.assertLessEqual(abs(every[pair][1] - expected), 1e-6 * expected, pair)
        self.assertTrue(any(p < 0.01 for p, _ in every.values()))
        some = written("0.2", "some.tsv")
        self.assertTrue(0 < len(some) < len(every))
        for pair, (p, q_value) in some.items():
            self.assertEqual(p, every[pair][0], pair)
            self.assertGreaterEqual(q_value, every[pair][1] * (1 - 1e-6), pair)


class CalibrationTest(ScratchFolderTest):
    def test_fisher_on_independent_genes(self):
        """Genes drawn independently, each with its own prevalence: the
        share of pairs with p <= alpha is at most alpha (the test is
        exact, so somewhat below it for discrete tables) and not far
        below; no pair reaches q <= 0.05."""
        rng = np.random.default_rng(17)
        genes, genomes = 300, 150
        prevalence = rng.uniform(0.05, 0.95, size=genes)
        cells = rng.random((genes, genomes)) < prevalence[:, None]
        write_table(self.path("null.tsv"), [(f"g{g}", np.where(cells[g], "1", "0")) for g in range(genes)])
        run("--pvalues", self.path("null.tsv"), self.path("out.tsv"), "-inf")
        lines = read_lines(self.path("out.tsv"))
        p = np.array([float(line[3]) for line in lines])
        q = np.array([float(line[4]) for line in lines])
        self.assertEqual(len(p), genes * (genes - 1) // 2)
        for alpha in (0.001, 0.01, 0.05, 0.1, 0.25):
            share = float(np.mean(p <= alpha))
            print(f"independent genes: share of pairs with p <= {alpha}: {share:.4f}", file=sys.stderr)
            self.assertLessEqual(share, alpha * 1.1 + 0.001, alpha)
            self.assertGreaterEqual(share, alpha * 0.6, alpha)
        self.assertLessEqual(int(np.sum(q <= 0.05)), 2)


if __name__ == "__main__":
    unittest.main()

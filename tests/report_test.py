#!/usr/bin/env python3
"""--report FILE: the page's data against the run's own files (the result
lines, --details and --pvalues columns, --clusters, a --summary at -inf
for every pair's score), with the other options and compressed results;
the result unchanged by it, and refusals before any file is written.

    report_test.py ORVANDEL_BINARY REAL_DATA_DIR
"""
import collections
import gzip
import json
import os
import re
import subprocess
import sys
import unittest

from scratch_folder import ScratchFolderTest

BINARY = os.path.abspath(sys.argv.pop(1))
REAL_DATA = os.path.abspath(sys.argv.pop(1))
ROARY = os.path.join(REAL_DATA, "roary_27_genomes.Rtab")
EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "pangenome_small.tsv")
GZ = ".gz" if os.environ.get("ORVANDEL_GZIP_RESULTS", "1") == "1" else ""
# Sanitizer builds run many times slower: there the real table gives way to
# the bundled example, which goes through the same code.
TABLE = EXAMPLE if os.environ.get("ORVANDEL_SANITIZED") == "1" else ROARY


def run(*arguments):
    done = subprocess.run([BINARY, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert done.stderr == b"", done.stderr
    return done.returncode, done.stdout.decode("utf-8", "replace")


def read_bytes(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rb") as data:
        return data.read()


def page_data(path):
    with open(path, encoding="utf-8") as page:
        text = page.read()
    found = re.search(r'<script id="orvandel-data" type="application/json">(.*?)</script>', text, re.S)
    return text, json.loads(found.group(1))


def best_lines(path, count):
    """Result lines as fields, best score first, ties in line order."""
    lines = [line.split("\t") for line in read_bytes(path).decode("utf-8").splitlines() if line]
    if lines and lines[0][0] == "gene_a":
        lines = lines[1:]
    return sorted(lines, key=lambda fields: -float(fields[2]))[:count]


class ReportTest(ScratchFolderTest):
    def score(self, table, threshold, *options, result="pairs.tsv"):
        code, console = run(*options, table, self.path(result), threshold)
        self.assertEqual(code, 0, console)
        return console

    def test_page_data_against_the_runs_own_files(self):
        cases = [((), "pairs.tsv"), (("--collapse",), "pairs.tsv" + GZ), (("--only", "associated"), "pairs.tsv"),
                 (("--top", "3", "--header"), "pairs.tsv"), (("--pvalues",), "pairs.tsv"),
                 (("--min-prevalence", "0.2", "--report-edges", "50"), "pairs.graphml" + GZ)]
        for options, result in cases:
            with self.subTest(options=options, result=result):
                self.check_report(TABLE, "0.3", options, result)

    def check_report(self, table, threshold, options, result):
        plain = "plain" + result[result.index("."):]
        console = self.score(table, threshold, *options, result=plain)
        with_report = self.score(table, threshold, *options, "--report", self.path("report.html"), result=result)
        self.assertEqual(with_report, console)
        self.assertEqual(read_bytes(self.path(result)), read_bytes(self.path(plain)))
        text, data = page_data(self.path("report.html"))
        self.assertLess(len(text.encode()), 5 * 1024 * 1024)
        self.assertIn("Content-Security-Policy", text)

        # Every scored pair's score, as a run at -inf counts them all.
        self.score(table, "-inf", *[o for o in options if o not in ("--header",)], "--summary",
                   self.path("all.json"), result="all.tsv")
        with open(self.path("all.json")) as summary:
            everything = json.load(summary)
        if not any(o in options for o in ("--only", "--top")):
            counts = everything["histogram"]["counts"]
            self.assertEqual(data["histogram"]["counts"], counts)
            self.assertEqual(data["histogram"]["negative"], everything["histogram"]["negative"])
        self.assertEqual(data["pairs"]["scored"], everything["pairs"]["scored"])
        self.assertEqual(sum(data["histogram"]["counts"]) + data["histogram"]["negative"] + data["histogram"]["nan"],
                         everything["pairs"]["scored"])

        # Top pairs and the network: the best lines of a --details run.
        details = ["--details"] + (["--pvalues"] if "--pvalues" in options else [])
        kept_options = [o for o in options if o not in ("--header", "--report-edges", "50")]
        self.score(table, threshold, *kept_options, *details, result="details.tsv")
        best = best_lines(self.path("details.tsv"), 2000)
        lines = {(fields[0], fields[1]): fields for fields in best_lines(self.path("details.tsv"), 10 ** 9)}
        top = data["top_pairs"]
        self.assert_best([(p[0], p[1]) for p in top], best[:100], lines)
        for pair in top:
            self.assertEqual([f"{pair[2]:.10f}", pair[3], *map(str, pair[4:8])], lines[pair[0], pair[1]][2:8])
        if "--pvalues" in options:
            self.assertIsNotNone(data["significance"])
            for pair in top:
                p_value = float(lines[pair[0], pair[1]][8])
                self.assertAlmostEqual(pair[8], p_value, delta=p_value * 1e-6)
        limit = data["network"]["limit"]
        nodes = [node[0] for node in data["network"]["nodes"]]
        drawn = [(nodes[a], nodes[b]) for a, b, _, _ in data["network"]["edges"]]
        self.assert_best(drawn, best[:limit], lines)
        self.assertEqual(len(nodes), len({g for pair in drawn for g in pair}))

        # Degrees: the written lines per gene.
        degree = collections.Counter()
        for fields in best_lines(self.path("details.tsv"), 10 ** 9):
            degree[fields[0]] += 1
            degree[fields[1]] += 1
        distribution = dict(map(tuple, data["degrees"]["distribution"]))
        self.assertEqual({d: n for d, n in distribution.items() if d > 0}, dict(collections.Counter(degree.values())))

    def assert_best(self, pairs, best, lines):
        """`pairs` are the best lines, best first: the same scores as the
        lines (ten decimals; ties there may fall in either order), and
        every line above the last score among them."""
        pairs = list(pairs)
        self.assertEqual([lines[pair][2] for pair in pairs], [fields[2] for fields in best])
        if best:
            above = {(f[0], f[1]) for f in best if f[2] != best[-1][2]}
            self.assertLessEqual(above, set(pairs))

    def test_communities_are_those_of_the_clusters_file(self):
        self.score(ROARY, "0.3", "--clusters", self.path("clusters.tsv"), "--report", self.path("report.html"))
        _, data = page_data(self.path("report.html"))
        members = collections.defaultdict(list)
        with open(self.path("clusters.tsv")) as clusters:
            for line in clusters:
                gene, _, _, community, _ = line.rstrip("\n").split("\t")
                members[int(community)].append(gene)
        self.assertEqual(len(data["clusters"]["largest"]), 20)
        for community in data["clusters"]["largest"]:
            self.assertEqual(community["genes"], members[community["number"]][:500])
            self.assertEqual(community["size"], len(members[community["number"]]))
        network = data["network"]["nodes"]
        genes_community = {gene: number for number, genes in members.items() for gene in genes}
        self.assertTrue(all(community == genes_community[gene] for gene, community, *_ in network))

    def test_same_page_for_every_thread_count(self):
        pages = set()
        for threads in ("1", "3", "16"):
            self.score(TABLE, "0.3", "-t", threads, "--report", self.path("report.html"))
            with open(self.path("report.html"), "rb") as page:
                pages.add(page.read())
        self.assertEqual(len(pages), 1)

    def test_annotations_and_odd_labels(self):
        labels = ["</script><b>x", "a&b", "caf\u00e9", "g4", "g5"]
        rows = ["1100110011", "1100110010", "0011001100", "1010101010", "1100110011"]
        with open(self.path("t.tsv"), "w", encoding="utf-8") as table:
            table.write("gene\t" + "\t".join(f"f{k}" for k in range(10)) + "\n")
            for label, cells in zip(labels, rows):
                table.write(label + "\t" + "\t".join(cells) + "\n")
        with open(self.path("notes.tsv"), "w", encoding="utf-8") as notes:
            notes.write("gene\tproduct\n</script><b>x\tkinase <i>\n")
        self.score(self.path("t.tsv"), "0.1", "--annotations", self.path("notes.tsv"), "--report",
                   self.path("report.html"))
        text, data = page_data(self.path("report.html"))
        self.assertEqual(text.count("</script>"), 4)  # the page's own scripts only
        self.assertIn("</script><b>x", [pair[0] for pair in data["top_pairs"]] + [pair[1] for pair in data["top_pairs"]])
        self.assertEqual(data["annotations"], {"</script><b>x": "kinase <i>"})

    def test_refusals_touch_nothing(self):
        for options, message in [(("--shard", "1/2"), "--report needs the whole network"),
                                 (("--report-edges", "x"), "--report-edges needs a whole number"),
                                 (("--report-edges", "1000001"), "--report-edges needs a whole number")]:
            with self.subTest(options=options):
                code, console = run(*options, "--report", self.path("r.html"), EXAMPLE, self.path("p.tsv"), "0.3")
                self.assertEqual(code, 1)
                self.assertIn(message, console)
                self.assertFalse(os.path.exists(self.path("r.html")) or os.path.exists(self.path("p.tsv")))
        code, console = run("--report", self.path("p.tsv"), EXAMPLE, self.path("p.tsv"), "0.3")
        self.assertEqual(code, 1)
        self.assertIn("--report", console)
        # No pair at all: a page still, with empty plots.
        self.score(EXAMPLE, "5", "--report", self.path("empty.html"))
        _, data = page_data(self.path("empty.html"))
        self.assertEqual((data["top_pairs"], data["network"]["edges"]), ([], []))


if __name__ == "__main__":
    unittest.main()

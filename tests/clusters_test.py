#!/usr/bin/env python3
"""--clusters FILE: components against networkx on the result's own lines,
communities against what modularity and Leiden promise (connected, inside
one component, the quality igraph's Python Leiden reaches), the same bytes
for every thread count, and the result itself unchanged.

    clusters_test.py ORVANDEL_BINARY REAL_DATA_DIR
"""
import collections
import gzip
import json
import os
import random
import subprocess
import sys
import unittest

import igraph
import networkx

from scratch_folder import ScratchFolderTest

BINARY = os.path.abspath(sys.argv.pop(1))
REAL_DATA = os.path.abspath(sys.argv.pop(1))
ROARY = os.path.join(REAL_DATA, "roary_27_genomes.Rtab")
EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "examples", "pangenome_small.tsv")
GZ = ".gz" if os.environ.get("ORVANDEL_GZIP_RESULTS", "1") == "1" else ""
COLUMNS = ["gene", "component", "component_size", "community", "community_size"]


def run(*arguments):
    done = subprocess.run([BINARY, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert done.stderr == b"", done.stderr
    return done.returncode, done.stdout.decode("utf-8", "replace")


def read_rows(path):
    opener = gzip.open if path.endswith(".gz") else open
    with opener(path, "rt", encoding="utf-8", newline="") as text:
        return [line[:-1].split("\t") for line in text]


def table_order(table):
    with open(table, encoding="utf-8", newline="") as text:
        next(text)
        return {line.split("\t", 1)[0]: k for k, line in enumerate(text)}


def numbered_by_size(groups, order):
    """{gene: number}, groups numbered from 1 by decreasing size, then by
    their first gene in table order."""
    ranked = sorted(groups, key=lambda genes: (-len(genes), min(order[g] for g in genes)))
    return {gene: number for number, genes in enumerate(ranked, 1) for gene in genes}


class ClustersTest(ScratchFolderTest):
    def score(self, table, threshold, *options, result="pairs.tsv"):
        code, console = run(*options, table, self.path(result), threshold)
        self.assertEqual(code, 0, console)
        return console

    def check_clusters(self, table, threshold, *options):
        """One run with --clusters against the graph of its own result lines."""
        self.score(table, threshold, "--header", "--clusters", self.path("clusters.tsv"), "--summary",
                   self.path("summary.json"), *options)
        pairs = read_rows(self.path("pairs.tsv"))[1:]
        graph = networkx.Graph()
        graph.add_weighted_edges_from((a, b, float(w)) for a, b, w, *_ in pairs)
        rows = read_rows(self.path("clusters.tsv"))
        self.assertEqual(rows[0], COLUMNS)
        clusters = {gene: [int(v) for v in values] for gene, *values in rows[1:]}
        order = table_order(table)
        # One line per gene with a pair, in table order.
        self.assertEqual([row[0] for row in rows[1:]], sorted(graph.nodes, key=order.get))

        components = list(networkx.connected_components(graph))
        expected = numbered_by_size(components, order)
        self.assertEqual({g: c[0] for g, c in clusters.items()}, expected)
        sizes = collections.Counter(expected.values())
        self.assertTrue(all(c[1] == sizes[c[0]] for c in clusters.values()))

        communities = collections.defaultdict(set)
        for gene, (component, _, community, _) in clusters.items():
            communities[community].add(gene)
        self.assertEqual({g: c[2] for g, c in clusters.items()}, numbered_by_size(communities.values(), order))
        for genes in communities.values():
            self.assertEqual(len({clusters[g][0] for g in genes}), 1)  # inside one component
            self.assertTrue(networkx.is_connected(graph.subgraph(genes)))  # Leiden's guarantee
            self.assertTrue(all(clusters[g][3] == len(genes) for g in genes))

        with open(self.path("summary.json")) as summary:
            counts = json.load(summary)["clusters"]
        quality = networkx.community.modularity(graph, communities.values(), weight="weight")
        self.assertAlmostEqual(counts["modularity"], quality, places=8)
        self.assertEqual(counts["genes"], graph.number_of_nodes())
        self.assertEqual(counts["components"], len(components))
        self.assertEqual(counts["communities"], len(communities))
        self.assertEqual(counts["largest_component"], max(map(len, components)))
        self.assertEqual(counts["largest_community"], max(map(len, communities.values())))
        return graph, clusters, counts

    def test_real_table_against_networkx_and_python_leiden(self):
        graph, _, counts = self.check_clusters(ROARY, "0.3")
        # Python's Leiden in igraph on the same graph, from a few seeds: ours
        # reaches the modularity it reaches.
        python_graph = igraph.Graph.from_networkx(graph)
        best = 0.0
        for seed in range(5):
            random.seed(seed)
            found = python_graph.community_leiden(objective_function="modularity", weights="weight", n_iterations=-1)
            best = max(best, python_graph.modularity(found.membership, weights="weight"))
        self.assertGreater(counts["modularity"], best - 0.02)

    def test_selection_options(self):
        for options in [("--collapse",), ("--only", "associated", "--details"), ("--top", "2"),
                        ("--min-prevalence", "0.2")]:
            with self.subTest(options=options):
                self.check_clusters(EXAMPLE, "0.3", *options)

    def test_same_bytes_for_every_thread_count_and_result_unchanged(self):
        self.score(ROARY, "0.3", result="plain.tsv")
        outputs = set()
        for threads in ("1", "2", "7", "16"):
            self.score(ROARY, "0.3", "-t", threads, "--clusters", self.path("clusters.tsv"))
            with open(self.path("clusters.tsv"), "rb") as clusters, open(self.path("pairs.tsv"), "rb") as pairs, \
                    open(self.path("plain.tsv"), "rb") as plain:
                outputs.add(clusters.read())
                self.assertEqual(pairs.read(), plain.read())
        self.assertEqual(len(outputs), 1)
        # No header line without --header.
        self.assertNotEqual(next(iter(outputs)).split(b"\n")[0].split(b"\t")[0], b"gene")
        # Another seed is another run of Leiden, each reproducible.
        seeded = set()
        for _ in range(2):
            self.score(ROARY, "0.3", "--seed", "7", "--clusters", self.path("seeded.tsv"))
            with open(self.path("seeded.tsv"), "rb") as clusters:
                seeded.add(clusters.read())
        self.assertEqual(len(seeded), 1)

    def test_graphml_and_gzip_results_carry_the_clusters(self):
        self.score(EXAMPLE, "0.3", "--clusters", self.path("clusters.tsv"), result="pairs.graphml" + GZ)
        graph = networkx.read_graphml(self.path("pairs.graphml" + GZ))
        clusters = {gene: [int(v) for v in values] for gene, *values in read_rows(self.path("clusters.tsv"))}
        for gene, facts in graph.nodes(data=True):
            if facts["degree"] == 0:
                self.assertNotIn("component", facts)
                continue
            self.assertEqual([facts[name] for name in COLUMNS[1:]], clusters[gene])
        self.assertEqual(len(clusters), sum(1 for _, d in graph.degree() if d > 0))
        # Without --clusters the GraphML has no cluster keys.
        self.score(EXAMPLE, "0.3", result="plain.graphml")
        with open(self.path("plain.graphml")) as plain:
            self.assertNotIn("community", plain.read())

    def test_edge_cases(self):
        # No pair: an empty file (the header alone with --header).
        self.score(EXAMPLE, "2", "--header", "--clusters", self.path("none.tsv"))
        self.assertEqual(read_rows(self.path("none.tsv")), [COLUMNS])
        # Every pair, scores of 0 among them: those weigh nothing in the
        # communities but join the components.
        _, clusters, counts = self.check_clusters(EXAMPLE, "-inf")
        self.assertEqual(counts["components"], 1)

    def test_refusals_touch_nothing(self):
        for options, message in [(("--shard", "1/2"), "--clusters needs the whole network"),
                                 (("--seed", "x"), "--seed needs a whole number"),
                                 (("--seed", "-1"), "--seed needs a whole number")]:
            with self.subTest(options=options):
                code, console = run(*options, "--clusters", self.path("c.tsv"), EXAMPLE, self.path("p.tsv"), "0.3")
                self.assertEqual(code, 1)
                self.assertIn(message, console)
                self.assertFalse(os.path.exists(self.path("c.tsv")) or os.path.exists(self.path("p.tsv")))
        code, console = run("--clusters", self.path("p.tsv"), EXAMPLE, self.path("p.tsv"), "0.3")
        self.assertEqual(code, 1)
        self.assertIn("--clusters", console)

    def test_a_missing_igraph_fails_the_run_that_needs_it_alone(self):
        # A file that is no library, found first by the loader.
        with open(self.path("libigraph.so.3"), "wb") as broken:
            broken.write(b"not a library")
        environment = dict(os.environ, LD_LIBRARY_PATH=self.work)
        plain = subprocess.run([BINARY, EXAMPLE, self.path("plain.tsv"), "0.3"], env=environment, capture_output=True)
        self.assertEqual(plain.returncode, 0)
        for option in ("--clusters", "--report"):
            with self.subTest(option):
                done = subprocess.run([BINARY, option, self.path("side"), EXAMPLE, self.path("p.tsv"), "0.3"],
                                      env=environment, capture_output=True)
                self.assertEqual((done.returncode, done.stderr), (1, b""))
                self.assertIn(b"Clusters Error: cannot load the igraph library", done.stdout)
                self.assertFalse(os.path.exists(self.path("side")) or os.path.exists(self.path("p.tsv")))


if __name__ == "__main__":
    unittest.main()

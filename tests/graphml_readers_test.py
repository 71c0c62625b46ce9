#!/usr/bin/env python3
"""GraphML results as networkx and igraph read them: the same edges, scores
and node facts as the result lines and the node table of the same run.

    graphml_readers_test.py ORVANDEL_BINARY REAL_DATA_DIR
"""
import gzip
import os
import subprocess
import sys
import tempfile
import unittest

import igraph
import networkx

BINARY = os.path.abspath(sys.argv.pop(1))
REAL_DATA = os.path.abspath(sys.argv.pop(1))
ROARY = os.path.join(REAL_DATA, "roary_27_genomes.Rtab")

# Labels a reader could lose or change: spaces at either end, markup
# characters, quotes, non-ASCII text, DEL, and one made of spaces only.
NASTY_LABELS = ["g 1", " a&b ", "<x>", "\"q'", "fo\u00e9\u4e2d\U0001F600", "  ", "x\x7fy]]>", "&amp;", "1"]
NASTY_TABLE = "gene\tf1\tf2\tf3\tf4\tf5\n" + "".join(
    label + "\t" + "\t".join(cells) + "\n"
    for label, cells in zip(NASTY_LABELS, ["11001", "11000", "00110", "10101", "11000", "01011", "11001", "10001",
                                           "00111"]))

NODE_COLUMNS = {"present": int, "prevalence": float, "entropy": float, "degree": int, "representative": str,
                "members": int}


def run(*arguments):
    done = subprocess.run([BINARY, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert done.stderr == b"", done.stderr
    return done.returncode, done.stdout.decode("utf-8", "replace")


def read_lines(path):
    with open(path, encoding="utf-8", newline="") as result:
        return [line[:-1].split("\t") for line in result]


def pairs_of(path):
    """Result lines: {(gene_a, gene_b): wmi}, the score parsed from its text."""
    return {(a, b): float(wmi) for a, b, wmi in read_lines(path)}


def node_table(path):
    """{gene: {column: value}} in table order, each value of its column's type."""
    header, *rows = read_lines(path)
    assert header[0] == "gene"
    return {row[0]: {name: NODE_COLUMNS[name](value) for name, value in zip(header[1:], row[1:])} for row in rows}


class GraphmlReaders(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.TemporaryDirectory()
        self.dir = self.scratch.name

    def tearDown(self):
        self.scratch.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def runs(self, table, threshold, *options):
        """The lines and the node table of a run, and its GraphML result."""
        status, report = run(*options, "--nodes", self.path("nodes.tsv"), table, self.path("pairs.tsv"), threshold)
        self.assertEqual(status, 0, report)
        status, graph_report = run(*options, table, self.path("pairs.graphml"), threshold)
        self.assertEqual(status, 0, graph_report)
        self.assertEqual(graph_report, report)  # the console report does not change either
        return pairs_of(self.path("pairs.tsv")), node_table(self.path("nodes.tsv")), self.path("pairs.graphml")

    def check_networkx(self, graphml, pairs, nodes):
        graph = networkx.read_graphml(graphml)
        self.assertFalse(graph.is_directed())
        self.assertEqual(list(graph.nodes), list(nodes))
        for gene, facts in nodes.items():
            self.assertEqual(graph.nodes[gene], dict(facts, name=gene), gene)
        self.assertEqual(graph.number_of_edges(), len(pairs))
        for (a, b), wmi in pairs.items():
            self.assertEqual(graph.edges[a, b], {"wmi": wmi}, (a, b))

    def check_igraph(self, graphml, pairs, nodes):
        graph = igraph.Graph.Read_GraphML(graphml)
        self.assertFalse(graph.is_directed())
        self.assertEqual(graph.vs["name"], list(nodes))
        for vertex in graph.vs:
            facts = vertex.attributes()
            del facts["id"]  # libxml2 hands "&" in attributes over as "&#38;"; the name is exact
            self.assertEqual(facts, dict(nodes[vertex["name"]], name=vertex["name"]))
        got = {(graph.vs[e.source]["name"], graph.vs[e.target]["name"]): e["wmi"] for e in graph.es}
        self.assertEqual(got, pairs)

    def test_real_table_reads_as_its_lines_and_node_table(self):
        if not os.path.exists(ROARY):
            self.skipTest(ROARY + " is not there")
        pairs, nodes, graphml = self.runs(ROARY, "0.3")
        self.assertGreater(len(pairs), 40000)
        self.check_networkx(graphml, pairs, nodes)
        self.check_igraph(graphml, pairs, nodes)

    def test_labels_come_back_exact(self):
        with open(self.path("nasty.tsv"), "w", encoding="utf-8", newline="") as table:
            table.write(NASTY_TABLE)
        pairs, nodes, graphml = self.runs(self.path("nasty.tsv"), "0")
        self.assertEqual(list(nodes), NASTY_LABELS)
        self.check_networkx(graphml, pairs, nodes)
        self.check_igraph(graphml, pairs, nodes)

    def test_same_bytes_for_every_thread_count_and_gzip_holds_them(self):
        table = ROARY if os.path.exists(ROARY) else os.path.join(os.path.dirname(__file__), "..", "examples",
                                                                 "pangenome_small.tsv")
        outputs = set()
        for threads in ["1", "2", "7"]:
            for name in ["t.graphml", "t.graphml.gz"]:
                status, report = run("-t", threads, table, self.path(name), "0.3")
                self.assertEqual(status, 0, report)
            with open(self.path("t.graphml"), "rb") as plain, open(self.path("t.graphml.gz"), "rb") as packed:
                text, members = plain.read(), packed.read()
            self.assertEqual(gzip.decompress(members), text)
            outputs.add((text, members))
        self.assertEqual(len(outputs), 1)


if __name__ == "__main__":
    unittest.main()

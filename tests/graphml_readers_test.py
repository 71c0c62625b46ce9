#!/usr/bin/env python3
"""GraphML results as networkx and igraph read them: the same edges, scores
and node facts as the result lines and the node table of the same run.

    graphml_readers_test.py ORVANDEL_BINARY REAL_DATA_DIR
"""
import collections
import gzip
import os
import subprocess
import sys
import unittest

import igraph
import networkx

from scratch_folder import ScratchFolderTest

BINARY = os.path.abspath(sys.argv.pop(1))
REAL_DATA = os.path.abspath(sys.argv.pop(1))
ROARY = os.path.join(REAL_DATA, "roary_27_genomes.Rtab")
# A build without ISA-L writes no .gz results.
GZIP_RESULTS = os.environ.get("ORVANDEL_GZIP_RESULTS", "1") == "1"
GZ = ".gz" if GZIP_RESULTS else ""

# Labels a reader could lose or change: spaces at either end, markup
# characters, quotes, non-ASCII text, DEL, and one made of spaces only.
NASTY_LABELS = ["g 1", " a&b ", "<x>", "\"q'", "fo\u00e9\u4e2d\U0001F600", "  ", "x\x7fy]]>", "&amp;", "1"]
NASTY_TABLE = "gene\tf1\tf2\tf3\tf4\tf5\n" + "".join(
    label + "\t" + "\t".join(cells) + "\n"
    for label, cells in zip(NASTY_LABELS, ["11001", "11000", "00110", "10101", "11000", "01011", "11001", "10001",
                                           "00111"]))

NODE_COLUMNS = {"present": int, "prevalence": float, "entropy": float, "degree": int, "representative": str,
                "members": int}
DETAIL_COLUMNS = [("direction", str), ("both", int), ("only_first", int), ("only_second", int), ("neither", int)]


def run(*arguments):
    done = subprocess.run([BINARY, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert done.stderr == b"", done.stderr
    return done.returncode, done.stdout.decode("utf-8", "replace")


def read_lines(path):
    with open(path, encoding="utf-8", newline="") as result:
        return [line[:-1].split("\t") for line in result]


def pairs_of(path):
    """Result lines: {(gene_a, gene_b): {"wmi": wmi, detail: value...}}, each
    value parsed from its text."""
    pairs = {}
    for a, b, wmi, *details in read_lines(path):
        pairs[a, b] = {"wmi": float(wmi)}
        pairs[a, b].update((name, kind(value)) for (name, kind), value in zip(DETAIL_COLUMNS, details))
    return pairs


def table_profiles(path):
    """[(label, cells)] of a table's text, each cell 1, 0 or None (neither)."""
    def state(text):
        try:
            value = float(text)
        except ValueError:
            return 0  # text without a number reads as 0
        return 1 if value == 1 else 0 if value == 0 else None
    with open(path, encoding="utf-8", newline="") as table:
        lines = table.read().replace("\r\n", "\n").splitlines()[1:]
    return [(fields[0], tuple(state(cell) for cell in fields[1:])) for fields in (line.split("\t") for line in lines)]


def node_table(path):
    """{gene: {column: value}} in table order, each value of its column's type."""
    header, *rows = read_lines(path)
    assert header[0] == "gene"
    return {row[0]: {name: NODE_COLUMNS[name](value) for name, value in zip(header[1:], row[1:])} for row in rows}


class GraphmlReaders(ScratchFolderTest):
    def runs(self, table, threshold, *options, graphml="pairs.graphml"):
        """The lines and the node table of a run, and its GraphML result
        (plain, whatever the name)."""
        status, report = run(*options, "--nodes", self.path("nodes.tsv"), table, self.path("pairs.tsv"), threshold)
        self.assertEqual(status, 0, report)
        status, graph_report = run(*options, table, self.path(graphml), threshold)
        self.assertEqual(status, 0, graph_report)
        self.assertEqual(graph_report, report)  # the console report does not change either
        if graphml.endswith(".gz"):
            with gzip.open(self.path(graphml)) as packed, open(self.path("unpacked.graphml"), "wb") as plain:
                plain.write(packed.read())
            graphml = "unpacked.graphml"
        return pairs_of(self.path("pairs.tsv")), node_table(self.path("nodes.tsv")), self.path(graphml)

    def check_networkx(self, graphml, pairs, nodes):
        """The graph holds `nodes` (gene: facts, in order) and `pairs`."""
        graph = networkx.read_graphml(graphml)
        self.assertFalse(graph.is_directed())
        self.assertEqual(list(graph.nodes), list(nodes))
        for gene, facts in nodes.items():
            self.assertEqual(graph.nodes[gene], dict(facts, name=gene), gene)
        self.assertEqual(graph.number_of_edges(), len(pairs))
        for (a, b), attributes in pairs.items():
            self.assertEqual(graph.edges[a, b], attributes, (a, b))

    def check_igraph(self, graphml, pairs, nodes):
        graph = igraph.Graph.Read_GraphML(graphml)
        self.assertFalse(graph.is_directed())
        self.assertEqual(graph.vs["name"], list(nodes))
        for vertex in graph.vs:
            facts = vertex.attributes()
            del facts["id"]  # libxml2 hands "&" in attributes over as "&#38;"; the name is exact
            self.assertEqual(facts, dict(nodes[vertex["name"]], name=vertex["name"]))
        got = {(graph.vs[e.source]["name"], graph.vs[e.target]["name"]): e.attributes() for e in graph.es}
        self.assertEqual(got, pairs)

    def test_real_table_reads_as_its_lines_and_node_table(self):
        if not os.path.exists(ROARY):
            self.skipTest(ROARY + " is not there")
        pairs, nodes, graphml = self.runs(ROARY, "0.3")
        self.assertGreater(len(pairs), 40000)
        self.check_networkx(graphml, pairs, nodes)
        self.check_igraph(graphml, pairs, nodes)

    def test_options_that_choose_pairs_and_genes(self):
        """Filters, --only, --top and --collapse as GraphML (gzip among them):
        the edges are the filtered result's lines, the nodes the genes that
        can be in one, counted here from the table."""
        if not os.path.exists(ROARY):
            self.skipTest(ROARY + " is not there")
        profiles = table_profiles(ROARY)
        features = len(profiles[0][1])

        def prevalence(cells):
            return sum(cell == 1 for cell in cells) / features

        first_of = {}
        for label, cells in profiles:
            first_of.setdefault(cells, label)
        cases = [
            (["--details", "--min-prevalence", "0.1", "--max-prevalence", "0.9"], "p.graphml" + GZ,
             lambda label, cells: 0.1 <= prevalence(cells) <= 0.9),
            (["--only", "dissociated", "--top", "2"], "p.graphml", lambda label, cells: True),
            (["--collapse", "--details", "--min-prevalence", "0.5"], "p.graphml" + GZ,
             lambda label, cells: first_of[cells] == label and prevalence(cells) >= 0.5),
        ]
        for options, name, takes_part in cases:
            with self.subTest(options=options, result=name):
                pairs, nodes, graphml = self.runs(ROARY, "0.3", *options, graphml=name)
                self.assertGreater(len(pairs), 100)
                in_graph = [label for label, cells in profiles if takes_part(label, cells)]
                # The node table lists every gene (one per profile with
                # --collapse); the graph those that take part.
                self.assertTrue(set(in_graph) <= set(nodes))
                self.assertEqual(len(nodes), len(first_of) if "--collapse" in options else len(profiles))
                named = collections.Counter(gene for pair in pairs for gene in pair)
                self.assertEqual({gene: facts["degree"] for gene, facts in nodes.items() if facts["degree"]}, named)
                self.check_networkx(graphml, pairs, {gene: nodes[gene] for gene in in_graph})
                self.check_igraph(graphml, pairs, {gene: nodes[gene] for gene in in_graph})

    def test_labels_come_back_exact(self):
        with open(self.path("nasty.tsv"), "w", encoding="utf-8", newline="") as table:
            table.write(NASTY_TABLE)
        pairs, nodes, graphml = self.runs(self.path("nasty.tsv"), "0")
        self.assertEqual(list(nodes), NASTY_LABELS)
        self.check_networkx(graphml, pairs, nodes)
        self.check_igraph(graphml, pairs, nodes)

    @unittest.skipUnless(GZIP_RESULTS, "this build writes no .gz results")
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

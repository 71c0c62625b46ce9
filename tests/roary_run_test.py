#!/usr/bin/env python3
"""Roary itself, run on small generated genomes: its gene_presence_absence.csv
read with --format roary-csv and its .Rtab read as it stands give one result,
and the CSV's genes carry the genomes and the products they were made with.

Arguments: the orvandel binary."""

import csv
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import roary_genomes  # noqa: E402

BINARY = None


def orvandel(*arguments):
    run = subprocess.run([BINARY, *arguments], capture_output=True, text=True)
    if run.returncode != 0:
        raise AssertionError(f"orvandel {' '.join(arguments)} failed: {run.stdout}")
    return run.stdout


class RoaryOutputs(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if os.environ.get("ORVANDEL_SANITIZED") == "1":
            raise unittest.SkipTest("a sanitizer build: this test spends its time in Roary, and the CSV reader "
                                    "runs under the sanitizers in table_formats_test")
        if shutil.which("roary") is None:
            raise AssertionError("roary is not installed (bash scripts/install-deps.sh --test installs it)")
        cls.folder = tempfile.mkdtemp(prefix="orvandel-roary-")
        genomes = os.path.join(cls.folder, "genomes")
        os.mkdir(genomes)
        cls.carried, cls.products = roary_genomes.write_genomes(genomes)
        gffs = sorted(glob.glob(os.path.join(genomes, "*.gff")))
        run = subprocess.run(["roary", "-p", "2", "-f", os.path.join(cls.folder, "roary"), *gffs],
                             capture_output=True, text=True, cwd=cls.folder, timeout=600)
        if run.returncode != 0:
            raise AssertionError(f"roary failed:\n{run.stdout}\n{run.stderr}")
        cls.csv = os.path.join(cls.folder, "roary", "gene_presence_absence.csv")
        cls.rtab = os.path.join(cls.folder, "roary", "gene_presence_absence.Rtab")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.folder, name)

    def test_csv_and_rtab_give_one_result(self):
        for threshold in ("-1", "0.3"):
            with self.subTest(threshold=threshold):
                orvandel("--details", "--nodes", self.path("rtab.nodes"), self.rtab, self.path("rtab.tsv"), threshold)
                orvandel("--format", "roary-csv", "--details", "--nodes", self.path("csv.nodes"), self.csv,
                         self.path("csv.tsv"), threshold)
                with open(self.path("rtab.tsv")) as a, open(self.path("csv.tsv")) as b:
                    rtab_pairs, csv_pairs = a.read(), b.read()
                self.assertTrue(rtab_pairs)
                self.assertEqual(csv_pairs, rtab_pairs)
                with open(self.path("rtab.nodes")) as a, open(self.path("csv.nodes")) as b:
                    rtab_nodes = [line.rstrip("\n").split("\t") for line in a]
                    csv_nodes = [line.rstrip("\n").split("\t") for line in b]
                self.assertEqual([row[:-1] for row in csv_nodes], rtab_nodes)
                self.assertEqual(csv_nodes[0][-1], "annotation")

    def test_genes_carry_the_genomes_and_products_they_were_made_with(self):
        # Each family's product names it; its genomes are known from the
        # generator, so the expected table needs none of Roary's output
        # but its gene names.
        with open(self.csv, newline="") as source:
            rows = list(csv.reader(source))
        header, genes = rows[0], rows[1:]
        genomes = header[14:]
        self.assertEqual(genomes, [f"genome_{k + 1}" for k in range(len(self.carried))])
        family_of = {product: k for k, product in enumerate(self.products)}
        self.assertEqual(sorted(family_of[row[2]] for row in genes), list(range(len(self.products))))
        with open(self.path("truth.tsv"), "w") as out:
            out.write("\t".join(["Gene", *genomes]) + "\n")
            for row in genes:
                family = family_of[row[2]]
                out.write("\t".join([row[0], *("1" if family in chosen else "0" for chosen in self.carried)]) + "\n")
        orvandel(self.path("truth.tsv"), self.path("truth.pairs"), "-1")
        orvandel("--format", "roary-csv", "--nodes", self.path("csv.nodes"), self.csv, self.path("csv.pairs"), "-1")
        with open(self.path("truth.pairs")) as a, open(self.path("csv.pairs")) as b:
            self.assertEqual(b.read(), a.read())
        with open(self.path("csv.nodes")) as nodes:
            annotation = {line.split("\t")[0]: line.rstrip("\n").split("\t")[-1] for line in list(nodes)[1:]}
        self.assertEqual(annotation, {row[0]: row[2] for row in genes})
        self.assertIn('kinase "K1"', annotation.values())


if __name__ == "__main__":
    BINARY = sys.argv.pop(1)
    unittest.main()

#!/usr/bin/env python3
"""The workflow's configuration, checked by Snakemake before any job runs.

    workflow_config_test.py SNAKEFILE ORVANDEL
"""
import os
import shutil
import subprocess
import sys
import unittest

from scratch_folder import ScratchFolderTest

SNAKEFILE, ORVANDEL = (os.path.abspath(path) for path in sys.argv[1:3])
del sys.argv[1:3]

TABLE = b"Gene\ta\tb\tc\td\ng1\t1\t1\t0\t0\ng2\t1\t0\t1\t0\ng3\t0\t1\t1\t1\n"


@unittest.skipIf(shutil.which("snakemake") is None, "Snakemake is not installed (install-deps.sh --test)")
class WorkflowConfigTest(ScratchFolderTest):
    def snakemake(self, result, *arguments):
        with open(self.path("t.tsv"), "wb") as handle:
            handle.write(TABLE)
        return subprocess.run(["snakemake", "--snakefile", SNAKEFILE, "--cores", "1", "--config", "table=t.tsv",
                               f"result={result}", f"orvandel={ORVANDEL}", "work=work", "shards=2", *arguments],
                              cwd=self.work, capture_output=True)

    def test_a_graphml_result_is_refused_before_any_job(self):
        for result in ("results/pairs.graphml", "results/pairs.graphml.gz"):
            with self.subTest(result):
                done = self.snakemake(result)
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(b"a GraphML network is one document and cannot be joined from shards",
                              done.stdout + done.stderr)
                self.assertFalse(os.path.exists(self.path("work")), "no job ran")

    def test_a_text_result_is_planned(self):
        done = self.snakemake("results/pairs.tsv", "-n")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        self.assertIn(b"gather", done.stdout)

    def test_clusters_and_report_after_gather(self):
        # A gzip result where the build writes one (ISA-L), a plain one elsewhere.
        result = "pairs.tsv.gz" if os.environ.get("ORVANDEL_GZIP_RESULTS", "1") == "1" else "pairs.tsv"
        done = self.snakemake(f"results/{result}", "clusters=results/clusters.tsv", "report=results/report.html",
                              "threshold=0")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        one = subprocess.run([ORVANDEL, "--clusters", "c.tsv", "--report", "r.html", "t.tsv", "one.tsv", "0"],
                             cwd=self.work, capture_output=True)
        self.assertEqual(one.returncode, 0)
        with open(self.path("results/clusters.tsv"), "rb") as made, open(self.path("c.tsv"), "rb") as single:
            self.assertEqual(made.read(), single.read())
        with open(self.path("results/report.html"), encoding="utf-8") as page:
            self.assertIn('id="orvandel-data"', page.read())
        self.assertFalse(os.path.exists(self.path(f"work/network/{result}")), "the job's own result is dropped")

    def test_a_table_in_another_format_with_annotations(self):
        csv_table = (b"Gene,Annotation,a,b,c,d\n\"g1\",\"x, y\",l1,l2,,\ng2,z,l3,,l4,\ng3,w,,l5,l6,l7\n"
                     b"g4,v,l8,,,l9\n")
        with open(self.path("t.csv"), "wb") as handle:
            handle.write(csv_table)
        with open(self.path("a.tsv"), "wb") as handle:
            handle.write(b"gene\tproduct\ng1\tkinase\n")
        done = subprocess.run(["snakemake", "--snakefile", SNAKEFILE, "--cores", "1", "--config", "table=t.csv",
                               "format=roary-csv", "annotations=a.tsv", "result=results/pairs.tsv",
                               f"orvandel={ORVANDEL}", "work=work", "shards=2", "threshold=-1"],
                              cwd=self.work, capture_output=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        one = subprocess.run([ORVANDEL, "--format", "roary-csv", "t.csv", "one.tsv", "-1"], cwd=self.work,
                             capture_output=True)
        self.assertEqual(one.returncode, 0)
        with open(self.path("results/pairs.tsv"), "rb") as joined, open(self.path("one.tsv"), "rb") as single:
            self.assertEqual(joined.read(), single.read())
        with open(self.path("work/shards/2-of-2.json"), "rb") as summary:
            self.assertIn(b'"--annotations": {"path": "a.tsv"', summary.read())


if __name__ == "__main__":
    unittest.main()

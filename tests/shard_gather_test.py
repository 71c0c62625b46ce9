#!/usr/bin/env python3
"""Shards of real runs, gathered, against one run of the same table.

    shard_gather_test.py ORVANDEL GENERATOR GATHER_SCRIPT HAVE_GZIP_RESULTS(0|1)
"""
import gzip
import os
import subprocess
import sys
import tempfile
import unittest

ORVANDEL, GENERATOR, GATHER = (os.path.abspath(path) for path in sys.argv[1:4])
# A build without ISA-L writes no .gz results.
RESULTS = ["pairs.tsv", "pairs.tsv.gz"] if sys.argv[4] == "1" else ["pairs.tsv"]
del sys.argv[1:5]


def run(arguments, folder, expect=0):
    done = subprocess.run(arguments, cwd=folder, capture_output=True)
    if done.returncode != expect:
        raise AssertionError(f"{arguments} ended with {done.returncode}, not {expect}:\n"
                             f"{done.stdout.decode(errors='replace')}{done.stderr.decode(errors='replace')}")
    return done


def summary_section(console):
    lines = console.splitlines(keepends=True)
    start = max(i for i, line in enumerate(lines) if line.startswith(b"Weighted mutual infomation"))
    return b"".join(lines[start:])


class ShardGatherTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.work = cls.folder.name
        with open(os.path.join(cls.work, "pangenome.tsv"), "wb") as table:
            subprocess.run([GENERATOR, "400", "60", "11"], stdout=table, check=True)
        # Odd values, a label with spaces, fewer genes than most shard counts.
        with open(os.path.join(cls.work, "small.tsv"), "wb") as table:
            table.write(b"Gene\ta\tb\tc\td\te\n"
                        b"g 1\t1\t1\t0\t0\t1\n"
                        b"g2\t1\t1\t0\t0.5\t1\n"
                        b"g3\t0\t0\t1\t1\t0\n"
                        b"g4\t1\tNA\t1\t1\t0\n")
        with open(os.path.join(cls.work, "one-gene.tsv"), "wb") as table:
            table.write(b"Gene\ta\tb\ng1\t1\t0\n")
        run([ORVANDEL, "--pack", "pangenome.packed", "pangenome.tsv"], cls.work)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def one_run(self, table, threshold, result, options=()):
        return summary_section(run([ORVANDEL, "-t", "2", *options, table, result, threshold], self.work).stdout)

    def sharded_run(self, table, threshold, count, result, name="shard", options=()):
        summaries, parts = [], []
        for index in range(1, count + 1):
            summary = f"{name}-{index}.json"
            part = f"{name}-{index}-{result}"
            run([ORVANDEL, *options, "--shard", f"{index}/{count}", "--summary", summary, table, part, threshold],
                self.work)
            summaries.append(summary)
            parts.append(part)
        return summaries, parts

    def read(self, name):
        path = os.path.join(self.work, name)
        with (gzip.open if name.endswith(".gz") else open)(path, "rb") as handle:
            return handle.read()

    def test_gathered_shards_equal_one_run(self):
        cases = [
            # table, threshold, shard counts
            ("pangenome.tsv", "0.3", [1, 2, 6, 7]),
            ("pangenome.packed", "0.3", [6]),
            ("pangenome.tsv", "-inf", [3]),
            ("small.tsv", "0.1", [1, 3, 6, 13]),
            ("one-gene.tsv", "0.3", [1, 4]),
        ]
        for table, threshold, counts in cases:
            for result in RESULTS:
                expected_summary = self.one_run(table, threshold, "one-" + result)
                expected = self.read("one-" + result)
                for count in counts:
                    with self.subTest(table=table, threshold=threshold, shards=count, result=result):
                        summaries, parts = self.sharded_run(table, threshold, count, result)
                        gathered = run([sys.executable, GATHER, "--output", "gathered-" + result,
                                        "--summaries", *summaries, "--parts", *parts], self.work)
                        self.assertEqual(gathered.stdout, expected_summary)
                        self.assertEqual(self.read("gathered-" + result), expected)

    def test_options_that_shape_the_result(self):
        # Each changes the lines or the summary; the last line "Pairs written"
        # follows a selection of pairs.
        option_sets = [("--header",), ("--details", "--header"), ("--only", "associated"), ("--top", "3"),
                       ("--min-prevalence", "0.1", "--max-prevalence", "0.9"), ("--collapse",)]
        for options in option_sets:
            for result in RESULTS:
                with self.subTest(options=options, result=result):
                    expected_summary = self.one_run("pangenome.tsv", "0.2", "one-" + result, options)
                    summaries, parts = self.sharded_run("pangenome.tsv", "0.2", 5, result, options=options)
                    gathered = run([sys.executable, GATHER, "--output", "gathered-" + result,
                                    "--summaries", *summaries, "--parts", *parts], self.work)
                    self.assertEqual(gathered.stdout, expected_summary)
                    self.assertEqual(self.read("gathered-" + result), self.read("one-" + result))

    def test_shards_of_different_runs_are_refused(self):
        summaries, parts = self.sharded_run("pangenome.tsv", "0.3", 2, "pairs.tsv")
        mixes = [
            ("another threshold", "pangenome.tsv", "0.4", (), "another threshold"),
            ("another table", "small.tsv", "0.3", (), "another table"),
            ("other options", "pangenome.tsv", "0.3", ("--only", "associated"), "other options"),
        ]
        for name, table, threshold, options, words in mixes:
            with self.subTest(name):
                other_summaries, other_parts = self.sharded_run(table, threshold, 2, "pairs.tsv", "other", options)
                refused = run([sys.executable, GATHER, "--output", "mixed.tsv", "--summaries", summaries[0],
                               other_summaries[1], "--parts", parts[0], other_parts[1]], self.work, expect=1)
                self.assertIn(words, refused.stderr.decode())
                self.assertFalse(os.path.exists(os.path.join(self.work, "mixed.tsv")))

    def test_a_part_or_an_input_other_than_its_summary_says_is_refused(self):
        def gather(summaries, parts, expect, output="checked.tsv"):
            return run([sys.executable, GATHER, "--output", output, "--summaries", *summaries,
                        "--parts", *parts], self.work, expect)

        def write(name, content):
            with open(os.path.join(self.work, name), "wb") as handle:
                handle.write(content)

        # One --genes path whose list changed between the shards.
        write("listed.txt", b"group_1\ngroup_7\n")
        first, first_parts = self.sharded_run("pangenome.tsv", "0.2", 2, "pairs.tsv", "listed", ("--genes", "listed.txt"))
        write("listed.txt", b"group_1\ngroup_8\n")
        second, second_parts = self.sharded_run("pangenome.tsv", "0.2", 2, "pairs.tsv", "relisted",
                                                ("--genes", "listed.txt"))
        refused = gather([first[0], second[1]], [first_parts[0], second_parts[1]], 1)
        self.assertIn("is a shard of another --genes file than", refused.stderr.decode())
        gather(second, second_parts, 0, "relisted.tsv")

        # One score of a part edited, its length and line count kept.
        for result in RESULTS:
            with self.subTest(result=result):
                summaries, parts = self.sharded_run("pangenome.tsv", "0.2", 3, result, "edited")
                text = self.read(parts[1])
                line_end = text.index(b"\n")
                edited = text[:line_end - 1] + (b"0" if text[line_end - 1:line_end] != b"0" else b"1") + text[line_end:]
                write(parts[1], gzip.compress(edited) if result.endswith(".gz") else edited)
                refused = gather(summaries, parts, 1, "checked-" + result)
                # Compressed again, the gzip part may also change its size.
                self.assertRegex(refused.stderr.decode(), f"{parts[1]} (is not the part|holds [0-9]+ bytes,) its summary")
                self.assertFalse(os.path.exists(os.path.join(self.work, "checked-" + result)))


if __name__ == "__main__":
    unittest.main()

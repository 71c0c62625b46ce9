#!/usr/bin/env python3
"""--summary FILE on whole runs: the JSON parses, says what the console
says, adds up across shards to one run, bins its scores as thresholds cut
them, keeps any bytes of a path readable, and fails like the result does.

    run_summary_test.py ORVANDEL
"""
import json
import os
import random
import re
import subprocess
import sys
import unittest

from scratch_folder import ScratchFolderTest

ORVANDEL = os.path.abspath(sys.argv.pop(1))
# A build without ISA-L writes no .gz results.
GZ = ".gz" if os.environ.get("ORVANDEL_GZIP_RESULTS", "1") == "1" else ""

EXAMPLE = (b"gene\tf1\tf2\tf3\tf4\tf5\n"
           b"g1\t1\t1\t0\t0\t1\n"
           b"g2\t1\t1\t0\t0\t0\n"
           b"g3\t0\t0\t1\t1\t0\n"
           b"g4\t1\t0\t1\t0\t1\n")


def random_table(genes, features, seed):
    """Genes in small correlated groups, a few odd values."""
    rng = random.Random(seed)
    lines = [b"gene\t" + b"\t".join(b"f%d" % c for c in range(features))]
    base = None
    for g in range(genes):
        if g % 5 == 0:
            base = [rng.random() < 0.4 for _ in range(features)]
        cells = []
        for c in range(features):
            value = base[c] if rng.random() < 0.85 else rng.random() < 0.4
            cells.append(b"1" if value else b"0")
        if rng.random() < 0.05:
            cells[rng.randrange(features)] = rng.choice([b"0.5", b"NA", b"2"])
        lines.append(b"g%d\t" % g + b"\t".join(cells))
    return b"\n".join(lines) + b"\n"


def run(arguments, cwd, expect=0, stdout=subprocess.PIPE):
    done = subprocess.run([ORVANDEL] + arguments, cwd=cwd, stdout=stdout, stderr=subprocess.PIPE)
    if done.returncode != expect:
        raise AssertionError(f"{arguments} ended with {done.returncode}, not {expect}:\n"
                             f"{(done.stdout or b'').decode(errors='replace')}{done.stderr.decode(errors='replace')}")
    assert done.stderr == b"", done.stderr
    return done.stdout


def load(path):
    with open(path, "rb") as handle:
        return json.loads(handle.read().decode("utf-8"))  # strict UTF-8, as the gather step reads it


def xxh64(data):
    """The checksum by the xxhash project's own tool."""
    return subprocess.run(["xxhsum", "-H64", "-"], input=data, capture_output=True,
                          check=True).stdout.split()[0].decode()


def bins_from(counts, k):
    return sum(counts[k:])


class RunSummaryTest(ScratchFolderTest):
    def write(self, name, content):
        path = os.path.join(self.work, name) if isinstance(name, str) else os.path.join(self.work.encode(), name)
        with open(path, "wb") as handle:
            handle.write(content)
        return path

    def read(self, name):
        with open(os.path.join(self.work, name), "rb") as handle:
            return handle.read()

    def test_the_worked_example(self):
        self.write("t.tsv", EXAMPLE)
        plain = run(["-t", "3", "t.tsv", "plain.tsv", "0.3"], self.work)
        console = run(["-t", "3", "--summary", "s.json", "t.tsv", "o.tsv", "0.3"], self.work)
        self.assertEqual(console, plain, "the console report is the same with a summary")
        self.assertEqual(self.read("o.tsv"), self.read("plain.tsv"))
        packed = run(["--pack", "t.packed", "t.tsv"], self.work)
        checksum = re.search(rb"checksum ([0-9a-f]{16})\n", packed).group(1).decode()

        s = load(os.path.join(self.work, "s.json"))
        self.assertRegex(s["orvandel_version"], r"^[0-9]+\.[0-9]+\.[0-9]+$")
        self.assertEqual(s["table"], {"path": "t.tsv", "checksum": checksum, "gene_vectors": 4,
                                      "profile_features": 5, "total_weight": 28})
        self.assertEqual(s["threshold"]["printed"], "0.300000")
        self.assertEqual(float.fromhex(s["threshold"]["exact"]), 0.3)
        self.assertEqual(s["options"], "")
        self.assertEqual(s["shard"], {"index": 1, "count": 1, "first_rows": {"begin": 0, "end": 3}})
        self.assertEqual(s["pairs"], {"total": 6, "scored": 6, "below": 3, "above": 3, "in_table": 6,
                                      "written": 3})
        self.assertEqual(s["lines_written"], 3)
        self.assertEqual(s["threads"], 3)
        self.assertGreaterEqual(s["wall_seconds"], 0)
        histogram = s["histogram"]
        self.assertEqual(histogram["bin_width"], 0.01)
        # 0.4168321449 twice and 0.9963165196 once.
        self.assertEqual({k: n for k, n in enumerate(histogram["counts"]) if n}, {41: 2, 99: 1})
        self.assertEqual((histogram["negative"], histogram["nan"]), (0, 0))

        # The packed table is the same table.
        run(["--summary", "p.json", "t.packed", "o.tsv", "0.3"], self.work)
        self.assertEqual(load(os.path.join(self.work, "p.json"))["table"]["checksum"], checksum)

    def test_shards_add_up_to_one_run(self):
        self.write("t.tsv", random_table(300, 40, 5))
        for threshold, result in (("0.05", "o.tsv"), ("-inf", "o.tsv" + GZ)):
            run(["-t", "2", "--summary", "one.json", "t.tsv", result, threshold], self.work)
            one = load(os.path.join(self.work, "one.json"))
            for count in (2, 3, 7):
                with self.subTest(threshold=threshold, count=count):
                    shards = []
                    for index in range(1, count + 1):
                        run(["-t", str(1 + index % 3), "--shard", f"{index}/{count}", "--summary", f"{index}.json",
                             "t.tsv", f"{index}-{result}", threshold], self.work)
                        shards.append(load(os.path.join(self.work, f"{index}.json")))
                    for key in ("table", "threshold", "options", "orvandel_version"):
                        self.assertTrue(all(s[key] == one[key] for s in shards), key)
                    self.assertTrue(all(s["pairs"]["total"] == one["pairs"]["total"] for s in shards))
                    self.assertEqual([s["shard"]["index"] for s in shards], list(range(1, count + 1)))
                    self.assertTrue(all(s["shard"]["count"] == count for s in shards))
                    rows = [(s["shard"]["first_rows"]["begin"], s["shard"]["first_rows"]["end"]) for s in shards]
                    self.assertEqual(rows[0][0], 0)
                    self.assertEqual(rows[-1][1], one["shard"]["first_rows"]["end"])
                    self.assertTrue(all(a[1] == b[0] for a, b in zip(rows, rows[1:])), rows)
                    for key in ("scored", "below", "above"):
                        self.assertEqual(sum(s["pairs"][key] for s in shards), one["pairs"][key], key)
                    self.assertEqual(sum(s["lines_written"] for s in shards), one["lines_written"])
                    width = max(len(s["histogram"]["counts"]) for s in shards)
                    summed = [sum(s["histogram"]["counts"][k] if k < len(s["histogram"]["counts"]) else 0
                                  for s in shards) for k in range(width)]
                    self.assertEqual(summed, one["histogram"]["counts"])
                    for key in ("negative", "nan"):
                        self.assertEqual(sum(s["histogram"][key] for s in shards), one["histogram"][key])

    def test_options_that_change_the_lines_and_filtered_shards(self):
        self.write("t.tsv", random_table(120, 30, 13))
        self.write("genes.txt", b"g3\ng50\ng77\n")
        options = ["--top", "3", "--min-prevalence=0.10", "--details", "-t", "2", "--only", "associated",
                   "--genes", "genes.txt", "--header"]
        console = run(options + ["--summary", "one.json", "t.tsv", "o.tsv", "0.1"], self.work)
        one = load(os.path.join(self.work, "one.json"))
        self.assertEqual(one["options"],
                         "--details --header --only associated --min-prevalence 0.1 --genes genes.txt --top 3")
        pairs = int(re.search(rb"Number of pairs = ([0-9]+)\n", console).group(1))
        self.assertEqual(one["pairs"]["total"], pairs, "what one run reports")
        self.assertEqual(one["pairs"]["in_table"], 120 * 119 // 2)
        # The header line counts; only the first shard writes it.
        self.assertEqual(one["lines_written"], self.read("o.tsv").count(b"\n"))
        self.assertEqual(one["lines_written"], one["pairs"]["written"] + 1)
        shards = []
        for index in (1, 2, 3):
            run(options + ["--shard", f"{index}/3", "--summary", f"{index}.json", "t.tsv", f"{index}.tsv", "0.1"],
                self.work)
            shards.append(load(os.path.join(self.work, f"{index}.json")))
        self.assertTrue(all(s["options"] == one["options"] and s["pairs"]["total"] == pairs for s in shards))
        for key in ("scored", "below", "above"):
            self.assertEqual(sum(s["pairs"][key] for s in shards), one["pairs"][key], key)
        self.assertEqual(sum(s["lines_written"] for s in shards), one["lines_written"])
        self.assertEqual([s["lines_written"] for s in shards],
                         [self.read(f"{index}.tsv").count(b"\n") for index in (1, 2, 3)])
        self.assertEqual(b"".join(self.read(f"{index}.tsv") for index in (1, 2, 3)), self.read("o.tsv"))
        # Threads, kernel, shard and summary change no line.
        run(["--kernel", "portable", "-t", "1", "--summary", "plain.json", "t.tsv", "p.tsv", "0.1"], self.work)
        self.assertEqual(load(os.path.join(self.work, "plain.json"))["options"], "")

    def test_the_result_and_input_files_as_written_and_read(self):
        self.write("t.tsv", random_table(60, 20, 3))
        lists = [("list with newlines", b"g3\ng50\n"), ("CRLF, a blank line, no final newline", b"g3\r\n\ng50"),
                 ("one label", b"g7")]
        results = ["o.tsv", "o.graphml"] + (["o.tsv.gz"] if GZ else [])
        for (name, listed), result in [(entry, result) for entry in lists for result in results]:
            with self.subTest(name, result=result):
                self.write("genes.txt", listed)
                run(["-t", "3", "--genes", "genes.txt", "--summary", "s.json", "t.tsv", result, "0.1"], self.work)
                s = load(os.path.join(self.work, "s.json"))
                written = self.read(result)
                self.assertEqual(s["result"], {"path": result, "checksum": xxh64(written), "bytes": len(written)})
                self.assertEqual(s["inputs"], {"--genes": {"path": "genes.txt", "checksum": xxh64(listed),
                                                           "bytes": len(listed)}})
        # Annotations join the inputs, in the order read: before the list.
        annotations = b"gene\tproduct\r\ng3\tkinase\r\ng999\tnone"
        self.write("a.tsv", annotations)
        run(["--annotations", "a.tsv", "--genes", "genes.txt", "--summary", "s.json", "t.tsv", "o.tsv", "0.1"],
            self.work)
        s = load(os.path.join(self.work, "s.json"))
        self.assertEqual(list(s["inputs"]), ["--annotations", "--genes"])
        self.assertEqual(s["inputs"]["--annotations"], {"path": "a.tsv", "checksum": xxh64(annotations),
                                                         "bytes": len(annotations)})
        # No file besides the table; a shard's part with no pair.
        run(["--shard", "3/3", "--summary", "s.json", "t.tsv", "o.tsv", "2"], self.work)
        s = load(os.path.join(self.work, "s.json"))
        self.assertEqual(s["inputs"], {})
        self.assertEqual(s["result"], {"path": "o.tsv", "checksum": xxh64(b""), "bytes": 0})

    def test_histogram_counts_what_each_threshold_keeps(self):
        self.write("t.tsv", random_table(200, 30, 9))
        run(["--summary", "base.json", "t.tsv", "o.tsv", "-inf"], self.work)
        base = load(os.path.join(self.work, "base.json"))
        counts = base["histogram"]["counts"]
        self.assertEqual(base["lines_written"], base["pairs"]["total"])
        self.assertEqual(sum(counts) + base["histogram"]["negative"] + base["histogram"]["nan"],
                         base["lines_written"])
        for k in (0, 1, 5, 10, 25, 40, 60, 100):
            with self.subTest(k=k):
                run(["--summary", "k.json", "t.tsv", "k.tsv", f"{k // 100}.{k % 100:02d}"], self.work)
                kept = load(os.path.join(self.work, "k.json"))["pairs"]["above"]
                self.assertEqual(bins_from(counts, k), kept)
                self.assertEqual(self.read("k.tsv").count(b"\n"), kept)

    def test_paths_of_any_bytes_stay_readable(self):
        name = b"t \x01\n\xff caf\xc3\xa9 \"q\" \\.tsv"
        self.write(name, EXAMPLE)
        done = subprocess.run([ORVANDEL.encode(), b"--summary", b"s.json", name, b"r\tesult.tsv", b"0.3"],
                              cwd=self.work, capture_output=True)
        self.assertEqual(done.returncode, 0, done.stdout)
        text = self.read("s.json")
        self.assertNotIn(b"\n\xff", text)
        s = json.loads(text.decode("utf-8"))
        self.assertEqual(s["table"]["path"], "t \x01\n\u00ff caf\u00e9 \"q\" \\.tsv")
        self.assertEqual(s["result"]["path"], "r\tesult.tsv")

    def test_failures_leave_earlier_files(self):
        self.write("t.tsv", EXAMPLE)
        self.write("o.tsv", b"earlier result\n")
        self.write("s.json", b"earlier summary\n")
        cases = [
            # arguments, message
            (["--summary", "missing/s.json", "t.tsv", "o.tsv", "0.3"],
             b"\nSummary file open Error: No such file or directory\n"),
            (["--summary", "o.tsv", "t.tsv", "o.tsv", "0.3"],
             b"\nOut file Error: --summary and the result name the same file, o.tsv\n"),
            (["--summary", "./o.tsv", "t.tsv", "o.tsv", "0.3"],
             b"\nOut file Error: --summary and the result name the same file, ./o.tsv\n"),
            (["--summary", "g.tsv", "--groups", "g.tsv", "t.tsv", "o.tsv", "0.3"],
             b"\nOut file Error: --groups and --summary name the same file, g.tsv\n"),
            (["--summary", "t.tsv", "t.tsv", "o.tsv", "0.3"],
             b"\nOut file Error: --summary t.tsv is the table itself; it would be overwritten before it is read\n"),
            (["--summary=", "t.tsv", "o.tsv", "0.3"],
             b"\nOption Error: --summary needs a file name\nUsage: orvandel [ProfileMatrix][output_file][WMI threshold]\n"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                out = run(arguments, self.work, expect=1)
                self.assertTrue(out.endswith(message), out)
                self.assertEqual(self.read("o.tsv"), b"earlier result\n")
                self.assertEqual(self.read("s.json"), b"earlier summary\n")
                self.assertEqual(self.read("t.tsv"), EXAMPLE)
        # A console that fails mid-run: neither file is replaced.
        with open("/dev/full", "wb") as full:
            run(["--summary", "s.json", "t.tsv", "o.tsv", "0.3"], self.work, expect=1, stdout=full)
        self.assertEqual(self.read("o.tsv"), b"earlier result\n")
        self.assertEqual(self.read("s.json"), b"earlier summary\n")
        self.assertEqual(sorted(os.listdir(self.work)), ["o.tsv", "s.json", "t.tsv"], "no temporary is left")


if __name__ == "__main__":
    unittest.main()

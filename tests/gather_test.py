#!/usr/bin/env python3
"""The workflow's gather step on hand-made shard summaries and parts.

    gather_test.py GATHER_SCRIPT
"""
import gzip
import json
import os
import signal
import subprocess
import sys
import unittest

from scratch_folder import ScratchFolderTest

try:
    import zstandard  # Debian's python3-zstandard; zstd results are joined through it
except ImportError:
    zstandard = None

GATHER = os.path.abspath(sys.argv.pop(1)) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(__file__), "..", "workflow", "scripts", "gather.py")

# Three shards of a 5-gene table: 10 pairs, 4 of them written.
PARTS = [b"g1\tg2\t0.5000000000\ng1\tg4\t0.3100000000\n", b"g2\tg3\t0.9000000000\n",
         b"g4\tg5\t1.0000000000\n"]
SCORED = [4, 3, 3]
ABOVE = [2, 1, 1]


def xxh64(data):
    """The checksum by the xxhash project's own tool, apart from gather's code."""
    return subprocess.run(["xxhsum", "-H64", "-"], input=data, capture_output=True,
                          check=True).stdout.split()[0].decode()


def part_record(part):
    return {"path": "work/part", "checksum": xxh64(part), "bytes": len(part)}


GENES = {"--genes": {"path": "genes.txt", "checksum": "00112233445566ff", "bytes": 12}}


def summary(index, count=3):
    return {
        "orvandel_version": "0.1.0",
        "table": {"path": "work/table.packed", "checksum": "0123456789abcdef",
                  "gene_vectors": 5, "profile_features": 7, "total_weight": 40},
        "threshold": {"printed": "0.300000", "exact": "0x1.3333333333333p-2"},
        "result": part_record(PARTS[index - 1]),
        "inputs": {},
        "options": "",
        "shard": {"index": index, "count": count},
        "pairs": {"total": 10, "scored": SCORED[index - 1],
                  "below": SCORED[index - 1] - ABOVE[index - 1], "above": ABOVE[index - 1]},
        "lines_written": ABOVE[index - 1],
    }


WHOLE_SUMMARY = (b"Weighted mutual infomation calculation for the ProfileMatrix: work/table.packed\n"
                 b"Number of gene vectors = 5\n"
                 b"Number of profile features = 7\n"
                 b"Number of pairs = 10\n"
                 b"Number of pairs with WMI < 0.300000 = 6\n"
                 b"Number of pairs with WMI > 0.300000 = 4\n")


def changed(index, path, value):
    """Shard `index`'s summary with the field at `path` set to `value` (None drops it)."""
    result = summary(index)
    target = result
    for key in path[:-1]:
        target = target[key]
    if value is None:
        del target[path[-1]]
    else:
        target[path[-1]] = value
    return result


class GatherTest(ScratchFolderTest):
    def lay_out(self, summaries, parts, suffix="", describe=True):
        """Writes summaries (dicts or raw bytes) and parts; returns their paths.
        With `describe`, each summary's result record is that of its part."""
        summary_paths, part_paths = [], []
        for number, (content, part) in enumerate(zip(summaries, parts), start=1):
            summary_path = self.path(f"shard{number}.json")
            if describe and isinstance(content, dict):
                content = dict(content, result=part_record(part))
            with open(summary_path, "wb") as handle:
                handle.write(content if isinstance(content, bytes) else json.dumps(content).encode())
            part_path = self.path(f"shard{number}.tsv{suffix}")
            with open(part_path, "wb") as handle:
                handle.write(part)
            summary_paths.append(summary_path)
            part_paths.append(part_path)
        return summary_paths, part_paths

    def gather(self, summary_paths, part_paths, output, environment=None):
        return subprocess.run([sys.executable, GATHER, "--output", output, "--summaries", *summary_paths,
                               "--parts", *part_paths], capture_output=True, env=environment)

    def start_gather(self, summary_paths, part_paths, output):
        return subprocess.Popen([sys.executable, GATHER, "--output", output, "--summaries", *summary_paths,
                                 "--parts", *part_paths], stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def test_joins_parts_in_shard_order_and_prints_the_whole_summary(self):
        summaries, parts = self.lay_out([summary(1), summary(2), summary(3)], PARTS)
        order = [2, 0, 1]
        output = self.path("pairs.tsv")
        run = self.gather([summaries[i] for i in order], [parts[i] for i in order], output)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, WHOLE_SUMMARY)
        self.assertEqual(run.stderr, b"")
        with open(output, "rb") as handle:
            self.assertEqual(handle.read(), b"".join(PARTS))
        self.assertEqual(sorted(os.listdir(self.work)), sorted(
            [os.path.basename(p) for p in summaries + parts] + ["pairs.tsv"]))

    def test_gzip_parts_are_joined_as_members(self):
        members = [gzip.compress(part) for part in PARTS]
        # A shard with more than one member, as blocks are written.
        members[0] = gzip.compress(PARTS[0][:20]) + gzip.compress(PARTS[0][20:])
        summaries, parts = self.lay_out([summary(1), summary(2), summary(3)], members, ".gz")
        output = self.path("pairs.tsv.gz")
        run = self.gather(summaries, parts, output)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, WHOLE_SUMMARY)
        with gzip.open(output, "rb") as handle:
            self.assertEqual(handle.read(), b"".join(PARTS))

    def test_a_header_line_and_pairs_written_after_a_selection(self):
        header = b"gene_a\tgene_b\twmi\n"
        summaries = [summary(index) for index in (1, 2, 3)]
        for shard in summaries:
            shard["options"] = "--header --only associated"
            shard["pairs"]["written"] = shard["lines_written"]
        summaries[0]["lines_written"] += 1
        summary_paths, parts = self.lay_out(summaries, [header + PARTS[0], PARTS[1], PARTS[2]])
        output = self.path("pairs.tsv")
        run = self.gather(summary_paths, parts, output)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(run.stdout, WHOLE_SUMMARY + b"Pairs written = 4\n")
        with open(output, "rb") as handle:
            self.assertEqual(handle.read(), header + b"".join(PARTS))
        # A header counted in no summary.
        summary_paths, parts = self.lay_out(summaries, [header + PARTS[0], header + PARTS[1], PARTS[2]])
        run = self.gather(summary_paths, parts, output)
        self.assertEqual(run.returncode, 1)
        self.assertIn("holds 2 lines", run.stderr.decode())

    def test_a_shard_with_no_pair_written(self):
        first = summary(1, 2)
        first["pairs"].update(scored=10, below=6, above=4)
        first["lines_written"] = 4
        second = summary(2, 2)
        second["pairs"].update(scored=0, below=0, above=0)
        second["lines_written"] = 0
        whole = b"".join(PARTS)
        cases = [("plain", [whole, b""], ""),
                 ("gzip, empty file", [gzip.compress(whole), b""], ".gz"),
                 ("gzip, empty member", [gzip.compress(whole), gzip.compress(b"")], ".gz")]
        if zstandard is not None:
            frame = zstandard.ZstdCompressor().compress
            cases += [("zstd, empty frame", [frame(PARTS[0]) + frame(PARTS[1] + PARTS[2]), frame(b"")], ".zst")]
        for name, parts, suffix in cases:
            with self.subTest(name):
                summaries, part_paths = self.lay_out([first, second], parts, suffix)
                output = self.path("pairs.tsv" + suffix)
                run = self.gather(summaries, part_paths, output)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(run.stdout, WHOLE_SUMMARY)
                with open(output, "rb") as handle:
                    joined = handle.read()
                self.assertEqual(joined, b"".join(parts))
                if suffix == ".gz":
                    joined = gzip.decompress(joined)
                elif suffix == ".zst":
                    with zstandard.ZstdDecompressor().stream_reader(joined, read_across_frames=True) as reader:
                        joined = reader.read()
                self.assertEqual(joined, whole)

    def test_refusals(self):
        gz_parts = [gzip.compress(part) for part in PARTS]
        gz = [dict(summary(index), result=part_record(gz_parts[index - 1])) for index in (1, 2, 3)]
        cases = [
            # (name, summaries, parts, output name, words in the message)
            ("another table", [summary(1), changed(2, ("table", "checksum"), "fedcba9876543210"), summary(3)],
             PARTS, "pairs.tsv", "another table"),
            ("another shape", [summary(1), summary(2), changed(3, ("table", "profile_features"), 8)],
             PARTS, "pairs.tsv", "another table"),
            ("another total weight", [summary(1), changed(2, ("table", "total_weight"), 41), summary(3)],
             PARTS, "pairs.tsv", "another table"),
            ("another threshold", [summary(1), changed(2, ("threshold", "exact"), "0x1p-1"), summary(3)],
             PARTS, "pairs.tsv", "another threshold"),
            ("other options", [summary(1), summary(2), changed(3, ("options", ), "--something")],
             PARTS, "pairs.tsv", "other options"),
            ("another version", [changed(1, ("orvandel_version", ), "0.2.0"), summary(2), summary(3)],
             PARTS, "pairs.tsv", "another orvandel version"),
            ("another shard count", [summary(1), summary(2), changed(3, ("shard", "count"), 4)],
             PARTS, "pairs.tsv", "another shard count"),
            ("too few shards", [summary(1), summary(2)], PARTS[:2], "pairs.tsv", "2 shards given for a run cut into 3"),
            ("repeated shard", [summary(1), summary(2), summary(2)], PARTS, "pairs.tsv", "given twice"),
            ("index out of range", [summary(1), summary(2), changed(3, ("shard", "index"), 0)],
             PARTS, "pairs.tsv", "out of range"),
            ("part with a line too many", [summary(1), summary(2), summary(3)],
             [PARTS[0], PARTS[1] + b"x\ty\t0.4\n", PARTS[2]], "pairs.tsv", "holds 2 lines"),
            ("parts swapped", [summary(1), summary(2), summary(3)],
             [PARTS[1], PARTS[0], PARTS[2]], "pairs.tsv", "holds 1 lines"),
            ("cut part", [summary(1), summary(2), summary(3)],
             [PARTS[0], PARTS[1], PARTS[2][:-3]], "pairs.tsv", "cut short"),
            ("lines against the summary", [summary(1), changed(2, ("lines_written", ), 2), summary(3)],
             PARTS, "pairs.tsv", "holds 1 lines, its summary"),
            ("counts that do not add up", [summary(1), changed(2, ("pairs", "below"), 5), summary(3)],
             PARTS, "pairs.tsv", "do not add up"),
            ("pairs scored short of the total",
             [summary(1), summary(2), changed(3, ("pairs",), {"total": 10, "scored": 2, "below": 1, "above": 1})],
             PARTS, "pairs.tsv", "scored 9 pairs of 10"),
            ("missing field", [summary(1), changed(2, ("table", "checksum"), None), summary(3)],
             PARTS, "pairs.tsv", "no \"table.checksum\""),
            ("a count that is text", [summary(1), changed(2, ("pairs", "above"), "1"), summary(3)],
             PARTS, "pairs.tsv", "not a count"),
            ("bad checksum text", [summary(1), summary(2), changed(3, ("table", "checksum"), "xyz")],
             PARTS, "pairs.tsv", "16 hex digits"),
            ("not JSON", [summary(1), b"{\"orvandel_version\": ", summary(3)], PARTS, "pairs.tsv", "not a JSON summary"),
            ("plain part, gzip result", gz,
             [gz_parts[0], PARTS[1], gz_parts[2]], "pairs.tsv.gz", "not gzip"),
            ("gzip part, plain result", [summary(1), summary(2), summary(3)],
             [PARTS[0], gz_parts[1], PARTS[2]], "pairs.tsv", "gzip, while the result is not"),
            ("GraphML result", [summary(1), summary(2), summary(3)], PARTS, "pairs.graphml", "GraphML"),
            ("truncated gzip part", gz,
             [gz_parts[0], gz_parts[1][:-6], gz_parts[2]], "pairs.tsv.gz", "truncated"),
            # The bytes of a part against its summary's record of them.
            ("a score edited", [summary(1), summary(2), summary(3)],
             [PARTS[0], PARTS[1].replace(b"0.9000000000", b"0.9000000001"), PARTS[2]], "pairs.tsv",
             "shard2.tsv is not the part its summary"),
            ("a score lengthened", [summary(1), summary(2), summary(3)],
             [PARTS[0], PARTS[1].replace(b"0.9000000000", b"0.90000000000"), PARTS[2]], "pairs.tsv",
             "holds 20 bytes, its summary"),
            ("a gzip part compressed again", gz,
             [gz_parts[0], gzip.compress(PARTS[1], compresslevel=1, mtime=7), gz_parts[2]], "pairs.tsv.gz",
             "shard2.tsv is not the part its summary"),
            ("no part checksum", [summary(1), changed(2, ("result", "checksum"), None), summary(3)],
             PARTS, "pairs.tsv", "no \"result.checksum\""),
            ("part checksum not hex", [summary(1), changed(2, ("result", "checksum"), "0123"), summary(3)],
             PARTS, "pairs.tsv", "\"result.checksum\" is not 16 hex digits"),
            # Input files besides the table.
            ("another --genes file", [changed(1, ("inputs",), GENES), changed(2, ("inputs",), GENES),
                                      changed(3, ("inputs",), {"--genes": dict(GENES["--genes"], checksum="f" * 16)})],
             PARTS, "pairs.tsv", "shard3.json is a shard of another --genes file than"),
            ("a --genes file of another size", [changed(1, ("inputs",), GENES),
                                                changed(2, ("inputs",), {"--genes": dict(GENES["--genes"], bytes=13)}),
                                                changed(3, ("inputs",), GENES)],
             PARTS, "pairs.tsv", "another --genes file"),
            ("a --genes file in one shard only", [summary(1), changed(2, ("inputs",), GENES), summary(3)],
             PARTS, "pairs.tsv", "differ in reading a --genes file"),
            ("any input file is checked", [changed(1, ("inputs",), dict(GENES, **{"--tree": GENES["--genes"]})),
                                           changed(2, ("inputs",), dict(GENES, **{"--tree": GENES["--genes"]})),
                                           changed(3, ("inputs",), dict(GENES, **{"--tree": dict(
                                               GENES["--genes"], checksum="0" * 16)}))],
             PARTS, "pairs.tsv", "another --tree file"),
            ("no inputs record", [summary(1), changed(2, ("inputs",), None), summary(3)],
             PARTS, "pairs.tsv", "no \"inputs\""),
            ("an input without a checksum", [summary(1), changed(2, ("inputs",), {"--genes": {"bytes": 1}}),
                                             summary(3)], PARTS, "pairs.tsv", "no \"--genes.checksum\""),
            ("nested too deeply", [summary(1), b"[" * 100000 + b"]" * 100000, summary(3)], PARTS, "pairs.tsv",
             "nested too deeply"),
        ]
        for name, summaries, parts, output_name, words in cases:
            with self.subTest(name):
                for leftover in os.listdir(self.work):
                    os.unlink(self.path(leftover))
                summary_paths, part_paths = self.lay_out(summaries, parts, describe=False)
                output = self.path(output_name)
                with open(output, "wb") as handle:
                    handle.write(b"an earlier result\n")
                run = self.gather(summary_paths, part_paths, output)
                self.assertEqual(run.returncode, 1)
                self.assertEqual(run.stdout, b"")
                self.assertIn(words, run.stderr.decode())
                with open(output, "rb") as handle:
                    self.assertEqual(handle.read(), b"an earlier result\n")
                self.assertEqual([f for f in os.listdir(self.work) if f.startswith(".gather-")], [])

    def test_a_link_at_the_output_leads_to_the_file_replaced(self):
        summaries, parts = self.lay_out([summary(1), summary(2), summary(3)], PARTS)
        os.mkdir(self.path("results"))
        for name, earlier in [("a link to a file", b"an earlier result\n"), ("a dangling link", None)]:
            with self.subTest(name):
                target = self.path("results/pairs.tsv")
                if earlier is not None:
                    with open(target, "wb") as handle:
                        handle.write(earlier)
                elif os.path.exists(target):
                    os.unlink(target)
                link = self.path("pairs.tsv")
                if os.path.lexists(link):
                    os.unlink(link)
                os.symlink("results/pairs.tsv", link)
                run = self.gather(summaries, parts, link)
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(os.readlink(link), "results/pairs.tsv")
                with open(target, "rb") as handle:
                    self.assertEqual(handle.read(), b"".join(PARTS))
                self.assertEqual([f for f in os.listdir(self.path("results")) if f.startswith(".gather-")], [])

    def test_a_signal_mid_gather_removes_the_temporary_and_ends_gather_by_it(self):
        # A FIFO part holds gather in its open while the temporary exists.
        summaries, parts = self.lay_out([summary(1), summary(2), summary(3)], PARTS)
        output = self.path("pairs.tsv")
        for number in (signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal.Signals(number).name):
                with open(output, "wb") as handle:
                    handle.write(b"an earlier result\n")
                if os.path.exists(parts[1]):
                    os.unlink(parts[1])
                os.mkfifo(parts[1])
                gather = self.start_gather(summaries, parts, output)
                try:
                    while not [f for f in os.listdir(self.work) if f.startswith(".gather-")]:
                        self.assertIsNone(gather.poll(), gather.stderr.read() if gather.poll() is not None else "")
                        os.sched_yield()
                    gather.send_signal(number)
                    _, error = gather.communicate(timeout=60)
                finally:
                    if gather.poll() is None:
                        gather.kill()
                        gather.wait()
                self.assertEqual(gather.returncode, -number, error)
                self.assertEqual([f for f in os.listdir(self.work) if f.startswith(".gather-")], [])
                with open(output, "rb") as handle:
                    self.assertEqual(handle.read(), b"an earlier result\n")

    def test_the_checksum_from_the_xxhash_library_without_the_python_module(self):
        hidden = self.path("no-module")
        os.mkdir(hidden)
        with open(os.path.join(hidden, "xxhash.py"), "w") as handle:
            handle.write("raise ImportError('hidden for the test')\n")
        environment = dict(os.environ, PYTHONPATH=hidden)
        edited = [PARTS[0], PARTS[1].replace(b"0.9000000000", b"0.9000000001"), PARTS[2]]
        for name, parts, status in [("the parts described", PARTS, 0), ("a score edited", edited, 1)]:
            with self.subTest(name):
                summaries, part_paths = self.lay_out([summary(1), summary(2), summary(3)], parts, describe=False)
                run = self.gather(summaries, part_paths, self.path("pairs.tsv"), environment)
                self.assertEqual(run.returncode, status, run.stderr)
                if status:
                    self.assertIn(b"is not the part its summary", run.stderr)

    def test_missing_part_and_unequal_argument_lists(self):
        summaries, parts = self.lay_out([summary(1), summary(2), summary(3)], PARTS)
        os.unlink(parts[1])
        run = self.gather(summaries, parts, self.path("pairs.tsv"))
        self.assertEqual(run.returncode, 1)
        self.assertIn("cannot read the result part", run.stderr.decode())
        self.assertFalse(os.path.exists(self.path("pairs.tsv")))
        run = self.gather(summaries, parts[:2], self.path("pairs.tsv"))
        self.assertEqual(run.returncode, 1)
        self.assertIn("3 summaries for 2 result parts", run.stderr.decode())


if __name__ == "__main__":
    unittest.main()

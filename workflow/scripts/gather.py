#!/usr/bin/env python3
"""Joins the shard results of one orvandel run into the result of the run.

    gather.py --output RESULT --summaries S1.json ... SN.json --parts P1 ... PN

Summary i belongs to part i. The shards must come from one table (same
checksum and shape), one threshold, one set of options and one shard count,
and hold every K from 1 to N once. The parts are concatenated in K order
into RESULT through a temporary file that is renamed into place only when
complete, and the summary of the whole run is printed, as one run prints it.
Anything amiss ends with a message on standard error and status 1, and
RESULT is left as it was.
"""
import argparse
import json
import os
import re
import sys
import tempfile
import zlib

CHUNK = 1 << 20
GZIP_MAGIC = b"\x1f\x8b"
# Options after which one run's summary also counts the pairs written.
PAIR_SELECTING_OPTIONS = ("--only", "--min-prevalence", "--max-prevalence", "--genes", "--top", "--collapse")


class GatherError(Exception):
    pass


def field(summary, source, *path, kind):
    value = summary
    for key in path:
        if not isinstance(value, dict) or key not in value:
            raise GatherError(f"{source}: no \"{'.'.join(path)}\" in the summary")
        value = value[key]
    # JSON true/false are ints to Python; counts must be real integers.
    if kind is int and (isinstance(value, bool) or not isinstance(value, int) or value < 0):
        raise GatherError(f"{source}: \"{'.'.join(path)}\" is not a count")
    if kind is not int and not isinstance(value, kind):
        raise GatherError(f"{source}: \"{'.'.join(path)}\" is not a {kind.__name__}")
    return value


def read_summary(path):
    try:
        with open(path, "rb") as handle:
            summary = json.loads(handle.read().decode("utf-8"))
    except OSError as error:
        raise GatherError(f"{path}: cannot read the summary: {error.strerror}")
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        raise GatherError(f"{path}: not a JSON summary ({error})")
    if not isinstance(summary, dict):
        raise GatherError(f"{path}: not a JSON summary (no object)")
    shard = {
        "source": path,
        "version": field(summary, path, "orvandel_version", kind=str),
        "table_path": field(summary, path, "table", "path", kind=str),
        "checksum": field(summary, path, "table", "checksum", kind=str),
        "gene_vectors": field(summary, path, "table", "gene_vectors", kind=int),
        "profile_features": field(summary, path, "table", "profile_features", kind=int),
        "total_weight": field(summary, path, "table", "total_weight", kind=int),
        "printed": field(summary, path, "threshold", "printed", kind=str),
        "exact": field(summary, path, "threshold", "exact", kind=str),
        "options": field(summary, path, "options", kind=str),
        "index": field(summary, path, "shard", "index", kind=int),
        "count": field(summary, path, "shard", "count", kind=int),
        "total": field(summary, path, "pairs", "total", kind=int),
        "scored": field(summary, path, "pairs", "scored", kind=int),
        "below": field(summary, path, "pairs", "below", kind=int),
        "above": field(summary, path, "pairs", "above", kind=int),
        "lines": field(summary, path, "lines_written", kind=int),
    }
    # The pairs in the result; the lines also count a header line.
    pairs = summary["pairs"]
    shard["written"] = field(summary, path, "pairs", "written", kind=int) if "written" in pairs else shard["lines"]
    if not re.fullmatch(r"[0-9a-f]{16}", shard["checksum"]):
        raise GatherError(f"{path}: the table checksum is not 16 hex digits")
    if not 1 <= shard["index"] <= shard["count"]:
        raise GatherError(f"{path}: shard {shard['index']}/{shard['count']} is out of range")
    if shard["below"] + shard["above"] != shard["scored"]:
        raise GatherError(f"{path}: pairs below and above do not add up to the pairs scored")
    return shard


# What every shard of one run shares, with the words that name it.
SHARED = [
    (("checksum", "gene_vectors", "profile_features", "total_weight"), "another table"),
    (("table_path",), "the table by another path"),
    (("exact", "printed"), "another threshold"),
    (("options",), "other options"),
    (("version",), "another orvandel version"),
    (("count",), "another shard count"),
    (("total",), "another number of pairs"),
]


def check_shards(shards):
    first = shards[0]
    for shard in shards[1:]:
        for keys, words in SHARED:
            if any(shard[key] != first[key] for key in keys):
                raise GatherError(f"{shard['source']} is a shard of {words} than {first['source']}")
    count = first["count"]
    if len(shards) != count:
        raise GatherError(f"{len(shards)} shards given for a run cut into {count}")
    seen = {}
    for shard in shards:
        if shard["index"] in seen:
            raise GatherError(f"shard {shard['index']}/{count} is given twice: "
                              f"{seen[shard['index']]} and {shard['source']}")
        seen[shard["index"]] = shard["source"]
    missing = [str(k) for k in range(1, count + 1) if k not in seen]
    if missing:
        raise GatherError(f"shard {', '.join(missing)} of {count} is missing")
    if sum(shard["scored"] for shard in shards) != first["total"]:
        raise GatherError(f"the shards scored {sum(s['scored'] for s in shards)} pairs "
                          f"of {first['total']}")


class LineCounter:
    """Counts the newlines of a part, through gzip members when it is gzip."""

    def __init__(self, source, compressed):
        self.source = source
        self.compressed = compressed
        self.lines = 0
        self.fed = False
        self.last_byte = b""
        self.decoder = zlib.decompressobj(wbits=31) if compressed else None

    def feed(self, data):
        self.fed = self.fed or bool(data)
        if not self.compressed:
            self.take(data)
            return
        while data:
            if self.decoder.eof:
                self.decoder = zlib.decompressobj(wbits=31)
            try:
                self.take(self.decoder.decompress(data))
            except zlib.error as error:
                raise GatherError(f"{self.source}: damaged gzip data ({error})")
            data = self.decoder.unused_data if self.decoder.eof else b""

    def take(self, text):
        if text:
            self.lines += text.count(b"\n")
            self.last_byte = text[-1:]

    def finish(self):
        # An empty file is an empty part, compressed or not.
        if self.compressed and self.fed and not self.decoder.eof:
            raise GatherError(f"{self.source}: the gzip data is truncated")
        if self.last_byte not in (b"", b"\n"):
            raise GatherError(f"{self.source}: the last line is cut short")
        return self.lines


def option_names(shard):
    return {word for word in shard["options"].split() if word.startswith("--")}


def append_part(shard, part, output, compressed):
    try:
        handle = open(part, "rb")
    except OSError as error:
        raise GatherError(f"{part}: cannot read the result part: {error.strerror}")
    with handle:
        data = handle.read(CHUNK)
        if compressed and data and not data.startswith(GZIP_MAGIC):
            raise GatherError(f"{part}: not gzip, while the result is")
        if not compressed and data.startswith(GZIP_MAGIC):
            raise GatherError(f"{part}: gzip, while the result is not")
        counter = LineCounter(part, compressed)
        while data:
            counter.feed(data)
            output.write(data)
            data = handle.read(CHUNK)
    lines = counter.finish()
    if lines != shard["lines"]:
        raise GatherError(f"{part} holds {lines} lines, its summary {shard['source']} "
                          f"says {shard['lines']}")


def write_result(shards, parts, result):
    if result.endswith((".graphml", ".graphml.gz")):
        raise GatherError(f"{result}: a GraphML network is one document and cannot be joined from shards")
    compressed = result.endswith(".gz")
    directory = os.path.dirname(os.path.abspath(result))
    descriptor, temporary = tempfile.mkstemp(prefix=".gather-", dir=directory)
    try:
        with os.fdopen(descriptor, "wb") as output:
            for shard, part in sorted(zip(shards, parts), key=lambda pair: pair[0]["index"]):
                append_part(shard, part, output, compressed)
            output.flush()
            os.fsync(output.fileno())
        os.chmod(temporary, 0o666 & ~current_umask())
        os.replace(temporary, result)
    except BaseException:
        os.unlink(temporary)
        raise


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask


def summary_text(shards):
    first = shards[0]
    below = sum(shard["below"] for shard in shards)
    above = sum(shard["above"] for shard in shards)
    text = (f"Weighted mutual infomation calculation for the ProfileMatrix: {first['table_path']}\n"
            f"Number of gene vectors = {first['gene_vectors']}\n"
            f"Number of profile features = {first['profile_features']}\n"
            f"Number of pairs = {first['total']}\n"
            f"Number of pairs with WMI < {first['printed']} = {below}\n"
            f"Number of pairs with WMI > {first['printed']} = {above}\n")
    if option_names(first) & set(PAIR_SELECTING_OPTIONS):
        text += f"Pairs written = {sum(shard['written'] for shard in shards)}\n"
    return text


def main(argv):
    parser = argparse.ArgumentParser(description="Joins the shard results of one orvandel run.")
    parser.add_argument("--output", required=True, help="the whole run's result file")
    parser.add_argument("--summaries", nargs="+", required=True, help="each shard's JSON summary")
    parser.add_argument("--parts", nargs="+", required=True, help="each shard's result, in the same order")
    arguments = parser.parse_args(argv)
    try:
        if len(arguments.summaries) != len(arguments.parts):
            raise GatherError(f"{len(arguments.summaries)} summaries for {len(arguments.parts)} result parts")
        shards = [read_summary(path) for path in arguments.summaries]
        check_shards(shards)
        write_result(shards, arguments.parts, arguments.output)
        sys.stdout.write(summary_text(shards))
        sys.stdout.flush()
    except GatherError as error:
        print(f"gather: {error}", file=sys.stderr)
        return 1
    except OSError as error:
        print(f"gather: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

#!/usr/bin/env python3
"""Joins the shard results of one orvandel run into the result of the run.

    gather.py --output RESULT --summaries S1.json ... SN.json --parts P1 ... PN

Summary i belongs to part i. The shards must come from one table (same
checksum and shape), the same other input files (same checksums), one
threshold, one set of options and one shard count, and hold every K from 1
to N once; each part must hold the very bytes its summary's checksum was
taken of. The parts are concatenated in K order into RESULT (into the file
a symbolic link there leads to) through a temporary file that is renamed
into place only when complete, and the summary of the whole run is printed,
as one run prints it. Anything amiss ends with a message on standard error
and status 1, and RESULT is left as it was; SIGTERM or SIGHUP removes the
temporary file and ends gather by that signal.

The checksum is XXH64, from Python's xxhash module (Debian: python3-xxhash)
or else from the xxhash C library (libxxhash.so.0).
"""
import argparse
import contextlib
import ctypes
import ctypes.util
import json
import os
import re
import signal
import sys
import tempfile
import zlib

CHUNK = 1 << 20
GZIP_MAGIC = b"\x1f\x8b"
ZSTD_MAGIC = b"\x28\xb5\x2f\xfd"
# A result's compression by its name: gzip members or zstd frames, each
# part a whole file of them, so parts join end to end.
COMPRESSIONS = {".gz": ("gzip", GZIP_MAGIC), ".zst": ("zstd", ZSTD_MAGIC)}


def compression_of(path):
    for ending, compression in COMPRESSIONS.items():
        if path.endswith(ending):
            return compression
    return None


def new_decoder(name):
    if name == "gzip":
        return zlib.decompressobj(wbits=31)
    import zstandard  # only where a result is zstd
    return zstandard.ZstdDecompressor().decompressobj()


def decoder_errors(name):
    if name == "gzip":
        return zlib.error
    import zstandard
    return zstandard.ZstdError
# Options after which one run's summary also counts the pairs written.
PAIR_SELECTING_OPTIONS = ("--only", "--min-prevalence", "--max-prevalence", "--genes", "--top", "--collapse")


class GatherError(Exception):
    pass


class LibraryHash:
    """XXH64 (seed 0) through the xxhash C library, with the module's interface."""

    library = None

    def __init__(self):
        library = LibraryHash.load()
        self.state = ctypes.c_void_p(library.XXH64_createState())
        if not self.state:
            raise MemoryError
        library.XXH64_reset(self.state, 0)

    @staticmethod
    def load():
        if LibraryHash.library is None:
            name = ctypes.util.find_library("xxhash") or "libxxhash.so.0"
            try:
                library = ctypes.CDLL(name)
            except OSError:
                raise GatherError("checking the parts needs Python's xxhash module (Debian: python3-xxhash) "
                                  "or the xxhash library (libxxhash0)")
            library.XXH64_createState.restype = ctypes.c_void_p
            library.XXH64_freeState.argtypes = [ctypes.c_void_p]
            library.XXH64_reset.argtypes = [ctypes.c_void_p, ctypes.c_ulonglong]
            library.XXH64_update.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t]
            library.XXH64_digest.argtypes = [ctypes.c_void_p]
            library.XXH64_digest.restype = ctypes.c_ulonglong
            LibraryHash.library = library
        return LibraryHash.library

    def update(self, data):
        LibraryHash.library.XXH64_update(self.state, data, len(data))

    def hexdigest(self):
        return f"{LibraryHash.library.XXH64_digest(self.state):016x}"

    def __del__(self):
        if getattr(self, "state", None):
            LibraryHash.library.XXH64_freeState(self.state)


try:
    from xxhash import xxh64 as new_hash
except ImportError:
    new_hash = LibraryHash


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


def checksum_field(summary, source, *path):
    value = field(summary, source, *path, kind=str)
    if not re.fullmatch(r"[0-9a-f]{16}", value):
        raise GatherError(f"{source}: \"{'.'.join(path)}\" is not 16 hex digits")
    return value


def input_files(summary, source):
    """The files besides the table that shaped the result, by the option
    that names them: {option: (checksum, bytes)}."""
    inputs = field(summary, source, "inputs", kind=dict)
    return {option: (checksum_field(inputs, source, option, "checksum"),
                     field(inputs, source, option, "bytes", kind=int))
            for option in inputs}


def read_summary(path):
    try:
        with open(path, "rb") as handle:
            summary = json.loads(handle.read().decode("utf-8"))
    except OSError as error:
        raise GatherError(f"{path}: cannot read the summary: {error.strerror}")
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        raise GatherError(f"{path}: not a JSON summary ({error})")
    except RecursionError:
        raise GatherError(f"{path}: not a JSON summary (nested too deeply)")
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
        "part_checksum": checksum_field(summary, path, "result", "checksum"),
        "part_bytes": field(summary, path, "result", "bytes", kind=int),
        "inputs": input_files(summary, path),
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
        for option in sorted(set(shard["inputs"]) | set(first["inputs"])):
            if option not in shard["inputs"] or option not in first["inputs"]:
                raise GatherError(f"{shard['source']} and {first['source']} differ in reading a {option} file")
            if shard["inputs"][option] != first["inputs"][option]:
                raise GatherError(f"{shard['source']} is a shard of another {option} file than {first['source']}")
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
    """Counts the newlines of a part, through its gzip members or zstd
    frames when it is compressed (`compressed` names how, or is None)."""

    def __init__(self, source, compressed):
        self.source = source
        self.compressed = compressed
        self.lines = 0
        self.fed = False
        self.last_byte = b""
        self.decoder = new_decoder(compressed) if compressed else None

    def feed(self, data):
        self.fed = self.fed or bool(data)
        if not self.compressed:
            self.take(data)
            return
        while data:
            if self.decoder.eof:
                self.decoder = new_decoder(self.compressed)
            try:
                self.take(self.decoder.decompress(data))
            except decoder_errors(self.compressed) as error:
                raise GatherError(f"{self.source}: damaged {self.compressed} data ({error})")
            data = self.decoder.unused_data if self.decoder.eof else b""

    def take(self, text):
        if text:
            self.lines += text.count(b"\n")
            self.last_byte = text[-1:]

    def finish(self):
        # An empty file is an empty part, compressed or not.
        if self.compressed and self.fed and not self.decoder.eof:
            raise GatherError(f"{self.source}: the {self.compressed} data is truncated")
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
        name, magic = compressed or (None, None)
        if compressed and data and not data.startswith(magic):
            raise GatherError(f"{part}: not {name}, while the result is")
        for other, other_magic in COMPRESSIONS.values():
            if other != name and data.startswith(other_magic):
                raise GatherError(f"{part}: {other}, while the result is not")
        counter = LineCounter(part, name)
        checksum = new_hash()
        size = 0
        while data:
            counter.feed(data)
            checksum.update(data)
            size += len(data)
            output.write(data)
            data = handle.read(CHUNK)
    lines = counter.finish()
    if lines != shard["lines"]:
        raise GatherError(f"{part} holds {lines} lines, its summary {shard['source']} "
                          f"says {shard['lines']}")
    if size != shard["part_bytes"]:
        raise GatherError(f"{part} holds {size} bytes, its summary {shard['source']} "
                          f"says {shard['part_bytes']}")
    if checksum.hexdigest() != shard["part_checksum"]:
        raise GatherError(f"{part} is not the part its summary {shard['source']} describes: "
                          f"its checksum is {checksum.hexdigest()}, the summary's {shard['part_checksum']}")


def write_result(shards, parts, result):
    if result.endswith((".graphml", ".graphml.gz", ".graphml.zst")):
        raise GatherError(f"{result}: a GraphML network is one document and cannot be joined from shards")
    compressed = compression_of(result)
    # A link at RESULT stays, and what it leads to is replaced, dangling or not.
    target = os.path.realpath(result)
    with signals_held():
        descriptor, temporary = tempfile.mkstemp(prefix=".gather-", dir=os.path.dirname(target))
        removal.path = temporary
    try:
        with os.fdopen(descriptor, "wb") as output:
            for shard, part in sorted(zip(shards, parts), key=lambda pair: pair[0]["index"]):
                append_part(shard, part, output, compressed)
            output.flush()
            os.fsync(output.fileno())
        os.chmod(temporary, 0o666 & ~current_umask())
        with signals_held():
            os.replace(temporary, target)
            removal.path = None
    except BaseException:
        with signals_held():
            if removal.path is not None:
                os.unlink(temporary)
                removal.path = None
        raise


class TemporaryRemoval:
    """Removes the temporary result when SIGTERM or SIGHUP ends gather, then
    ends it by that very signal, as orvandel does. A signal ignored when
    gather starts (nohup) stays ignored."""

    SIGNALS = (signal.SIGTERM, signal.SIGHUP)

    def __init__(self):
        self.path = None

    def install(self):
        for number in self.SIGNALS:
            if signal.getsignal(number) == signal.SIG_DFL:
                signal.signal(number, self.handle)

    def handle(self, number, frame):
        if self.path is not None:
            with contextlib.suppress(OSError):
                os.unlink(self.path)
        signal.signal(number, signal.SIG_DFL)
        os.kill(os.getpid(), number)


removal = TemporaryRemoval()


@contextlib.contextmanager
def signals_held():
    """Holds SIGTERM and SIGHUP back while the temporary's name and the
    file itself change together."""
    held = signal.pthread_sigmask(signal.SIG_BLOCK, TemporaryRemoval.SIGNALS)
    try:
        yield
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, held)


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
    removal.install()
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

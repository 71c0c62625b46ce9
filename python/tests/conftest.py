"""Shared fixtures: the command-line binary the module is compared with,
the bundled example and the real tables."""

import os
import pathlib
import subprocess

import pytest

SOURCE_DIR = pathlib.Path(os.environ.get("ORVANDEL_SOURCE_DIR", pathlib.Path(__file__).resolve().parents[2]))
EXAMPLE = SOURCE_DIR / "examples" / "pangenome_small.tsv"
REAL_DATA = SOURCE_DIR.parent / "shared" / "data"
REAL_TABLES = ["roary_27_genomes.Rtab", "orthofinder_26_genomes.GeneCount.tsv"]


def binary():
    path = os.environ.get("ORVANDEL_BINARY")
    if not path:
        pytest.skip("ORVANDEL_BINARY names no orvandel binary (ctest sets it)")
    return path


def run_cli(*arguments):
    """Runs the command; gives its exit status and standard output."""
    done = subprocess.run([binary(), *map(str, arguments)], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    assert done.stderr == b""
    return done.returncode, done.stdout.decode("utf-8", "surrogateescape")


def cli_failure(table, tmp_path):
    """The command's message for a table it refuses, as the module words it."""
    status, report = run_cli(table, tmp_path / "cli_pairs.tsv", 0.3)
    assert status == 1, report
    return report.strip("\n").removesuffix("\nUsage: orvandel [ProfileMatrix][output_file][WMI threshold]")


def real_table(name):
    path = REAL_DATA / name
    if not path.exists():
        pytest.skip(f"{path} is not there")
    return path

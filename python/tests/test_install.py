"""The documented install puts a package that imports and runs."""

import os
import pathlib
import subprocess
import sys

import pytest

from conftest import EXAMPLE


def test_install_component_python(tmp_path):
    build = os.environ.get("ORVANDEL_BUILD_DIR")
    cmake = os.environ.get("ORVANDEL_CMAKE", "cmake")
    if not build:
        pytest.skip("ORVANDEL_BUILD_DIR names no build (ctest sets it)")
    stage = tmp_path / "stage"
    subprocess.run([cmake, "--install", build, "--component", "python"], check=True, stdout=subprocess.DEVNULL,
                   env={**os.environ, "DESTDIR": str(stage)})
    installed = [path.parent.parent for path in stage.rglob("orvandel/__init__.py")]
    assert len(installed) == 1 and list(installed[0].glob("orvandel/_core*.so"))
    done = subprocess.run([sys.executable, "-c", "import orvandel, sys; print(orvandel.__file__, orvandel.weights(sys.argv[1]).sum())",
                           str(EXAMPLE)], check=True, stdout=subprocess.PIPE, text=True,
                          env={**os.environ, "PYTHONPATH": str(installed[0])}, cwd=tmp_path)
    module_file, weight_sum = done.stdout.split()
    assert pathlib.Path(module_file).is_relative_to(stage) and int(weight_sum) > 0

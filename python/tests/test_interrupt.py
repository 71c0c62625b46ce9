"""The engine runs without the GIL, and Ctrl-C stops it."""

import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import orvandel

# Every row has a cell that is neither 0 nor 1, so no pair is ruled out by
# the bounds and each one is counted in full: a long scan with nothing to
# keep at an infinite threshold.
LONG_SCAN = """
import sys
import numpy as np
import orvandel
cells = np.zeros((100000, 128), dtype=np.uint8)
cells[:, ::3] = 1
cells[:, 1] = 2
cells[np.arange(100000), np.arange(100000) % 128] = 1
print("scanning", flush=True)
orvandel.score(cells, float("inf"))
print("finished", flush=True)
"""


def test_ctrl_c_stops_a_long_scan():
    child = subprocess.Popen([sys.executable, "-c", LONG_SCAN], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True, env=os.environ)
    try:
        assert child.stdout.readline() == "scanning\n"
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        # Only a guard against a hang: the whole scan takes far longer.
        out, err = child.communicate(timeout=60)
    finally:
        child.kill()
    assert "finished" not in out
    assert child.returncode != 0 and err.rstrip().endswith("KeyboardInterrupt"), err


def test_other_threads_run_while_the_engine_scores():
    # Rows of their own (repeated profiles would be scored once, in a
    # moment), each with a value other than 0 and 1, so that every pair is
    # scored in full.
    cells = (np.random.default_rng(1).random((1500, 200)) < 0.5).astype(np.float32)
    cells[:, 1] = 0.5
    result = {}
    scan = threading.Thread(target=lambda: result.update(frame=orvandel.score(cells, 0.9, threads=1)))
    turns = 0
    scan.start()
    while scan.is_alive():
        turns += 1
        time.sleep(0.002)
    scan.join()
    assert "frame" in result
    # Holding the GIL, the scan would leave this thread a turn or two.
    assert turns > 20, turns


# Ctrl-C while an array's table is built. A broadcast array takes no memory
# of its own, but each cell is read, and the table's two bit rows per gene
# are in memory only while it is built: after it, the absent bits of pure
# rows are gone. So the memory in use when the handler runs tells whether
# it ran during the build or only once the build was over.
LONG_LOAD = """
import os
import signal
import threading
import time
import numpy as np
import orvandel

os.sched_setaffinity(0, [sorted(os.sched_getaffinity(0))[0]])
PAGE = os.sysconf("SC_PAGE_SIZE")


def resident():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * PAGE


cells = np.broadcast_to(np.uint8(1), (20000, 20000))
one_bit_row_set = 20000 * 313 * 8
base = resident()
seen = {}


def handler(number, frame):
    seen["resident"] = resident() - base
    raise KeyboardInterrupt


def send_once_the_bits_are_there():
    while resident() - base < 1.8 * one_bit_row_set:
        time.sleep(0.001)
    os.kill(os.getpid(), signal.SIGINT)


signal.signal(signal.SIGINT, handler)
threading.Thread(target=send_once_the_bits_are_there, daemon=True).start()
try:
    orvandel.%s(cells)
    print("finished")
except KeyboardInterrupt:
    print("interrupted", "during the build" if seen["resident"] > 1.5 * one_bit_row_set else "after the build")
"""


@pytest.mark.parametrize("function", ["weights", "entropies"])
def test_ctrl_c_stops_the_build_of_an_arrays_table(function):
    done = subprocess.run([sys.executable, "-c", LONG_LOAD % function], capture_output=True, text=True,
                          env=os.environ, timeout=120)
    assert done.stdout == "interrupted during the build\n", done.stdout + done.stderr

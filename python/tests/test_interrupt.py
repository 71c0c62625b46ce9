"""The engine runs without the GIL, and Ctrl-C stops it."""

import os
import signal
import subprocess
import sys
import threading
import time

import numpy as np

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

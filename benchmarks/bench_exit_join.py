"""Work on threads that interpreter exit waits for, joined before the script
ends and left to exit's own join, with tavlo and with the plain numpy
formulation.

Each run is a fresh process that makes the same gaussian_augment calls (200 x
10) on a non-daemon thread, or as jobs on a ThreadPoolExecutor of 1 or 4
workers, and either joins them before its last line ("joined": thread.join(),
executor.shutdown(wait=True)) or ends at once and leaves them to exit
("at exit": exit joins the thread, the executor's exit hook runs the queued
jobs).  The work prints its own time, from the first call to the last.  Exit
waits for these threads, so the same work should take the same time either
way; the table gives the best and the median of each and the ratio of the
medians, for tavlo and for the plain formulation, the runs interleaved.

Run: PYTHONPATH=<build dir> python benchmarks/bench_exit_join.py
"""

import statistics
import sys
from pathlib import Path

# The numpy formulation and the fresh-interpreter runner are the tests' own.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))

from subprocesses import run_python  # noqa: E402

CALLS, JOBS, ROUNDS = 6000, 40, 11

SCRIPT = """
import sys, threading, time
from concurrent.futures import ThreadPoolExecutor
import numpy as np
kind, end, impl, calls, n_jobs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), int(sys.argv[5])
if impl == "tavlo":
    from tavlo.augmentation import gaussian_augment as augment
else:
    from numpy_reference import reference_gaussian_augment as augment
rng = np.random.RandomState(0)
X, y = rng.rand(200, 10), rng.rand(200)
call = lambda: augment(X, y, factor=2.0, X_std=0.1, y_std=0.1, random_state=0)
call()

lock, done = threading.Lock(), [0]
def job(n):
    for _ in range(n):
        call()
    with lock:
        done[0] += 1
        if done[0] == n_jobs:
            print(time.perf_counter() - start, flush=True)

start = time.perf_counter()
if kind == "thread":
    n_jobs = 1
    worker = threading.Thread(target=job, args=(calls,))
    worker.start()
    if end == "joined":
        worker.join()
else:
    pool = ThreadPoolExecutor(int(kind[4:]))
    for _ in range(n_jobs):
        pool.submit(job, calls // n_jobs)
    pool.shutdown(wait=end == "joined")
"""


def seconds(kind, end, impl):
    rc, out, err = run_python(SCRIPT, kind, end, impl, CALLS, JOBS)
    assert rc == 0, err
    return float(out.split()[0])


def main():
    print(f"{CALLS} calls; best and median of {ROUNDS} runs each, in seconds")
    print(f"{'work':8s} {'impl':6s} {'joined best':>12s} {'median':>7s} {'at exit best':>13s} "
          f"{'median':>7s} {'ratio':>6s}")
    for kind in ["thread", "pool1", "pool4"]:
        times = {(impl, end): [] for impl in ["tavlo", "numpy"] for end in ["joined", "exit"]}
        for _ in range(ROUNDS):
            for impl, end in times:
                times[impl, end].append(seconds(kind, end, impl))
        for impl in ["tavlo", "numpy"]:
            joined, at_exit = times[impl, "joined"], times[impl, "exit"]
            ratio = statistics.median(at_exit) / statistics.median(joined)
            print(f"{kind:8s} {impl:6s} {min(joined):12.3f} {statistics.median(joined):7.3f} "
                  f"{min(at_exit):13.3f} {statistics.median(at_exit):7.3f} {ratio:6.3f}")


if __name__ == "__main__":
    main()

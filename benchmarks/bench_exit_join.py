"""Work on threads that interpreter exit waits for, joined before the script
ends and left to exit's own join, with tavlo and with the plain numpy
formulation.

Each run is a fresh process that makes the same calls, gaussian_augment on
200 x 10 or (much shorter) mean_squared_log_error on 1000 values: on a
non-daemon thread, as jobs on a ThreadPoolExecutor of 1 or 4 workers, or as
jobs that a non-daemon thread hands to joblib's threading backend with 4
workers (multiprocessing's ThreadPool, whose workers are daemon threads).  It
either joins them before its last line ("joined": thread.join(),
executor.shutdown(wait=True)) or ends at once and leaves them to exit ("at
exit": exit joins the thread, the executor's exit hook runs the queued
jobs).  The work prints its own time, from the first call to the last.  Exit
waits for these threads, so the same work should take the same time either
way; the table gives the best and the median of each and the ratio of the
medians, for tavlo and for the plain formulation, the runs interleaved.

Run: PYTHONPATH=<build dir> python benchmarks/bench_exit_join.py [KIND:CALL ...]
(KIND among thread, pool1, pool4, joblib4; CALL augment or metric; by
default every row of ROWS)
"""

import statistics
import sys
from pathlib import Path

# The numpy formulation and the fresh-interpreter runner are the tests' own.
sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tests"))

from subprocesses import run_python  # noqa: E402

JOBS, ROUNDS = 40, 11
CALLS = {"augment": 6000, "metric": 10000}
ROWS = ["thread:augment", "pool1:augment", "pool4:augment", "joblib4:augment", "joblib4:metric"]

SCRIPT = """
import sys, threading, time
from concurrent.futures import ThreadPoolExecutor
import numpy as np
from joblib import Parallel, delayed
kind, work, end, impl = sys.argv[1:5]
calls, n_jobs = int(sys.argv[5]), int(sys.argv[6])
if work == "augment":
    if impl == "tavlo":
        from tavlo.augmentation import gaussian_augment as augment
    else:
        from numpy_reference import reference_gaussian_augment as augment
    rng = np.random.RandomState(0)
    X, y = rng.rand(200, 10), rng.rand(200)
    call = lambda: augment(X, y, factor=2.0, X_std=0.1, y_std=0.1, random_state=0)
else:
    if impl == "tavlo":
        from tavlo.metrics import mean_squared_log_error as metric
    else:
        from metrics_reference import REFERENCE
        metric = REFERENCE["mean_squared_log_error"]
    a = np.ones(1000)
    call = lambda: metric(a, a)
call()

lock, done, started = threading.Lock(), [0], threading.Event()
def job(n):
    started.set()
    for _ in range(n):
        call()
    with lock:
        done[0] += 1
        if done[0] == n_jobs:
            print(time.perf_counter() - start, flush=True)

start = time.perf_counter()
if kind in ("thread", "joblib4"):
    if kind == "thread":
        n_jobs, run = 1, lambda: job(calls)
    else:
        run = lambda: Parallel(n_jobs=4, backend="threading")(delayed(job)(calls // n_jobs) for _ in range(n_jobs))
    worker = threading.Thread(target=run)
    worker.start()
    started.wait()  # joblib's pool starts its threads before exit forbids it
    if end == "joined":
        worker.join()
else:
    pool = ThreadPoolExecutor(int(kind[4:]))
    for _ in range(n_jobs):
        pool.submit(job, calls // n_jobs)
    pool.shutdown(wait=end == "joined")
"""


def seconds(kind, work, end, impl):
    rc, out, err = run_python(SCRIPT, kind, work, end, impl, CALLS[work], JOBS)
    assert rc == 0, err
    return float(out.split()[0])


def main():
    print(f"calls: {CALLS}; best and median of {ROUNDS} runs each, in seconds")
    print(f"{'work':16s} {'impl':6s} {'joined best':>12s} {'median':>7s} {'at exit best':>13s} "
          f"{'median':>7s} {'ratio':>6s}")
    for row in sys.argv[1:] or ROWS:
        kind, work = row.split(":")
        times = {(impl, end): [] for impl in ["tavlo", "numpy"] for end in ["joined", "exit"]}
        for _ in range(ROUNDS):
            for impl, end in times:
                times[impl, end].append(seconds(kind, work, end, impl))
        for impl in ["tavlo", "numpy"]:
            joined, at_exit = times[impl, "joined"], times[impl, "exit"]
            ratio = statistics.median(at_exit) / statistics.median(joined)
            print(f"{row:16s} {impl:6s} {min(joined):12.3f} {statistics.median(joined):7.3f} "
                  f"{min(at_exit):13.3f} {statistics.median(at_exit):7.3f} {ratio:6.3f}")


if __name__ == "__main__":
    main()

"""What the benchmarks share: timing, peak memory, identity check, the table.

Each case runs a tavlo function and the plain numpy formulation of the same
steps (tests/numpy_reference.py) with the same seed on the same data, and
prints one row: best-of-N wall time of each, peak traced memory of each
(tracemalloc sees numpy's allocations, and the extension's results are numpy
arrays too), their ratios, and whether both gave identical arrays.

The benchmarks put tests/ on sys.path before importing this module.
"""

import gc
import time
import tracemalloc
from functools import partial

from numpy_reference import results_identical


def best_times(fns, repeats):
    """Best wall time of each zero-argument function over `repeats` rounds.

    The runs are interleaved so that all functions see the same machine
    state; the garbage collector is off while a call is timed (as timeit
    does), so that a collection triggered by earlier garbage is not charged
    to whichever call happens to run into it.
    """
    best = [float("inf")] * len(fns)
    gc.collect()
    for _ in range(repeats):
        for i, fn in enumerate(fns):
            gc.disable()
            try:
                t0 = time.perf_counter()
                out = fn()
                elapsed = time.perf_counter() - t0
            finally:
                gc.enable()
            best[i] = min(best[i], elapsed)
            del out
    return best


def peak_memory(fn):
    """Peak memory traced during one call of `fn`, and what it returned."""
    gc.collect()
    tracemalloc.start()
    try:
        out = fn()
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    return peak, out


class Table:
    """Prints the header on creation, then one row per `case`."""

    def __init__(self, case_width=32):
        self.width = case_width
        self.all_identical = True
        print(f"{'case':{self.width}s} {'numpy ms':>10s} {'tavlo ms':>10s} {'time':>6s} "
              f"{'speedup':>8s} {'numpy MB':>9s} {'tavlo MB':>9s} {'memory':>7s}  identical")

    def case(self, name, tavlo_fn, numpy_fn, repeats, same=results_identical, floor_fn=None):
        """Times, measures and compares two zero-argument calls (with
        `same(got, want)`); prints the row.  The two times stay in `last`.
        With `floor_fn` (the part of the work that neither side can avoid,
        such as a wrapped estimator's own calls), that is timed in the same
        rounds and the row ends with its time and tavlo's time over it."""
        fns = [numpy_fn, tavlo_fn] + ([floor_fn] if floor_fn else [])
        times = best_times(fns, repeats)
        t_np, t_tv = times[0], times[1]
        self.last = (t_np, t_tv)
        m_np, want = peak_memory(numpy_fn)
        m_tv, got = peak_memory(tavlo_fn)
        identical = same(got, want)
        del got, want
        self.all_identical &= identical
        floor = f"  floor {times[2] * 1e3:.3f} ms, tavlo/floor {t_tv / times[2]:.2f}" if floor_fn else ""
        print(f"{name:{self.width}s} {t_np * 1e3:10.3f} {t_tv * 1e3:10.3f} {t_tv / t_np:6.2f} "
              f"{t_np / t_tv:7.2f}x {m_np / 2**20:9.2f} {m_tv / 2**20:9.2f} {m_tv / m_np:7.2f}"
              f"  {identical}{floor}")
        return identical

    def cases(self, cases, tavlo_fn, numpy_fn, X, y, repeats, **common):
        """`case` for each (name, kwargs) of `cases`, both functions called
        on X, y with `common` and the case's keyword arguments."""
        for name, kwargs in cases:
            self.case(name, partial(tavlo_fn, X, y, **common, **kwargs),
                      partial(numpy_fn, X, y, **common, **kwargs), repeats)

    def finish(self):
        """Prints how to read the table; returns the exit status (1: results differ)."""
        print("time and memory columns: tavlo / numpy (below 1.00 means tavlo is faster or "
              "smaller); speedup: numpy / tavlo")
        if not self.all_identical:
            print("RESULTS DIFFER from the numpy formulation")
            return 1
        return 0

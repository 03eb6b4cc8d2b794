"""The interpreter exits cleanly while daemon threads are inside the package.

At finalisation a daemon thread that takes the GIL back is ended by a forced
unwind; a native call in progress must neither turn that into
std::terminate nor release Python objects without a thread state.  Each run
is a fresh process whose main thread ends while daemon threads loop over a
public call; the exit code must be 0 every time, as for pure Python.
"""

import concurrent.futures
import warnings

import pytest

import public_calls
from subprocesses import run_python

LOOPER = """
import sys, threading, time, warnings
warnings.simplefilter("ignore")
import public_calls
names, delay = sys.argv[1].split(","), float(sys.argv[2])
ns = public_calls.namespace(n_samples=2000, n_features=10)
codes = [compile(public_calls.CALLS[name], name, "exec") for name in names]
for code in codes:
    exec(code, dict(ns))  # a call that fails here would leave its thread idle

def loop(code):
    scope = dict(ns)
    while True:
        exec(code, scope)

for code in codes:
    for _ in range(2):
        threading.Thread(target=loop, args=(code,), daemon=True).start()
time.sleep(delay)
"""


def exit_codes(names, runs):
    """Exit codes and error tails of `runs` processes, ending after delays
    spread from 0.05 to 0.8 s so that exit meets the calls at many points."""
    delays = [0.05 + 0.75 * i / max(runs - 1, 1) for i in range(runs)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        done = pool.map(lambda d: run_python(LOOPER, ",".join(names), d, timeout=240), delays)
        return [(rc, err[-2000:]) for rc, _, err in done]


def test_every_public_name_has_a_call():
    assert [n for n in public_calls.public_names() if n not in public_calls.CALLS] == []


@pytest.fixture(scope="module")
def call_errors():
    """For each name, the error of its call run here once (None when it
    works); names whose modules are not built yet are left out."""
    ns = public_calls.namespace(n_samples=30)
    errors = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for name, source in public_calls.CALLS.items():
            try:
                exec(source, dict(ns))
            except NotImplementedError:
                continue
            except Exception as exc:
                errors[name] = f"{type(exc).__name__}: {exc}"
            else:
                errors[name] = None
    return errors


@pytest.mark.parametrize("name", public_calls.CALLS)
def test_exit_with_daemon_threads_in_each_public_call(name, call_errors, thorough):
    if name not in call_errors:
        pytest.skip(f"{name} is not built yet")
    assert call_errors[name] is None, "fix its call in public_calls.CALLS"
    results = exit_codes([name], 8 if thorough else 3)
    assert [r for r in results if r[0] != 0] == []


def test_exit_with_daemon_threads_in_every_public_call_at_once(call_errors, thorough):
    working = [name for name, error in call_errors.items() if error is None]
    results = exit_codes(working, 24 if thorough else 6)
    assert [r for r in results if r[0] != 0] == []

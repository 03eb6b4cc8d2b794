"""The interpreter exits cleanly while daemon threads are inside the package.

At finalisation a daemon thread that takes the GIL back is ended by a forced
unwind; a native call in progress must neither turn that into
std::terminate nor release Python objects without a thread state.  Each run
is a fresh process whose main thread ends while daemon threads loop over a
public call; the exit code must be 0 every time, as for pure Python.
"""

import concurrent.futures
import time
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


# A daemon thread is inside a caller's callback that tavlo called and that
# runs 15 s more when the main thread ends.  The thread is left behind as
# CPython 3.14 leaves it: exit neither crashes nor waits for the callback.
LONG_CALLBACK = """
import sys, threading, time
import numpy as np
from sklearn.base import BaseEstimator, RegressorMixin
from sklearn.linear_model import Ridge

def spin(p=None):  # a finite 15 s callback
    t = time.time()
    while time.time() - t < 15:
        sum(range(1000))
    return p

class SlowRegressor(RegressorMixin, BaseEstimator):
    def fit(self, X, y):
        spin()
        return self

    def predict(self, X):
        return np.zeros(len(X))

X = np.random.rand(50, 3); y = np.random.rand(50)
if sys.argv[1] == "scale_func":
    from tavlo.ensemble import VotingRegressor
    v = VotingRegressor([("a", Ridge().fit(X, y))]).assume_fitted()
    work = lambda: v.predict(X, scale_func=spin)
elif sys.argv[1] == "member_predict":
    from tavlo.ensemble import VotingRegressor
    class SlowMember(Ridge):
        def predict(self, X):
            return spin(super().predict(X))
    v = VotingRegressor([("a", SlowMember().fit(X, y))]).assume_fitted()
    work = lambda: v.predict(X, return_std=True)
elif sys.argv[1] == "smote_inner_fit":
    from tavlo.augmentation import SMOTEAugmentedRegressor
    work = lambda: SMOTEAugmentedRegressor(SlowRegressor(), k_neighbors=3, random_state=0).fit(X, y)
elif sys.argv[1] == "nested_inner_fit":
    from tavlo.augmentation import GaussianAugmentedRegressor, ResampleAugmentedRegressor
    work = lambda: GaussianAugmentedRegressor(ResampleAugmentedRegressor(SlowRegressor())).fit(X, y)
elif sys.argv[1] == "mixture_expert_fit":
    from tavlo.ensemble import MixtureOfExpertsRegressor
    work = lambda: MixtureOfExpertsRegressor(SlowRegressor(), n_estimators=2, random_state=0).fit(X, y)
threading.Thread(target=work, daemon=True).start()
time.sleep(1)
print(time.time(), flush=True)
"""

# An exit hook stops and joins a worker that calls tavlo in a loop; the hook
# is registered before the worker's first call into tavlo, after it, or
# with another hook registered later still.
JOINED_WORKER = """
import atexit, sys, threading, time
import numpy as np
stop, calling = threading.Event(), threading.Event()
def worker():
    import tavlo.metrics as M
    y = np.random.rand(100) + 1
    while not stop.is_set():
        M.mean_squared_log_error(y, y * 1.1)
        calling.set()
t = threading.Thread(target=worker, daemon=True)
if sys.argv[1] in ("before", "before_and_a_later_hook"):
    atexit.register(lambda: (stop.set(), t.join()))
t.start()
calling.wait()  # however long the imports take
if sys.argv[1] == "after":
    atexit.register(lambda: (stop.set(), t.join()))
if sys.argv[1] == "before_and_a_later_hook":
    atexit.register(lambda: None)
time.sleep(1.5)
print(time.time(), flush=True)
"""


def exit_runs(script, args):
    """(return code, seconds from the time the script prints first to the
    process's end, the rest of stdout, stderr) of the script run once per
    argument, side by side."""
    def one(arg):
        rc, out, err = run_python(script, arg, timeout=120)
        ended = time.time()
        words = out.split()
        return rc, (ended - float(words[0]) if words else None), words[1:], err[-2000:]
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        return list(pool.map(one, args))


@pytest.mark.parametrize("callback", ["scale_func", "member_predict", "smote_inner_fit",
                                      "nested_inner_fit", "mixture_expert_fit"])
def test_exit_leaves_a_long_callback_behind(callback, thorough):
    for rc, seconds, _, err in exit_runs(LONG_CALLBACK, [callback] * (6 if thorough else 3)):
        assert (rc, err) == (0, "")
        assert seconds < 8  # the callback had 14 s to go


@pytest.mark.parametrize("registered", ["before", "after", "before_and_a_later_hook"])
def test_exit_hook_joining_a_worker_finishes_promptly(registered, thorough):
    for rc, seconds, _, err in exit_runs(JOINED_WORKER, [registered] * (6 if thorough else 3)):
        assert (rc, err) == (0, "")
        assert seconds < 3  # parked calls used to hold the join for 20 s


# Programs that end while a daemon thread is inside tavlo, each run with
# scikit-learn in tavlo's place ("plain") as the reference: tavlo's run
# must exit as the plain one does, with the same output, nothing more on
# stderr, and no later than a little after it, counted from the start of
# shutdown.
SCENARIO_HEAD = """
import atexit, sys, threading, time
import numpy as np
plain = sys.argv[1] == "plain"

def metric():
    if plain:
        from sklearn.metrics import mean_squared_log_error
    else:
        from tavlo.metrics import mean_squared_log_error
    return mean_squared_log_error

def daemon(target, *args):
    threading.Thread(target=target, args=args, daemon=True).start()

def metric_loop():
    f, a = metric(), np.ones(1000)
    def loop():
        while True:
            f(a, a)
    return loop

def daemon_loop():
    daemon(metric_loop())

def spin(seconds):
    t = time.time()
    while time.time() - t < seconds:
        sum(range(1000))

def brief_waits():
    # An exit hook that needs the GIL back many times (as one polling a
    # child process or a queue does): each time, a thread that keeps the
    # GIL delays it.
    for _ in range(200):
        time.sleep(0.001)

def end(delay):
    # The time shutdown begins, printed first thing as it does.  (A daemon
    # loop may keep the GIL from the main thread before that for a while:
    # numpy's brief releases of it restart the main thread's clock for
    # asking it back.  That happens while the program runs, not at exit.)
    time.sleep(delay)
    threading._register_atexit(lambda: print(time.time()))
"""

SCENARIOS = {
    # An array-like that loads on demand: its __array__ runs 14 s more.
    "array_conversion": """
class Lazy:
    def __array__(self, dtype=None, copy=None):
        time.sleep(14)
        return np.ones(10)
daemon(metric(), Lazy(), np.ones(10))
end(0.5)
""",
    # clone() of an estimator whose get_params runs 14 s more.
    "clone": """
from sklearn.linear_model import Ridge
class SlowClone(Ridge):
    def get_params(self, deep=True):
        spin(14)
        return super().get_params(deep)
if plain:
    from sklearn.ensemble import BaggingRegressor as Wrap
else:
    from tavlo.augmentation import GaussianAugmentedRegressor as Wrap
X, y = np.random.rand(50, 3), np.random.rand(50)
daemon(lambda: Wrap(SlowClone()).fit(X, y))
end(0.5)
""",
    # A slow exit hook registered before the import, another one after it.
    "slow_hook_first": """
atexit.register(time.sleep, 2)
metric()
atexit.register(print, "bye")
daemon_loop()
end(0.5)
""",
    # The same slow hook; joblib's parallel run registers hooks of its own.
    "slow_hook_and_a_parallel_fit": """
atexit.register(time.sleep, 2)
metric()
from sklearn.linear_model import BayesianRidge
X = np.random.RandomState(0).rand(200, 4); y = X.sum(1)
if plain:
    from sklearn.ensemble import BaggingRegressor
    BaggingRegressor(BayesianRidge(), n_estimators=3, n_jobs=2).fit(X, y)
else:
    from tavlo.ensemble import MixtureOfExpertsRegressor
    MixtureOfExpertsRegressor(BayesianRidge(), n_estimators=3, n_clusters=2, n_jobs=2,
                              random_state=0).fit(X, y)
daemon_loop()
end(0.5)
""",
    # No hook of the program's own: the libraries' hooks, one joining a
    # child process that sleeps 4 s.
    "library_hooks_only": """
import multiprocessing, tempfile
metric()
from sklearn.linear_model import Ridge
from sklearn.model_selection import cross_val_score
X = np.random.RandomState(0).rand(200, 4); y = X.sum(1)
cross_val_score(Ridge(), X, y, n_jobs=2)
tmp = tempfile.TemporaryDirectory()
child = multiprocessing.Process(target=time.sleep, args=(4,))
child.start()
daemon_loop()
end(0.5)
""",
    # An exit hook whose __eq__ refuses anything but its own kind.
    "hook_comparing_only_its_kind": """
class Hook:
    def __call__(self):
        pass
    def __eq__(self, other):
        if not isinstance(other, Hook):
            raise TypeError("a Hook compares only with a Hook")
        return self is other
    __hash__ = object.__hash__
atexit.register(Hook())
metric()
if not plain:
    import tavlo.ensemble
daemon_loop()
end(0.5)
""",
    # A subinterpreter created and destroyed first, as hosts that embed
    # Python do.
    "after_a_subinterpreter": """
try:
    import _interpreters as interpreters
except ImportError:
    import _xxsubinterpreters as interpreters
interpreters.destroy(interpreters.create())
daemon_loop()
end(0.3)
""",
    # A C exit handler that sleeps 0.5 s once the interpreter is finalised
    # (usleep run by exit(), as a library with a slow teardown does), while
    # a daemon thread comes back from a large computation without the GIL.
    "slow_teardown_after_finalisation": """
import ctypes, os
os.environ["OMP_NUM_THREADS"] = "1"  # one long computation per call
libc = ctypes.CDLL(None)
libc.__cxa_atexit(ctypes.cast(libc.usleep, ctypes.c_void_p), ctypes.c_void_p(500000), None)
X = np.random.rand(2_000_000, 20)
if plain:
    from sklearn.preprocessing import FunctionTransformer
    scaler = FunctionTransformer(np.log1p)
else:
    from tavlo.preprocessing import LogarithmScaler
    scaler = LogarithmScaler()
def loop():
    while True:
        scaler.fit_transform(X)
daemon(loop)
end(0.5)
""",
    # A finaliser that scores once more, run in the last teardown step,
    # after the interpreter has dropped its modules (the context of the
    # main thread is released then), while a daemon thread loops.
    "finaliser_in_the_last_teardown": """
import contextvars, os
class Scorer:
    def __init__(self):
        self.f, self.a, self.write = metric(), np.ones(10) + 1, os.write
        self.calls, self.error = range(130), BaseException  # builtins are gone by then
    def __del__(self, failed=0):
        for _ in self.calls:  # past the next look at shutdown, with or without the loop
            try:
                self.f(self.a, self.a)
            except self.error:
                failed += 1
        self.write(1, b"%d calls failed" % failed)
contextvars.ContextVar("current_scorer").set(Scorer())
daemon_loop()
atexit.register(time.sleep, 0.2)
end(0.3)
""",
    # A daemon made so by a class attribute, as threading reads it.
    "daemon_by_class_attribute": """
class Worker(threading.Thread):
    daemon = True
Worker(target=metric_loop()).start()
atexit.register(brief_waits)
end(0.3)
""",
    # Exit hangs joining a thread that never ends, until Ctrl-C (an alarm
    # that interrupts as SIGINT does, one second into shutdown); then the
    # exit hooks run while the thread still loops.
    "interrupted_join": """
import signal
signal.signal(signal.SIGALRM, signal.default_int_handler)
sys.unraisablehook = lambda u: print(u.exc_type.__name__)
threading.Thread(target=metric_loop()).start()
atexit.register(brief_waits)
threading._register_atexit(signal.setitimer, signal.ITIMER_REAL, 1.0)
end(0.3)
""",
    # A subpackage imported lazily in a daemon thread as the program ends.
    "lazy_import": """
name = "sklearn.ensemble" if plain else "tavlo.ensemble"
__import__(name.split(".")[0])
daemon(__import__, name)
end(0.05)
""",
}


@pytest.mark.parametrize("scenario", SCENARIOS)
def test_exit_as_without_tavlo(scenario, thorough):
    plain, *runs = exit_runs(SCENARIO_HEAD + SCENARIOS[scenario], ["plain"] + ["tavlo"] * (6 if thorough else 3))
    rc, seconds, out, err = plain
    assert (rc, err) == (0, "")
    for tavlo_rc, tavlo_seconds, tavlo_out, tavlo_err in runs:
        assert (tavlo_rc, tavlo_out, tavlo_err) == (rc, out, err)
        assert tavlo_seconds < seconds + 1.5

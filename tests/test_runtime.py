"""The package's function objects behave like Python functions.

Every function and method of the package is a native callable.  These tests
reach them through the real package objects and hold each one against a
pure-Python function of the same signature and qualified name (its "twin"):
signature, attributes, binding, pickling, introspection and, above all, the
interpreter's own TypeError texts for bad calls must be the same.
"""

import copy
import ctypes
import gc
import inspect
import io
import pickle
import pydoc
import re
import sys
import tracemalloc
import types
import weakref

import numpy as np
import pytest
from sklearn.base import BaseEstimator
from sklearn.dummy import DummyRegressor

from subprocesses import run_python

import public_calls
import tavlo.augmentation
import tavlo.ensemble
import tavlo.metrics
import tavlo.neural_network
import tavlo.preprocessing
from tavlo.augmentation import (
    GaussianAugmentedRegressor,
    UnwrapMetaEstimatorMixin,
    gaussian_augment,
)

P = inspect.Parameter


def is_native(obj):
    # Reported as a function, but not the interpreter's own function type.
    return isinstance(obj, types.FunctionType) and type(obj) is not types.FunctionType


def _package_modules():
    return [m for name, m in sorted(sys.modules.items())
            if name.startswith("tavlo.") and name.rsplit(".", 1)[-1].startswith("_")
            and name != "tavlo._version"]


def _collect_natives():
    """(owner class or None, native function) for every native reachable from
    the package's private modules: module functions, methods in class
    dictionaries, and the originals behind decorator wrappers."""
    found = {}

    def take(owner, obj):
        for cand in (obj, getattr(obj, "__wrapped__", None)):
            if is_native(cand):
                found.setdefault(id(cand), (owner, cand))

    for mod in _package_modules():
        for obj in list(vars(mod).values()):
            if getattr(obj, "__module__", None) != mod.__name__:
                continue
            if isinstance(obj, type):
                for member in vars(obj).values():
                    take(obj, member)
            else:
                take(None, obj)
    return sorted(found.values(), key=lambda pair: (pair[1].__module__, pair[1].__qualname__))


NATIVES = _collect_natives()
NATIVE_IDS = [f"{f.__module__.rsplit('.', 1)[-1]}:{f.__qualname__}" for _, f in NATIVES]


def resolve(f):
    """The object that f's module and qualified name lead to."""
    obj = sys.modules[f.__module__]
    for part in f.__qualname__.split("."):
        obj = getattr(obj, part)
    return obj


def python_twin(f):
    """A pure-Python function with f's signature (kinds, defaults,
    annotations, return annotation), name, qualified name and docstring."""
    sig = inspect.signature(f)
    env = {}
    parts, star = [], False
    for i, p in enumerate(sig.parameters.values()):
        text = p.name
        if p.kind is P.VAR_POSITIONAL:
            text, star = "*" + p.name, True
        elif p.kind is P.VAR_KEYWORD:
            text = "**" + p.name
        elif p.kind is P.KEYWORD_ONLY and not star:
            parts.append("*")
            star = True
        if p.annotation is not P.empty:
            env[f"_a{i}"] = p.annotation
            text += f": _a{i}"
        if p.default is not P.empty:
            env[f"_d{i}"] = p.default
            text += f"=_d{i}"
        parts.append(text)
    returns = ""
    if sig.return_annotation is not sig.empty:
        env["_ret"] = sig.return_annotation
        returns = " -> _ret"
    exec(f"def {f.__name__}({', '.join(parts)}){returns}:\n    pass\n", env)
    twin = env[f.__name__]
    twin.__qualname__ = f.__qualname__
    twin.__module__ = f.__module__
    twin.__doc__ = f.__doc__
    return twin


def misspelt(name):
    return name[:-1] if len(name) > 3 else name + "x"


def bad_calls(f):
    """Argument lists that exercise every TypeError of argument binding for
    f's signature: missing, unexpected (unknown and misspelt), repeated and
    too many arguments, with and without keyword-only ones."""
    params = list(inspect.signature(f).parameters.values())
    pos = [p.name for p in params if p.kind is P.POSITIONAL_OR_KEYWORD]
    kwonly = [p.name for p in params if p.kind is P.KEYWORD_ONLY]
    named = pos + kwonly
    calls = [
        ((), {}),
        ((0,), {}),
        (tuple(range(len(pos) + 1)), {}),
        (tuple(range(len(pos) + 4)), {}),
        (tuple(range(len(pos) + 1)), dict.fromkeys(kwonly[:1], 0)),
        (tuple(range(len(pos) + 2)), dict.fromkeys(kwonly, 0)),
        ((), {"not_a_parameter": 0}),
        ((), {"not_a_parameter": 0, "another_one": 1}),
        ((), dict.fromkeys(named[-1:], 0)),
        ((), dict.fromkeys(pos[1:], 0)),
        ((), dict.fromkeys(kwonly, 0)),
    ]
    for name in named:
        calls.append(((), {misspelt(name): 0}))
        calls.append(((), {name: 0, "self" if name != "self" else "X": 0}))
    for i, name in enumerate(pos):
        calls.append((tuple(range(i + 1)), {name: 0}))
        calls.append((tuple(range(i + 1)), {name: 0, "not_a_parameter": 0}))
    return calls


def type_error_text(func, args, kwargs):
    try:
        func(*args, **kwargs)
    except TypeError as exc:
        return str(exc)
    return None


def instance_for(owner):
    return object.__new__(owner if owner is not None else type("Holder", (), {}))


# --------------------------------------------------------------------------
# Signatures and attributes


EXPECTED_SIGNATURES = [
    (lambda: tavlo.augmentation.gaussian_augment,
     "(X, y, factor=10.0, sample_weight=None, sample_weight_mode='passthrough', X_std=None, "
     "y_std=None, rel_std=False, shuffle=True, random_state=None)"),
    (lambda: tavlo.augmentation.resample_augment,
     "(X, y, *, factor: float = 10.0, shuffle: bool = True, random_state=None, "
     "sample_weight=None, sample_weight_mode: str = 'passthrough')"),
    (lambda: GaussianAugmentedRegressor.__init__,
     "(self, estimator, factor=10.0, sample_weight_mode='passthrough', X_std=None, y_std=None, "
     "rel_std=False, shuffle=True, random_state=None, store_augmented=False)"),
    (lambda: GaussianAugmentedRegressor.fit, "(self, X, y, sample_weight=None, **fit_params)"),
    (lambda: GaussianAugmentedRegressor.predict, "(self, X)"),
    (lambda: tavlo.augmentation.ResampleAugmentedRegressor.__init__,
     "(self, estimator, factor: float = 10.0, shuffle: bool = True, random_state=None, "
     "sample_weight_mode: str = 'passthrough', store_augmented: bool = False)"),
    (lambda: UnwrapMetaEstimatorMixin.unwrap, "(self, deep=True)"),
]


@pytest.mark.parametrize("get, expected", EXPECTED_SIGNATURES,
                         ids=[e[1][:40] for e in EXPECTED_SIGNATURES])
def test_signature_of_package_functions(get, expected):
    f = get()
    sig = inspect.signature(f)
    assert str(sig) == expected
    # The kinds, defaults and annotations are real objects, not text.
    twin_sig = inspect.signature(python_twin(inspect.unwrap(f)))
    assert [(p.name, p.kind, p.default, p.annotation) for p in sig.parameters.values()] == \
        [(p.name, p.kind, p.default, p.annotation) for p in twin_sig.parameters.values()]


def test_bound_method_signature_drops_self():
    est = GaussianAugmentedRegressor(DummyRegressor())
    assert str(inspect.signature(est.fit)) == "(X, y, sample_weight=None, **fit_params)"
    assert str(inspect.signature(est.unwrap)) == "(deep=True)"
    assert inspect.ismethod(est.fit) and est.fit.__func__ is GaussianAugmentedRegressor.fit
    assert est.fit.__self__ is est


@pytest.mark.parametrize("owner, f", NATIVES, ids=NATIVE_IDS)
def test_function_attributes(owner, f):
    sig = inspect.signature(f)
    assert inspect.isfunction(f) and inspect.isroutine(f) and callable(f)
    assert f.__name__ == f.__qualname__.rsplit(".", 1)[-1]
    if owner is not None:
        assert f.__qualname__ == f"{owner.__qualname__}.{f.__name__}"
        assert getattr(owner, f.__name__) is f or getattr(owner, f.__name__).__wrapped__ is f
    module = sys.modules[f.__module__]
    assert f.__module__.startswith("tavlo.")
    assert f.__globals__ is vars(module)
    assert f.__builtins__ is vars(module)["__builtins__"]
    assert inspect.getfile(f) == module.__file__
    assert f.__code__ is f.__code__ and f.__code__.co_name == f.__name__
    assert weakref.ref(f)() is f
    # __annotations__, __defaults__ and __kwdefaults__ agree with the signature
    # exactly as for a Python function.
    twin = python_twin(f)
    assert f.__annotations__ == twin.__annotations__
    assert f.__defaults__ == twin.__defaults__
    assert f.__kwdefaults__ == twin.__kwdefaults__
    assert list(sig.parameters) == list(inspect.signature(twin).parameters)


@pytest.mark.parametrize("owner, f", NATIVES, ids=NATIVE_IDS)
def test_writable_dict(owner, f):
    assert isinstance(f.__dict__, dict)
    f.custom_marker = 42
    try:
        assert f.__dict__["custom_marker"] == 42
        assert vars(f)["custom_marker"] == 42
    finally:
        del f.custom_marker
    assert "custom_marker" not in f.__dict__
    # What scikit-learn's parameter validation does to a function.
    setattr(f, "_skl_parameter_constraints", {"X": ["array-like"]})
    try:
        assert f._skl_parameter_constraints == {"X": ["array-like"]}
    finally:
        delattr(f, "_skl_parameter_constraints")


@pytest.mark.parametrize("owner, f", NATIVES, ids=NATIVE_IDS)
def test_repr_like_python_function(owner, f):
    assert repr(f) == f"<function {f.__qualname__} at {id(f):#x}>"
    twin = python_twin(f)
    assert re.sub(r"0x[0-9a-f]+", "ADDR", repr(f)) == re.sub(r"0x[0-9a-f]+", "ADDR", repr(twin))


@pytest.mark.parametrize("owner, f", NATIVES, ids=NATIVE_IDS)
def test_binds_as_method(owner, f):
    obj = instance_for(owner)
    cls = type(obj)
    assert f.__get__(None, cls) is f
    bound = f.__get__(obj, cls)
    assert isinstance(bound, types.MethodType)
    assert bound.__func__ is f and bound.__self__ is obj
    holder = instance_for(None)
    assert repr(f.__get__(holder)) == repr(types.MethodType(python_twin(f), holder))
    if owner is not None and getattr(owner, f.__name__) is f:
        assert getattr(obj, f.__name__).__func__ is f


# --------------------------------------------------------------------------
# Pickling


PICKLABLE = [(o, f) for o, f in NATIVES if resolve(f) is f]
PICKLABLE_IDS = [f"{f.__module__.rsplit('.', 1)[-1]}:{f.__qualname__}" for _, f in PICKLABLE]


@pytest.mark.parametrize("owner, f", PICKLABLE, ids=PICKLABLE_IDS)
def test_pickles_by_reference(owner, f):
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        data = pickle.dumps(f, protocol=protocol)
        assert pickle.loads(data) is f
        # By reference: the payload names the module, not any code.
        assert f.__module__.encode() in data
    assert copy.copy(f) is f
    assert copy.deepcopy(f) is f
    # joblib's process workers pickle tasks with cloudpickle.
    cloudpickle = pytest.importorskip("cloudpickle")
    assert pickle.loads(cloudpickle.dumps(f)) is f


def test_pickles_bound_method_and_estimator():
    est = GaussianAugmentedRegressor(DummyRegressor(), factor=2.0)
    method = pickle.loads(pickle.dumps(est.fit))
    assert method.__func__ is GaussianAugmentedRegressor.fit
    assert method.__self__.get_params()["factor"] == 2.0
    clone = pickle.loads(pickle.dumps(est))
    assert type(clone) is GaussianAugmentedRegressor and clone.factor == 2.0


def test_wrapped_original_refuses_pickling_like_python():
    # resample_augment's name is bound to the validation wrapper; its native
    # original cannot be found by name, exactly as for a decorated function.
    inner = tavlo.augmentation.resample_augment.__wrapped__
    with pytest.raises(pickle.PicklingError, match="resample_augment"):
        pickle.dumps(inner)


WRAPPED = [tavlo.augmentation.resample_augment, tavlo.augmentation.histogram_augment]


@pytest.mark.parametrize("wrapper", WRAPPED, ids=lambda w: w.__name__)
def test_wrapped_original_arrives_working_through_process_workers(wrapper):
    # cloudpickle (joblib's process workers) rebuilds a function it cannot
    # find by name from its code; the rebuilt one calls the native original.
    from joblib import Parallel, delayed

    from numpy_reference import assert_same_result

    inner = wrapper.__wrapped__
    rng = np.random.RandomState(0)
    X, y = rng.rand(30, 3), rng.rand(30)
    want = inner(X, y, factor=2.0, random_state=0)
    rebuilt = pickle.loads(pytest.importorskip("cloudpickle").dumps(inner))
    assert inspect.signature(rebuilt) == inspect.signature(inner)
    assert_same_result(rebuilt(X, y, factor=2.0, random_state=0), want)
    for got in Parallel(n_jobs=2)(delayed(inner)(X, y, factor=2.0, random_state=0)
                                  for _ in range(2)):
        assert_same_result(got, want)


def test_function_held_from_before_reload_arrives_working():
    # A reload makes new function objects; an old one is not found under its
    # name any more.  pickle refuses it, naming it; joblib's workers run it.
    code, out, err = run_python("""
        import importlib, pickle
        import numpy as np
        from joblib import Parallel, delayed
        import tavlo.augmentation._gaussian_augmentation as module
        from numpy_reference import assert_same_result
        old = module.gaussian_augment
        importlib.reload(module)
        assert module.gaussian_augment is not old
        try:
            pickle.dumps(old)
        except pickle.PicklingError as exc:
            assert "gaussian_augment" in str(exc), exc
        else:
            raise AssertionError("pickled")
        X = np.random.RandomState(0).rand(20, 3)
        want = old(X, X[:, 0], factor=2.0, X_std=0.1, random_state=0)
        for got in Parallel(n_jobs=2)(delayed(old)(X, X[:, 0], factor=2.0, X_std=0.1,
                                                   random_state=0) for _ in range(2)):
            assert_same_result(got, want)
        print("ok")
    """)
    assert (code, out.strip()) == (0, "ok"), err


# --------------------------------------------------------------------------
# The interpreter's own TypeError texts


@pytest.mark.parametrize("owner, f", NATIVES, ids=NATIVE_IDS)
def test_binding_errors_match_python(owner, f):
    twin = python_twin(f)
    obj = instance_for(owner)
    compared = 0
    for args, kwargs in bad_calls(f):
        for native_call, twin_call in (
            (f, twin),
            (f.__get__(obj, type(obj)), types.MethodType(twin, obj)),
        ):
            expected = type_error_text(twin_call, args, kwargs)
            if expected is None:
                continue  # a valid call: the body would run
            assert type_error_text(native_call, args, kwargs) == expected, (args, kwargs)
            compared += 1
    named = [p for p in inspect.signature(f).parameters.values()
             if p.kind in (P.POSITIONAL_OR_KEYWORD, P.KEYWORD_ONLY)]
    assert compared > 0 or not named


def test_binding_error_texts():
    # A few texts spelt out, so the intent stays readable.
    fit = GaussianAugmentedRegressor.fit
    est = GaussianAugmentedRegressor(DummyRegressor())
    cases = [
        (lambda: fit(), "GaussianAugmentedRegressor.fit() missing 3 required positional "
                        "arguments: 'self', 'X', and 'y'"),
        (lambda: est.fit(), "GaussianAugmentedRegressor.fit() missing 2 required positional "
                            "arguments: 'X' and 'y'"),
        (lambda: est.fit(1, 2, 3, 4), "GaussianAugmentedRegressor.fit() takes from 3 to 4 "
                                      "positional arguments but 5 were given"),
        (lambda: est.fit(1, X=1), "GaussianAugmentedRegressor.fit() got multiple values for "
                                  "argument 'X'"),
        (lambda: est.predict(), "GaussianAugmentedRegressor.predict() missing 1 required "
                                "positional argument: 'X'"),
        (lambda: est.unwrap(True, 1), "UnwrapMetaEstimatorMixin.unwrap() takes from 1 to 2 "
                                      "positional arguments but 3 were given"),
        (lambda: gaussian_augment(1, 2, bogus=3), "gaussian_augment() got an unexpected "
                                                  "keyword argument 'bogus'"),
    ]
    for call, text in cases:
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == text


def test_keyword_suggestion_follows_interpreter():
    # The interpreter suggests a close parameter name from 3.13 on.
    def gaussian_augment(X, y, factor=10.0):
        pass

    gaussian_augment.__qualname__ = "gaussian_augment"
    expected = type_error_text(gaussian_augment, (1, 2), {"factr": 3})
    assert type_error_text(tavlo.augmentation.gaussian_augment, (1, 2), {"factr": 3}) == expected
    if sys.version_info >= (3, 13):
        assert expected.endswith(". Did you mean 'factor'?")


def test_errors_use_current_qualname():
    f = UnwrapMetaEstimatorMixin.unwrap
    try:
        f.__qualname__ = "Renamed.method"
        with pytest.raises(TypeError, match=r"^Renamed\.method\(\) missing 1 required"):
            f()
        assert repr(f).startswith("<function Renamed.method at ")
    finally:
        f.__qualname__ = "UnwrapMetaEstimatorMixin.unwrap"
    assert pickle.loads(pickle.dumps(f)) is f


# --------------------------------------------------------------------------
# Introspection by scikit-learn and pydoc


def python_twin_class(cls):
    """The class that a class statement with pure-Python methods of the same
    signatures would make."""
    namespace = {}
    for key, value in vars(cls).items():
        # Leave out what the hooks and the metaclass make, and any request
        # tables the package itself entered.
        if (key in ("__dict__", "__weakref__", "_abc_impl", "__abstractmethods__")
                or key.startswith("__metadata_request__")
                or (key.startswith("set_") and key.endswith("_request"))):
            continue
        namespace[key] = python_twin(value) if is_native(value) else value
    return type(cls)(cls.__name__, cls.__bases__, namespace)


def _estimator_classes():
    out = []
    for mod in _package_modules():
        for obj in vars(mod).values():
            if (isinstance(obj, type) and obj.__module__ == mod.__name__
                    and issubclass(obj, BaseEstimator)):
                out.append(obj)
    return out


ESTIMATORS = _estimator_classes()


def _request_methods(cls):
    return {name: str(inspect.signature(getattr(cls, name)))
            for name in dir(cls) if name.startswith("set_") and name.endswith("_request")}


@pytest.mark.parametrize("cls", ESTIMATORS, ids=[c.__name__ for c in ESTIMATORS])
def test_metadata_requests_as_for_python_class(cls):
    # A class statement with pure-Python methods of the same signatures gets
    # its set_*_request methods from scikit-learn's subclass hook; the
    # package's class must get the same ones.
    assert _request_methods(cls) == _request_methods(python_twin_class(cls))


def test_fit_request_exists_for_sample_weight():
    assert "sample_weight" in inspect.signature(GaussianAugmentedRegressor.set_fit_request).parameters


def plain_doc(obj):
    text = pydoc.render_doc(obj, renderer=pydoc.plaintext)
    return re.sub(r"0x[0-9a-f]+", "ADDR", text)


@pytest.mark.parametrize("cls", ESTIMATORS + [UnwrapMetaEstimatorMixin],
                         ids=[c.__name__ for c in ESTIMATORS] + ["UnwrapMetaEstimatorMixin"])
def test_pydoc_renders_classes_as_python_would(cls, monkeypatch):
    text = plain_doc(cls)
    # pydoc finds inherited docstrings through the module and qualified
    # name, so the twin stands in the module while it is rendered.
    twin = python_twin_class(cls)
    monkeypatch.setattr(sys.modules[cls.__module__], cls.__name__, twin)
    assert text == plain_doc(twin)
    monkeypatch.undo()
    # Every native method that pydoc shows at all (it hides private names of
    # any class) is rendered as a function.
    for name, member in vars(cls).items():
        if is_native(member) and pydoc.visiblename(name, obj=member):
            assert f" {name}(" in text
    out = io.StringIO()
    pydoc.Helper(output=out).help(cls)
    assert cls.__name__ in out.getvalue()


def test_pydoc_renders_function_as_python_would():
    text = plain_doc(gaussian_augment)
    assert text == plain_doc(python_twin(gaussian_augment))
    assert "gaussian_augment(" in text and "sample_weight_mode='passthrough'" in text


# --------------------------------------------------------------------------
# Bad input to the function objects themselves


def test_non_string_keywords():
    def twin(X, y):
        pass

    twin.__qualname__ = "gaussian_augment"
    expected = type_error_text(twin, (), {1: 2})
    assert type_error_text(gaussian_augment, (), {1: 2}) == expected
    assert type_error_text(gaussian_augment, (1, 2), {1: 2, "factor": 3}) == expected

    # A C caller can hand a non-string keyword name straight to the
    # vectorcall protocol; the function must refuse it as Python does.
    api = ctypes.pythonapi
    vectorcall = api.PyObject_Vectorcall
    vectorcall.restype = ctypes.py_object
    vectorcall.argtypes = [ctypes.py_object, ctypes.c_void_p, ctypes.c_size_t, ctypes.py_object]

    def raw_call(f):
        values = (ctypes.py_object * 2)(1, 2)
        try:
            vectorcall(f, ctypes.cast(values, ctypes.c_void_p), 1, (1,))
        except TypeError as exc:
            return str(exc)

    assert raw_call(gaussian_augment) == raw_call(twin) == "gaussian_augment() keywords must be strings"


@pytest.mark.parametrize("n", [1000, 100_000])
def test_huge_argument_counts(n):
    f = UnwrapMetaEstimatorMixin.unwrap
    twin = python_twin(f)
    args = tuple(range(n))
    kwargs = {f"k{i}": i for i in range(n)}
    for a, k in ((args, {}), ((), kwargs), (args, kwargs), ((1,), {**kwargs, "deep": 1})):
        assert type_error_text(f, a, k) == type_error_text(twin, a, k) is not None
    fit = GaussianAugmentedRegressor.fit  # has **fit_params: the keywords are collected
    assert type_error_text(fit, args, kwargs) == type_error_text(python_twin(fit), args, kwargs)


def test_name_and_qualname_must_be_strings():
    f = UnwrapMetaEstimatorMixin.unwrap

    def twin():
        pass

    for attr in ("__name__", "__qualname__"):
        before = getattr(f, attr)
        for value in (1, None, b"unwrap"):
            with pytest.raises(TypeError) as native:
                setattr(f, attr, value)
            with pytest.raises(TypeError) as python:
                setattr(twin, attr, value)
            assert str(native.value) == str(python.value) == f"{attr} must be set to a string object"
        with pytest.raises(TypeError) as native:
            delattr(f, attr)
        with pytest.raises(TypeError) as python:
            delattr(twin, attr)
        assert str(native.value) == str(python.value)
        assert getattr(f, attr) == before


def test_annotations_must_be_a_dict():
    f = tavlo.augmentation.ResampleAugmentedRegressor.__init__
    saved = f.__annotations__

    def twin():
        pass

    try:
        for value in ([1], "x", 3):
            with pytest.raises(TypeError) as native:
                f.__annotations__ = value
            with pytest.raises(TypeError) as python:
                twin.__annotations__ = value
            assert str(native.value) == str(python.value)
        assert f.__annotations__ is saved
        new = {"factor": int}
        f.__annotations__ = new
        assert f.__annotations__ is new
        # None or deletion leaves an empty dict, as for a Python function.
        f.__annotations__ = None
        assert f.__annotations__ == {}
        del f.__annotations__
        assert f.__annotations__ == {}
    finally:
        f.__annotations__ = saved
    assert f.__annotations__ is saved


def test_doc_module_dict_and_signature_assignment():
    f = UnwrapMetaEstimatorMixin.unwrap

    def twin(self, deep=True):
        pass

    try:
        f.__doc__ = "text"
        assert f.__doc__ == "text"
        del f.__doc__
        del twin.__doc__
        assert f.__doc__ is twin.__doc__ is None
        for value in (5, None):
            with pytest.raises(TypeError) as native:
                f.__dict__ = value
            with pytest.raises(TypeError) as python:
                twin.__dict__ = value
            assert str(native.value) == str(python.value)
        with pytest.raises(TypeError):
            del f.__dict__
        custom = inspect.Signature([P("self", P.POSITIONAL_OR_KEYWORD)])
        f.__signature__ = custom
        assert inspect.signature(f) is custom
        f.__signature__ = None
        assert str(inspect.signature(f)) == "(self, deep=True)"
        f.__module__ = "elsewhere"
        assert f.__module__ == "elsewhere"
        del f.__module__
        del twin.__module__
        assert f.__module__ is twin.__module__ is None
    finally:
        f.__module__ = "tavlo.augmentation._meta_estimator_mixins"
        f.__doc__ = None
        del f.__signature__
    assert str(inspect.signature(f)) == "(self, deep=True)"
    assert pickle.loads(pickle.dumps(f)) is f


def test_function_type_cannot_be_instantiated_or_extended():
    native_type = type(gaussian_augment)
    with pytest.raises(TypeError):
        native_type()
    with pytest.raises(TypeError):
        type("Sub", (native_type,), {})
    with pytest.raises(TypeError):
        gaussian_augment.__get__(None, None)


# --------------------------------------------------------------------------
# Reference leaks in the binding code


def test_repeated_calls_do_not_leak():
    rng = np.random.RandomState(0)
    X, y = rng.rand(6, 2), rng.rand(6)
    fitted = GaussianAugmentedRegressor(DummyRegressor(), factor=1.0, shuffle=False).fit(X, y)
    unwrap = UnwrapMetaEstimatorMixin.unwrap
    fit = GaussianAugmentedRegressor.fit
    positional, keyword = object(), object()

    def expect_type_error(call, *args, **kwargs):
        try:
            call(*args, **kwargs)
        except TypeError:
            return
        raise AssertionError("no TypeError")

    def run(n):
        for _ in range(n):
            # good calls: positional, keyword, bound, default applied
            unwrap(fitted, positional)
            unwrap(fitted, deep=keyword)
            fitted.unwrap()
            # bad calls on every binding error path
            expect_type_error(unwrap, fitted, positional, keyword)
            expect_type_error(unwrap, fitted, deep=positional, other=keyword)
            expect_type_error(unwrap, positional, self=keyword)
            expect_type_error(unwrap, deep=keyword)
            expect_type_error(fit, positional, positional, positional, positional, positional,
                              extra=keyword)
            expect_type_error(fitted.fit, positional, X=keyword, extra=keyword)
            # attribute reads that build objects
            unwrap.__annotations__, unwrap.__defaults__, unwrap.__kwdefaults__
            unwrap.__code__, unwrap.__signature__, repr(unwrap)

    run(2000)
    gc.collect()
    refs = sys.getrefcount(positional), sys.getrefcount(keyword), sys.getrefcount(fitted)
    tracemalloc.start()
    try:
        run(1000)
        gc.collect()
        before = tracemalloc.get_traced_memory()[0]
        run(12_000)  # about 100k calls
        gc.collect()
        after = tracemalloc.get_traced_memory()[0]
    finally:
        tracemalloc.stop()
    assert (sys.getrefcount(positional), sys.getrefcount(keyword), sys.getrefcount(fitted)) == refs
    assert after - before < 64 * 1024, f"memory grew by {after - before} bytes"


# --------------------------------------------------------------------------
# Builtins


def same_outcome(a, b):
    if isinstance(a, tuple):
        return isinstance(b, tuple) and len(a) == len(b) and all(map(same_outcome, a, b))
    if isinstance(a, np.ndarray):
        return isinstance(b, np.ndarray) and a.dtype == b.dtype and np.array_equal(a, b)
    if isinstance(a, float):
        return a == b or (np.isnan(a) and np.isnan(b))
    return type(a) is type(b)


@pytest.mark.parametrize("name", public_calls.CALLS)
def test_builtins_come_from_the_functions_own_module(name):
    # Called from code that has its own (here nearly empty) builtins, a
    # function of the package still sees its module's builtins, as a Python
    # function does.
    ns = public_calls.namespace(n_samples=40)
    source = public_calls.CALLS[name]
    try:
        expected = eval(source, dict(ns))
    except NotImplementedError:
        pytest.skip(f"{name} is not built yet")
    got = eval(source, dict(ns, __builtins__={"__import__": __import__}))
    assert same_outcome(got, expected)

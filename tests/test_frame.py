"""The package frame: the root package, the version module and the five
subpackages, as the interpreter's import system sees them.

Import state matters here (what a first import loads, in which order, what a
failed import leaves behind), so most checks run in a fresh interpreter: the
child runs a short script and prints its findings as JSON.
"""

import importlib
import importlib.machinery
import json
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

EXT_SPEC = importlib.machinery.PathFinder.find_spec("tavlo")
if EXT_SPEC is None or not EXT_SPEC.origin.endswith(tuple(importlib.machinery.EXTENSION_SUFFIXES)):
    pytest.skip("the tavlo extension file is not on sys.path", allow_module_level=True)
EXT_FILE = EXT_SPEC.origin
PKG_DIR = os.path.join(os.path.dirname(EXT_FILE), "tavlo")

SUBPACKAGES = {
    "augmentation": {
        "imports": [
            ("_gaussian_augmentation",
             ["GaussianAugmentedClassifier", "GaussianAugmentedRegressor", "gaussian_augment"]),
            ("_histogram_augmentation",
             ["HistogramAugmentedClassifier", "HistogramAugmentedRegressor", "histogram_augment"]),
            ("_meta_estimator_mixins", ["UnwrapMetaEstimatorMixin"]),
            ("_resample_augmentation",
             ["ResampleAugmentedClassifier", "ResampleAugmentedRegressor", "resample_augment"]),
            ("_smote_augmentation",
             ["SMOTEAugmentedClassifier", "SMOTEAugmentedRegressor", "smote_augment"]),
        ],
        "all": ["smote_augment", "gaussian_augment", "histogram_augment", "resample_augment",
                "SMOTEAugmentedRegressor", "SMOTEAugmentedClassifier",
                "GaussianAugmentedRegressor", "GaussianAugmentedClassifier",
                "HistogramAugmentedRegressor", "HistogramAugmentedClassifier",
                "ResampleAugmentedRegressor", "ResampleAugmentedClassifier",
                "UnwrapMetaEstimatorMixin"],
        "started": ["_gaussian_augmentation", "_meta_estimator_mixins", "_histogram_augmentation",
                    "_resample_augmentation", "_smote_augmentation"],
        "completed": ["_meta_estimator_mixins", "_gaussian_augmentation", "_histogram_augmentation",
                      "_resample_augmentation", "_smote_augmentation"],
    },
    "ensemble": {
        "imports": [("_mixture_of_experts", ["MixtureOfExpertsRegressor"]),
                    ("_voting", ["VotingRegressor"])],
        "all": ["VotingRegressor", "MixtureOfExpertsRegressor"],
        "started": ["_mixture_of_experts", "_voting"],
        "completed": ["_mixture_of_experts", "_voting"],
    },
    "metrics": {
        "imports": [
            ("_fvu", ["fraction_of_variance_unexplained", "log10_fraction_of_variance_unexplained",
                      "log_fraction_of_variance_unexplained"]),
            ("_log_metrics",
             ["log10_r2_score", "log_r2_score", "mean_absolute_log10_error",
              "mean_absolute_log_error", "mean_absolute_percentage_log10_error",
              "mean_absolute_percentage_log_error", "mean_squared_log10_error",
              "mean_squared_log_error", "root_mean_squared_log10_error",
              "root_mean_squared_log_error"]),
        ],
        "all": ["mean_absolute_log_error", "mean_squared_log_error",
                "mean_absolute_percentage_log_error", "log_r2_score",
                "root_mean_squared_log_error", "mean_absolute_log10_error",
                "mean_squared_log10_error", "mean_absolute_percentage_log10_error",
                "log10_r2_score", "root_mean_squared_log10_error",
                "fraction_of_variance_unexplained", "log_fraction_of_variance_unexplained",
                "log10_fraction_of_variance_unexplained"],
        "started": ["_fvu", "_log_metrics"],
        "completed": ["_log_metrics", "_fvu"],
    },
    "neural_network": {
        "imports": [("_linear_scaling_mlp",
                     ["LinearScalingMLPClassifier", "LinearScalingMLPRegressor"])],
        "all": ["LinearScalingMLPRegressor", "LinearScalingMLPClassifier"],
        "started": ["_linear_scaling_mlp"],
        "completed": ["_linear_scaling_mlp"],
    },
    "preprocessing": {
        "imports": [("_logarithm_scaler", ["LogarithmScaler"])],
        "all": ["LogarithmScaler"],
        "started": ["_logarithm_scaler"],
        "completed": ["_logarithm_scaler"],
    },
}
ROOT_ONLY = ["tavlo", "tavlo._version"]
VERSION_ALL = ["__version__", "__version_tuple__", "version", "version_tuple",
               "__commit_id__", "commit_id"]
HEAVY = ["numpy", "sklearn", "scipy", "joblib"]

PRELUDE = """
import importlib, json, os, sys
def tavlo_modules():
    return [k for k in sys.modules if k == "tavlo" or k.startswith("tavlo.")]
def record_exec(loader_type, events):
    # Wraps the package loader's exec_module to log when each module body
    # starts and completes.
    original = loader_type.exec_module
    def exec_module(self, module):
        events.append(["start", module.__name__])
        original(self, module)
        events.append(["end", module.__name__])
    loader_type.exec_module = exec_module
def star(module_name):
    ns = {}
    exec(f"from {module_name} import *", ns)
    return sorted(k for k in ns if k != "__builtins__")
"""


def run(script):
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([os.path.dirname(EXT_FILE)] +
                                        [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p])
    proc = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(script)],
                          capture_output=True, text=True, env=env, timeout=300)
    assert proc.returncode == 0, proc.stderr
    return json.loads(proc.stdout.strip().splitlines()[-1])


# --------------------------------------------------------------------------
# Root package and version module


@pytest.fixture(scope="module")
def root_facts():
    return run("""
        import tavlo
        v = sys.modules["tavlo._version"]
        ann = v.__annotations__
        facts = dict(
            modules=sorted(tavlo_modules()),
            heavy=[m for m in ("numpy", "sklearn", "scipy", "joblib") if m in sys.modules],
            version=tavlo.__version__,
            version_identity=tavlo.__version__ is v.__version__ is v.version,
            version_type=type(tavlo.__version__).__name__,
            version_tuple=list(v.version_tuple),
            version_tuple_types=[type(i).__name__ for i in v.version_tuple],
            version_tuple_identity=v.version_tuple is v.__version_tuple__,
            version_tuple_type=type(v.version_tuple).__name__,
            commit=[type(v.commit_id).__name__, v.commit_id is v.__commit_id__, len(v.commit_id)],
            root_has=[hasattr(tavlo, n) for n in ("__version_tuple__", "__all__", "version")],
            root_names=sorted(vars(tavlo)),
            version_all=v.__all__,
            version_all_type=type(v.__all__).__name__,
            annotations=[[k, val is str, val is object] for k, val in ann.items()],
            annotations_type=type(ann).__name__,
            type_checking=v.TYPE_CHECKING is False,
            markers=[v.VERSION_TUPLE is object, v.COMMIT_ID is object],
            version_names=sorted(vars(v)),
            version_has_path=hasattr(v, "__path__"),
            docs=[tavlo.__doc__ is None, v.__doc__ is None],
            star_version=star("tavlo._version"),
            star_before=star("tavlo"),
        )
        import tavlo.metrics
        facts["star_after"] = star("tavlo")
        facts["root_binds_metrics"] = tavlo.metrics is sys.modules["tavlo.metrics"]
        print(json.dumps(facts))
    """)


def test_import_root_loads_no_subpackage_and_no_library(root_facts):
    assert root_facts["modules"] == ROOT_ONLY
    assert root_facts["heavy"] == []


def test_version_attributes(root_facts):
    assert root_facts["version"] == "0.0.16"
    assert root_facts["version_type"] == "str"
    assert root_facts["version_identity"]
    assert root_facts["version_tuple"] == [0, 0, 16]
    assert root_facts["version_tuple_types"] == ["int", "int", "int"]
    assert root_facts["version_tuple_type"] == "tuple"
    assert root_facts["version_tuple_identity"]
    kind, same, length = root_facts["commit"]
    assert kind == "str" and same and length > 0


def test_root_namespace(root_facts):
    # Only __version__ is re-exported; no __all__, nothing else defined.
    assert root_facts["root_has"] == [False, False, False]
    assert root_facts["root_names"] == sorted([
        "__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__", "__path__",
        "__cached__", "__builtins__", "__version__", "_version"])
    assert root_facts["docs"] == [True, True]


def test_star_import_from_root(root_facts):
    assert root_facts["star_before"] == []
    assert root_facts["star_after"] == ["metrics"]
    assert root_facts["root_binds_metrics"]


def test_version_module_namespace(root_facts):
    assert root_facts["version_all"] == VERSION_ALL
    assert root_facts["version_all_type"] == "list"
    assert root_facts["star_version"] == sorted(VERSION_ALL)
    assert root_facts["annotations_type"] == "dict"
    assert root_facts["annotations"] == [
        ["version", True, False], ["__version__", True, False],
        ["__version_tuple__", False, True], ["version_tuple", False, True],
        ["commit_id", False, True], ["__commit_id__", False, True]]
    assert root_facts["type_checking"]
    assert root_facts["markers"] == [True, True]
    assert not root_facts["version_has_path"]
    assert root_facts["version_names"] == sorted([
        "__name__", "__doc__", "__package__", "__loader__", "__spec__", "__file__", "__cached__",
        "__builtins__", "__annotations__", "__all__", "TYPE_CHECKING", "VERSION_TUPLE",
        "COMMIT_ID"] + VERSION_ALL)


# --------------------------------------------------------------------------
# Standard module attributes of every module of the package


ALL_MODULES = ["tavlo", "tavlo._version"] + [
    name for sub, table in SUBPACKAGES.items()
    for name in [f"tavlo.{sub}"] + [f"tavlo.{sub}.{mod}" for mod, _ in table["imports"]]]
PACKAGES = {"tavlo"} | {f"tavlo.{sub}" for sub in SUBPACKAGES}


@pytest.fixture(scope="module")
def module_facts():
    return run(f"""
        import importlib.util
        import tavlo
        for sub in {sorted(SUBPACKAGES)!r}:
            importlib.import_module("tavlo." + sub)
        facts = {{}}
        for name in {ALL_MODULES!r}:
            m = sys.modules[name]
            spec = m.__spec__
            path = getattr(m, "__path__", None)
            facts[name] = dict(
                package=m.__package__, doc_is_none=m.__doc__ is None, file=m.__file__,
                path=list(path) if path is not None else None, cached=m.__cached__,
                has_builtins="__builtins__" in vars(m),
                loader_is_spec_loader=m.__loader__ is spec.loader,
                loader_has_exec=hasattr(m.__loader__, "exec_module"),
                spec_name=spec.name, spec_parent=spec.parent, origin=spec.origin,
                has_location=spec.has_location,
                locations_is_path=spec.submodule_search_locations is path,
                find_spec_origin=importlib.util.find_spec(name).origin,
                parent_binding=(name == "tavlo" or
                                getattr(sys.modules[name.rpartition(".")[0]],
                                        name.rpartition(".")[2], None) is m),
            )
        print(json.dumps(facts))
    """)


@pytest.mark.parametrize("name", ALL_MODULES)
def test_standard_module_attributes(module_facts, name):
    facts = module_facts[name]
    is_package = name in PACKAGES
    parts = name.split(".")
    directory = os.path.join(PKG_DIR, *(parts[1:] if is_package else parts[1:-1]))
    assert facts["package"] == (name if is_package else name.rpartition(".")[0])
    assert facts["doc_is_none"]
    assert facts["cached"] is None
    assert facts["has_builtins"]
    # The file names a module file in the package directory beside the
    # extension file, whether or not such a file exists.
    assert os.path.dirname(facts["file"]) == directory
    assert os.path.basename(facts["file"]).startswith("__init__" if is_package else parts[-1])
    assert facts["origin"] == facts["file"] == facts["find_spec_origin"]
    assert facts["has_location"] is True
    assert facts["spec_name"] == name
    assert facts["spec_parent"] == (name if is_package else name.rpartition(".")[0])
    assert facts["loader_is_spec_loader"] and facts["loader_has_exec"]
    if is_package:
        assert facts["path"][0] == directory
        assert facts["locations_is_path"]
    else:
        assert facts["path"] is None
    assert facts["parent_binding"]


# --------------------------------------------------------------------------
# Subpackages


@pytest.mark.parametrize("sub", sorted(SUBPACKAGES))
def test_subpackage_first_import(sub):
    table = SUBPACKAGES[sub]
    facts = run(f"""
        import tavlo
        events = []
        record_exec(type(tavlo.__loader__), events)
        m = importlib.import_module("tavlo.{sub}")
        imports = {table["imports"]!r}
        reexports = []
        for mod, names in imports:
            private = sys.modules["tavlo.{sub}." + mod]
            for n in names:
                obj = getattr(m, n)
                reexports.append([n, obj is getattr(private, n), getattr(obj, "__module__", None),
                                  getattr(obj, "__qualname__", None)])
        print(json.dumps(dict(
            events=events,
            modules=tavlo_modules(),
            heavy=[h for h in {HEAVY!r} if h in sys.modules],
            all=m.__all__, all_type=type(m.__all__).__name__,
            all_item_types=sorted(set(type(n).__name__ for n in m.__all__)),
            star=star("tavlo.{sub}"),
            public=sorted(n for n in vars(m) if not n.startswith("_")),
            private=sorted(n for n in vars(m) if n.startswith("_") and not n.endswith("__")),
            private_bound=[getattr(m, mod) is sys.modules["tavlo.{sub}." + mod] for mod, _ in imports],
            reexports=reexports,
            log_metrics_all=getattr(sys.modules.get("tavlo.metrics._log_metrics"), "__all__", None),
        )))
    """)
    prefix = f"tavlo.{sub}"
    privates = [f"{prefix}.{mod}" for mod in table["completed"]]
    # Module bodies start in import order and complete inner-first.
    assert [n for kind, n in facts["events"] if kind == "start"] == \
        [prefix] + [f"{prefix}.{mod}" for mod in table["started"]]
    assert [n for kind, n in facts["events"] if kind == "end"] == privates + [prefix]
    # sys.modules lists modules in the order they completed, and only this
    # subpackage's modules were added.
    assert facts["modules"] == ROOT_ONLY[::-1] + privates + [prefix]
    assert "numpy" in facts["heavy"] and "sklearn" in facts["heavy"]
    if sub == "ensemble":
        assert facts["heavy"] == HEAVY

    assert facts["all"] == table["all"]
    assert facts["all_type"] == "list" and facts["all_item_types"] == ["str"]
    assert facts["star"] == sorted(table["all"])
    assert facts["public"] == sorted(table["all"])
    assert facts["private"] == sorted(mod for mod, _ in table["imports"])
    assert all(facts["private_bound"])
    homes = {n: mod for mod, names in table["imports"] for n in names}
    for name, same, module, qualname in facts["reexports"]:
        assert same, name
        assert module == f"{prefix}.{homes[name]}", name
        assert qualname == name
    if sub == "metrics":
        assert facts["log_metrics_all"] == table["all"][:10]


def test_ensemble_voting_regressor_is_own_subclass():
    facts = run("""
        import tavlo.ensemble as e
        from sklearn.ensemble import VotingRegressor
        cls = e.VotingRegressor
        print(json.dumps([isinstance(cls, type), isinstance(cls, type) and cls is not VotingRegressor
                          and issubclass(cls, VotingRegressor)]))
    """)
    if not facts[0]:
        pytest.skip("VotingRegressor is not built yet")
    assert facts[1]


def test_placeholder_names_raise_naming_themselves():
    # Names whose module is still a stub raise NotImplementedError naming
    # themselves, whatever they are called with.
    facts = run(f"""
        out = []
        for sub in {sorted(SUBPACKAGES)!r}:
            m = importlib.import_module("tavlo." + sub)
            for name in m.__all__:
                results = []
                for args, kwargs in (((), {{}}), ((1, 2), {{"x": 3}})):
                    try:
                        getattr(m, name)(*args, **kwargs)
                        results.append(None)
                    except NotImplementedError as exc:
                        results.append(str(exc))
                    except Exception:
                        results.append(None)
                out.append([name, results])
        print(json.dumps(out))
    """)
    for name, results in facts:
        texts = [t for t in results if t is not None]
        for text in texts:
            assert text == f"{name} is not available yet in this build of tavlo"


# --------------------------------------------------------------------------
# Failed imports leave nothing half-loaded


FAILURES = [
    # (subpackage, how the failure is provoked, target, private modules left loaded)
    *[(sub, "none", "sklearn", []) for sub in sorted(SUBPACKAGES)],
    ("ensemble", "none", "scipy", []),
    ("ensemble", "none", "joblib", []),
    ("ensemble", "none", "sklearn.ensemble", ["_mixture_of_experts"]),
    ("augmentation", "find", "tavlo.augmentation._resample_augmentation",
     ["_meta_estimator_mixins", "_gaussian_augmentation", "_histogram_augmentation"]),
    ("augmentation", "find", "tavlo.augmentation._meta_estimator_mixins", []),
    ("metrics", "find", "tavlo.metrics._log_metrics", []),
]


@pytest.mark.parametrize("sub, how, target, stays", FAILURES,
                         ids=[f"{f[0]}-{f[2]}" for f in FAILURES])
def test_failed_subpackage_import(sub, how, target, stays):
    facts = run(f"""
        import tavlo
        events = []
        record_exec(type(tavlo.__loader__), events)

        class Refuse:
            # Makes one module of the package impossible to find.
            @staticmethod
            def find_spec(name, path=None, target=None):
                if name == {target!r}:
                    raise ModuleNotFoundError(f"No module named {{name!r}}", name=name)
                return None

        if {how!r} == "none":
            sys.modules[{target!r}] = None
        else:
            sys.meta_path.insert(0, Refuse)
        errors = []
        for attempt in range(2):
            try:
                importlib.import_module("tavlo.{sub}")
                errors.append(None)
            except ImportError as exc:
                errors.append(type(exc).__name__)
        left = tavlo_modules()
        bound = hasattr(tavlo, "{sub}")
        kept = {{k: id(sys.modules[k]) for k in left}}
        # Once the dependency is back, the import runs the body afresh and
        # reuses the private modules that had completed.
        if {how!r} == "none":
            del sys.modules[{target!r}]
        else:
            sys.meta_path.remove(Refuse)
        m = importlib.import_module("tavlo.{sub}")
        starts = [n for kind, n in events if kind == "start"]
        print(json.dumps(dict(
            errors=errors, left=left, bound=bound, all=m.__all__,
            reused=all(id(sys.modules[k]) == v for k, v in kept.items()),
            started_twice=sorted(set(n for n in starts if starts.count(n) > 1)),
        )))
    """)
    assert facts["errors"] == ["ModuleNotFoundError", "ModuleNotFoundError"]
    assert facts["left"] == ROOT_ONLY[::-1] + [f"tavlo.{sub}.{mod}" for mod in stays]
    assert not facts["bound"]
    assert facts["all"] == SUBPACKAGES[sub]["all"]
    assert facts["reused"]
    assert f"tavlo.{sub}" in facts["started_twice"]
    assert not set(facts["started_twice"]) & {f"tavlo.{sub}.{mod}" for mod in stays}


# --------------------------------------------------------------------------
# Other import-system behaviour


@pytest.mark.parametrize("statement, error, text", [
    ("import tavlo.nope", ModuleNotFoundError, "No module named 'tavlo.nope'"),
    ("import tavlo.augmentation.nope", ModuleNotFoundError,
     "No module named 'tavlo.augmentation.nope'"),
    ("import tavlo._version.nope", ModuleNotFoundError,
     "No module named 'tavlo._version.nope'; 'tavlo._version' is not a package"),
    ("from tavlo.metrics import nope", ImportError, "cannot import name 'nope' from 'tavlo.metrics'"),
    ("from tavlo import augment", ImportError, "cannot import name 'augment' from 'tavlo'"),
])
def test_missing_names_and_modules(statement, error, text):
    with pytest.raises(error) as info:
        exec(statement, {})
    assert str(info.value).startswith(text)
    assert type(info.value) is error


def test_reload_and_fresh_import_keep_the_frame():
    facts = run("""
        import tavlo, tavlo.metrics
        before = tavlo.__file__
        importlib.reload(tavlo)
        reloaded = [tavlo.__file__ == before, tavlo.__spec__.origin == tavlo.__file__,
                    tavlo.__spec__.submodule_search_locations is tavlo.__path__,
                    tavlo.__version__ is sys.modules["tavlo._version"].__version__]
        metrics = importlib.reload(tavlo.metrics)
        reloaded.append(metrics.fraction_of_variance_unexplained is
                        sys.modules["tavlo.metrics._fvu"].fraction_of_variance_unexplained)
        del sys.modules["tavlo"]
        import tavlo as fresh
        reloaded += [fresh.__version__ == "0.0.16", fresh.__file__ == before,
                     fresh.__spec__.submodule_search_locations is fresh.__path__]
        print(json.dumps(reloaded))
    """)
    assert all(facts), facts


@pytest.mark.skipif(shutil.which("nm") is None, reason="nm is not installed")
def test_only_exported_symbol_is_the_entry():
    out = subprocess.run(["nm", "-D", "--defined-only", EXT_FILE], capture_output=True,
                         text=True, check=True).stdout
    symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert symbols == ["PyInit_tavlo"]

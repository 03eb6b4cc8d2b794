"""Docstrings: every public name of the five subpackages, and every public
method or property that their classes define themselves, carries a numpydoc
docstring of its own that numpydoc's validator accepts, as scikit-learn
checks its own public API; the examples in them run; module docstrings stay
None."""

import doctest
import importlib
import inspect
import sys

import pytest
from numpydoc.docscrape import get_doc_object
from numpydoc.validate import Validator, validate

SUBPACKAGES = ("augmentation", "ensemble", "metrics", "neural_network", "preprocessing")

# Checks skipped everywhere.
# RT02 asks a lone returned value to be given by type alone; as in
# scikit-learn, it is named ("self : object", "y_pred : ndarray ...").
SKIPPED = {"RT02"}
# Checks skipped on methods and properties: as in scikit-learn, the examples
# (EX01) and cross-references (SA01) of a class live in its own docstring.
SKIPPED_ON_MEMBERS = {"EX01", "SA01"}
# Checks skipped on properties only: a property's docstring describes the
# value it gives (ES01, a further paragraph, is optional there), and it has
# no call signature to document (PR02).
SKIPPED_ON_PROPERTIES = {"ES01", "PR02"}


def _is_sklearn_generated(member):
    # scikit-learn's metadata routing adds set_*_request descriptors to every
    # estimator class, with texts of its own making.
    return type(member).__module__.split(".")[0] == "sklearn"


def _public_names():
    for sub in SUBPACKAGES:
        module = importlib.import_module(f"tavlo.{sub}")
        for name in module.__all__:
            path = f"tavlo.{sub}.{name}"
            yield path
            obj = getattr(module, name)
            if not inspect.isclass(obj):
                continue
            for attr, member in vars(obj).items():
                if not attr.startswith("_") and not _is_sklearn_generated(member):
                    yield f"{path}.{attr}"


PUBLIC_NAMES = list(_public_names())


def _load(path):
    parts = path.split(".")  # tavlo, the subpackage, then attributes
    obj = importlib.import_module(".".join(parts[:2]))
    for attr in parts[2:]:
        obj = getattr(obj, attr)
    return obj


class _SourcelessValidator(Validator):
    """numpydoc's validator, for functions that have no Python source.

    To judge a docstring without a Returns section, numpydoc reads the
    function's source, and takes a TypeError to mean there is none; the
    package's native functions raise OSError there, which means the same.
    """

    def __init__(self, obj_name):
        super().__init__(get_doc_object(self._load_obj(obj_name)))

    @property
    def method_source(self):
        try:
            return super().method_source
        except OSError:
            return ""


def _errors(path):
    parent_path, _, attr = path.rpartition(".")
    parent = _load(parent_path)
    skipped = set(SKIPPED)
    if inspect.isclass(parent):
        skipped |= SKIPPED_ON_MEMBERS
        if isinstance(vars(parent)[attr], property):
            skipped |= SKIPPED_ON_PROPERTIES
    result = validate(path, validator_cls=_SourcelessValidator)
    return [(code, message) for code, message in result["errors"] if code not in skipped]


@pytest.mark.parametrize("path", PUBLIC_NAMES)
def test_docstring_is_valid_numpydoc(path):
    errors = _errors(path)
    assert not errors, "\n".join(f"{path}: {code} {message}" for code, message in errors)


EXAMPLE_NAMES = [path for path in PUBLIC_NAMES if ">>>" in (_load(path).__doc__ or "")]


@pytest.mark.parametrize("path", EXAMPLE_NAMES)
def test_docstring_examples_run(path):
    test = doctest.DocTestParser().get_doctest(_load(path).__doc__, {}, path, None, 0)
    runner = doctest.DocTestRunner(optionflags=doctest.ELLIPSIS | doctest.NORMALIZE_WHITESPACE)
    report = []
    result = runner.run(test, out=report.append)
    assert result.attempted > 0
    assert result.failed == 0, "".join(report)


def test_module_docstrings_stay_none():
    for sub in SUBPACKAGES:
        importlib.import_module(f"tavlo.{sub}")
    docs = {name: module.__doc__ for name, module in sys.modules.items()
            if name == "tavlo" or name.startswith("tavlo.")}
    assert len(docs) > len(SUBPACKAGES)
    assert docs == dict.fromkeys(docs)

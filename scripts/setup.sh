#!/usr/bin/env bash
# Sets up a working environment from scratch or reuses the existing one:
# a virtual environment on CPython 3.12 in .venv, the dependencies from PyPI,
# and tavlo built (incrementally, in build/) and installed into it.
set -euo pipefail
cd "$(dirname "$0")/.."

find_python() {
  for cand in "${TAVLO_PYTHON:-}" python3.12 ~/.pyenv/versions/3.12*/bin/python3.12 /usr/bin/python3.12; do
    [ -n "$cand" ] || continue
    if command -v "$cand" >/dev/null 2>&1 && "$cand" -c 'import sys; assert sys.version_info[:2] == (3, 12)' 2>/dev/null; then
      command -v "$cand"
      return 0
    fi
  done
  echo "CPython 3.12 not found (set TAVLO_PYTHON)" >&2
  return 1
}

if [ ! -x .venv/bin/python ]; then
  "$(find_python)" -m venv .venv
fi
py=.venv/bin/python

# Dependencies: installed once, again only when pyproject.toml changes.
deps_stamp=.venv/.tavlo-deps
deps_key=$(sha256sum pyproject.toml | cut -d' ' -f1)
if [ "$(cat "$deps_stamp" 2>/dev/null)" != "$deps_key" ]; then
  "$py" -m pip install -q --upgrade pip
  "$py" -m pip install -q "scikit-build-core>=0.10" "pybind11>=2.12" ninja cmake \
    numpy "scikit-learn>=1.6" scipy joblib pytest pandas hypothesis array-api-strict numpydoc
  echo "$deps_key" > "$deps_stamp"
fi

# The package: rebuilt and reinstalled only when its sources or revision change.
build_stamp=.venv/.tavlo-build
build_key=$( (git rev-parse HEAD 2>/dev/null || true; cat pyproject.toml CMakeLists.txt src/exports.map;
              find src -type f | sort | xargs cat) | sha256sum | cut -d' ' -f1)
if [ "$(cat "$build_stamp" 2>/dev/null)" != "$build_key" ] || ! "$py" -c 'import tavlo' 2>/dev/null; then
  "$py" -m pip install -q --no-build-isolation --no-deps .
  echo "$build_key" > "$build_stamp"
fi

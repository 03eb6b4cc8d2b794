#!/usr/bin/env bash
# Builds the extension into a build directory (default build/dev) for quick
# iterations: PYTHONPATH=<dir> python -m pytest ... then imports it from there.
# Usage: scripts/dev-build.sh [BUILD_DIR] [extra cmake args...]
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build/dev}
shift || true
py=${PYTHON:-.venv/bin/python}
if [ ! -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -Dpybind11_DIR="$("$py" -m pybind11 --cmakedir)" -DPython_EXECUTABLE="$(realpath "$py")" "$@" >/dev/null
fi
cmake --build "$dir"

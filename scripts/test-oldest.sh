#!/usr/bin/env bash
# Runs the test suite with the oldest supported scikit-learn (1.6), against
# the extension that scripts/setup.sh built and installed in .venv.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
env_dir=.venv-oldest
if [ ! -x "$env_dir/bin/python" ]; then
  "$(.venv/bin/python -c 'import sys; print(sys._base_executable)')" -m venv "$env_dir"
fi
# Installed again whenever this list changes.
deps=("scikit-learn==1.6.1" "numpy<2.3" "scipy<1.16" joblib pytest "pandas<2.3" hypothesis array-api-strict numpydoc)
stamp="$env_dir/.tavlo-deps"
if [ "$(cat "$stamp" 2>/dev/null)" != "${deps[*]}" ]; then
  "$env_dir/bin/python" -m pip install -q "${deps[@]}"
  echo "${deps[*]}" > "$stamp"
fi
# The extension links no Python package, so the one build serves both environments.
ext_dir=$(mktemp -d)
trap 'rm -rf "$ext_dir"' EXIT
site=$(.venv/bin/python -c 'import os, tavlo; print(os.path.dirname(tavlo.__path__[0]))')
ln -s "$site"/tavlo.*.so "$ext_dir/"
PYTHONPATH="$ext_dir" "$env_dir/bin/python" -m pytest tests -q -p no:cacheprovider "$@"

#!/usr/bin/env bash
# Sets up (see setup.sh) and runs the whole test suite against the installed package.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Run from tests/ so that the installed extension, not the source tree, is imported.
exec .venv/bin/python -m pytest tests -q -p no:cacheprovider "$@"

#!/usr/bin/env bash
# Sets up (see setup.sh) and runs the demo of the package's main job.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
exec .venv/bin/python scripts/demo.py

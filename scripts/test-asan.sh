#!/usr/bin/env bash
# Runs the test suite against an AddressSanitizer + UBSan build of the
# extension, with the thorough test profile (many more property examples and
# interpreter-exit runs than the default run).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
scripts/dev-build.sh build/asan -DTAVLO_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
# The interpreter links neither runtime: preload both so that C++ exceptions
# thrown through the sanitizer's interceptor resolve.
export LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libstdc++.so)"
export ASAN_OPTIONS=detect_leaks=0:allocator_may_return_null=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TAVLO_TEST_PROFILE=thorough
PYTHONPATH=build/asan exec .venv/bin/python -m pytest tests -q -p no:cacheprovider "$@"

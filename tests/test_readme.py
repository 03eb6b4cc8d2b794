"""The README's python examples run as written, in order, in one namespace."""

import json
import os
import re

from subprocesses import TESTS_DIR, run_python

README = os.path.join(os.path.dirname(TESTS_DIR), "README.md")

# Each block is compiled under the README's name at its own line, so a
# traceback points at the README line that failed.
RUN_BLOCKS = """
import json, sys
namespace = {"__name__": "__main__"}
for line, code in json.loads(sys.argv[1]):
    exec(compile("\\n" * (line - 1) + code, "README.md", "exec"), namespace)
"""


def python_blocks(text):
    """(first code line, code) of each ```python block, in order."""
    blocks = []
    for match in re.finditer(r"^```python\n(.*?)^```$", text, re.S | re.M):
        blocks.append((text.count("\n", 0, match.start(1)) + 1, match.group(1)))
    return blocks


def test_python_blocks_run_in_order():
    with open(README, encoding="utf-8") as f:
        blocks = python_blocks(f.read())
    assert blocks, "README.md has no python block"
    code, out, err = run_python(RUN_BLOCKS, json.dumps(blocks))
    assert code == 0, err

"""Running a script in a fresh interpreter that imports the tavlo under test
(and these test helpers), for behaviour that only a whole process shows or
that would take the test process down with it."""

import os
import subprocess
import sys
import textwrap

import tavlo

TESTS_DIR = os.path.dirname(os.path.abspath(__file__))
EXT_DIR = os.path.dirname(tavlo.__spec__.origin)


def python_env(**extra):
    env = dict(os.environ)
    paths = [EXT_DIR, TESTS_DIR] + [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    env["PYTHONPATH"] = os.pathsep.join(paths)
    env.update(extra)
    return env


def start_python(script, *args, **extra_env):
    """The script (dedented) running in a new interpreter, not waited for."""
    return subprocess.Popen([sys.executable, "-c", textwrap.dedent(script), *map(str, args)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            env=python_env(**extra_env))


def run_python(script, *args, timeout=300, **extra_env):
    """(return code, stdout, stderr) of the script run to its end."""
    proc = start_python(script, *args, **extra_env)
    try:
        out, err = proc.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        out, err = proc.communicate()
        return "timeout", out, err
    return proc.returncode, out, err

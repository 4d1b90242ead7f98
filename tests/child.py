"""Running a Python snippet in a child interpreter that imports the same nodeweave as the
tests, for cases whose failure would kill the interpreter (a crash, an abort, memory
exhaustion)."""
import os
import subprocess
import sys
import textwrap

import nodeweave

# The sanitizer run (.ci/sanitizers) preloads the ASan runtime: it reserves far more address
# space than any limit a test would set, and no other malloc can be preloaded before it.
SANITIZED = os.environ.get("NODEWEAVE_SANITIZED") == "1"


def run_python(script, *args, env=None, timeout=300):
    """Run ``script`` (dedented) with ``python -c``; return the CompletedProcess (text)."""
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join(
        [os.path.dirname(nodeweave.__file__)] + [p for p in sys.path if p])
    environment.update(env or {})
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script), *map(str, args)],
                          capture_output=True, text=True, env=environment, timeout=timeout)


def describe(child):
    """The end of a child's output, for an assertion message."""
    return f"exit status {child.returncode}\nstdout: {child.stdout[-2000:]}\nstderr: {child.stderr[-2000:]}"

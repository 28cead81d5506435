"""Every committed golden-vector file matches what its generator produces."""
import pathlib
import subprocess
import sys

import pytest

VECTORS = pathlib.Path(__file__).resolve().parent / "vectors"
GENERATORS = sorted(VECTORS.glob("gen_*.py"))


@pytest.mark.parametrize("generator", GENERATORS, ids=[g.name for g in GENERATORS])
def test_generator_output_is_committed(generator):
    proc = subprocess.run([sys.executable, str(generator), "--check"],
                          capture_output=True, text=True, timeout=300)
    assert proc.returncode == 0, proc.stdout + proc.stderr

"""The committed fuzz seeds are what fuzz/make_corpus.py writes from the golden vectors, so a
changed vector or record layout reaches the fuzzers."""
import pathlib
import subprocess
import sys

MAKE_CORPUS = pathlib.Path(__file__).resolve().parent.parent / "fuzz" / "make_corpus.py"


def test_fuzz_corpus_is_committed():
    proc = subprocess.run([sys.executable, str(MAKE_CORPUS), "--check"], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stdout + proc.stderr

"""Import check of the built mirn_sdk module, runnable by any supported
interpreter without pytest (scripts/check-py313 runs it with CPython 3.13)."""
import os
import subprocess
import sys

import mirn_sdk

assert mirn_sdk.__all__ == ["MirnClient", "Keypair"], mirn_sdk.__all__
assert {n for n in dir(mirn_sdk) if not n.startswith("__")} == {"MirnClient", "Keypair"}
C, K = mirn_sdk.MirnClient, mirn_sdk.Keypair
assert C.__module__ == "builtins" and K.__qualname__ == "Keypair"
assert C.encrypt_weights.__text_signature__ == "(data, key=None)"
assert C.to_krellons(1.005) == 1004999999 and C.to_krellons(float("nan")) == 0
ct, key = C.encrypt_weights(b"abc")
assert C.decrypt_weights(ct, key) == b"abc"
kp = K.from_mnemonic("abandon " * 11 + "about")
assert len(kp.address()) == 64
assert K.from_encoded(kp.to_encoded()).to_secret_key() == kp.to_secret_key()
try:
    K()
except TypeError:
    pass
else:
    raise AssertionError("Keypair() was allowed")

# A free-threaded build must keep the GIL on for this module.
if hasattr(sys, "_is_gil_enabled"):
    assert sys._is_gil_enabled()

# Subinterpreters are refused, of both kinds where the interpreter has them.
probe = r'''
import os, sys
r, w = os.pipe()
code = "import sys\nsys.path[:0] = %r\ntry:\n    import mirn_sdk\n    res = 'imported'\nexcept ImportError as e:\n    res = 'ImportError: ' + str(e)\nimport os\nos.write(%d, res.encode())\n" % (sys.path, w)
if sys.argv[1] == "legacy":
    import _testcapi
    _testcapi.run_in_subinterp(code)
else:
    import _interpreters
    i = _interpreters.create()
    try:
        _interpreters.run_string(i, code)
    finally:
        _interpreters.destroy(i)
os.close(w)
print(os.read(r, 1000).decode())
'''
for kind, module in (("legacy", "_testcapi"), ("isolated", "_interpreters")):
    if subprocess.run([sys.executable, "-c", f"import {module}"], capture_output=True).returncode:
        print(f"subinterpreters ({kind}): not available, skipped")
        continue
    r = subprocess.run([sys.executable, "-c", probe, kind], capture_output=True, text=True,
                       env=dict(os.environ), timeout=60)
    out = r.stdout.strip()
    assert r.returncode == 0 and out.startswith("ImportError: "), (kind, out, r.stderr)
    print(f"subinterpreters ({kind}): refused: {out}")

print(f"mirn_sdk imports and works on Python {sys.version.split()[0]}")

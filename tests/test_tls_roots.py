"""The web roots compiled into the library (platform/tls/roots.pem) are the CA bundle of the
certifi release pinned in requirements-test.txt, byte for byte after the two-line header that
names it; scripts/update-roots rewrites them after the pin is raised."""
import importlib.metadata
import pathlib
import re

import certifi

ROOT = pathlib.Path(__file__).resolve().parent.parent
ROOTS = ROOT / "platform" / "tls" / "roots.pem"


def test_roots_are_the_pinned_certifi_bundle():
    pinned = re.search(r"^certifi==(\S+)$", (ROOT / "requirements-test.txt").read_text(), re.M)
    assert pinned, "certifi is not pinned in requirements-test.txt"
    installed = importlib.metadata.version("certifi")
    assert installed == pinned[1]
    header, _, bundle = ROOTS.read_text(encoding="ascii").partition(
        "Written by scripts/update-roots; do not edit.\n")
    assert f"certifi {installed}\n" in header
    assert bundle == pathlib.Path(certifi.where()).read_text(encoding="ascii")

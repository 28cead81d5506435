// The test-only extension module mirn_sdk_testing (built with the tests,
// never installed): the bridge hooks, importable from pytest.
#include "python-sdk/tests/bridge_hooks.hpp"

PyMODINIT_FUNC PyInit_mirn_sdk_testing(void) { return pysdk_test::make_bridge_hooks_module(); }

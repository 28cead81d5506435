#pragma once
// Where the tests find the checkout's files and the interpreter of the Python peers
// (tests/peers, the cross-checks). CMake writes both into one generated source,
// build/mirn_test_paths.cpp, linked into every test binary, instead of passing them as
// compile definitions: ccache's base directory rewrites absolute paths in options such as -I
// but not inside macro values, so a path in a definition made every test object of one
// checkout a cache miss for every other. Only that one object differs between checkouts.
namespace platform::testing {

// The checkout's root, absolute, without a trailing slash.
const char* source_dir();
// The project's .venv/bin/python when the build was configured, else the configured Python.
const char* test_python();

}  // namespace platform::testing

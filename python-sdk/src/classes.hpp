#pragma once
// The two classes of the module. Each type object is made from its spec the
// first time it is asked for and kept for the rest of the process; the module
// serves the main interpreter only, so one process-wide cell per class is
// enough. Interpreter lock held.
#include <optional>

#include "platform/python/object.hpp"

#include "sdk/keypair.hpp"

namespace pysdk {

// New references; nullptr with an exception set on failure.
PyObject* client_type();
PyObject* keypair_type();

}  // namespace pysdk

namespace pysdk {

// The signer argument of signing operations: the borrowed "Keypair" object,
// or nullptr with TypeError set (to be named with `argument_error`).
PyObject* extract_keypair_object(PyObject* o);

// An independent copy of the key pair of a signer argument, for an operation
// to own; empty with TypeError set (to be named with `argument_error`).
std::optional<sdk::keypair::Keypair> extract_signer(PyObject* o);

}  // namespace pysdk

#pragma once
// A running interpreter for the tests of the Python layer, and helpers to run
// Python expressions from them.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "platform/python/object.hpp"

namespace pysdk_test {

using platform::python::PendingError;
using platform::python::Ref;

class Interpreter : public ::testing::Environment {
 public:
  // Every object from malloc, so that a leak checker can follow the
  // interpreter's pointers; not finalised, since the interpreter's own
  // teardown leaves blocks behind, while left running everything stays
  // reachable.
  // SIGPIPE is ignored as a Python program's interpreter ignores it: asyncio's
  // self-pipe write may meet a pipe its closing loop has just shut, which a
  // program sees as an OSError, and which would otherwise end the process.
  void SetUp() override {
    setenv("PYTHONMALLOC", "malloc", 1);
    std::signal(SIGPIPE, SIG_IGN);
    Py_InitializeEx(0);
  }
  void TearDown() override {}
};

inline const ::testing::Environment* const kInterpreter =
    ::testing::AddGlobalTestEnvironment(new Interpreter);

// The value of a Python expression (builtins only).
inline Ref eval(const std::string& expr) {
  Ref globals = Ref::steal(PyDict_New());
  PyDict_SetItemString(globals.get(), "__builtins__", PyEval_GetBuiltins());
  Ref r = Ref::steal(PyRun_String(expr.c_str(), Py_eval_input, globals.get(), globals.get()));
  if (!r) PyErr_Print();
  return r;
}

// The pending exception as "ClassName: text", cleared; "" when none.
inline std::string take_error() {
  if (!PyErr_Occurred()) return "";
  PendingError e = PendingError::fetch();
  return std::string(Py_TYPE(e.value())->tp_name) + ": " + e.text();
}

}  // namespace pysdk_test

// The fault barrier and the error values, against a running interpreter.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/python/object.hpp"
#include "python-sdk/src/errors.hpp"
#include "python-sdk/tests/interpreter.hpp"

namespace {

using platform::python::PendingError;
using pysdk::guarded;

// A std::exception gives its what() as the text and a thrown int, which has none, gives a fixed
// text. Both must match BaseException but not Exception, so that a Python `except Exception` does
// not swallow a fault.
TEST(FaultBarrier, CxxExceptionBecomesBaseExceptionFault) {
  struct Case {
    std::function<PyObject*()> body;
    std::string message;
  };
  const Case cases[] = {
      {[]() -> PyObject* { throw std::runtime_error("broken invariant"); }, "broken invariant"},
      {[]() -> PyObject* { throw 42; }, "unknown error"},
  };
  for (const auto& c : cases) {
    // The capture ends right after the call, before an ASSERT can leave the test with it still
    // open.
    testing::internal::CaptureStderr();
    PyObject* r = guarded(c.body, static_cast<PyObject*>(nullptr));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(r, nullptr);
    ASSERT_TRUE(PyErr_Occurred());
    EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_BaseException));
    EXPECT_FALSE(PyErr_ExceptionMatches(PyExc_Exception));
    EXPECT_TRUE(PyErr_ExceptionMatches(pysdk::fault_type()));
    // Fetching takes the exception out of the interpreter, so the next case starts with none
    // pending.
    PendingError e = PendingError::fetch();
    EXPECT_EQ(e.text(), c.message);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  // One class for the whole process.
  EXPECT_EQ(pysdk::fault_type(), pysdk::fault_type());
}

// bad_alloc has its own mapping: the standard MemoryError rather than the fault class.
TEST(FaultBarrier, OutOfMemoryIsMemoryError) {
  PyObject* r = guarded([]() -> PyObject* { throw std::bad_alloc(); }, static_cast<PyObject*>(nullptr));
  EXPECT_EQ(r, nullptr);
  EXPECT_TRUE(PyErr_ExceptionMatches(PyExc_MemoryError));
  PyErr_Clear();
}

// The second argument is what the caller gets on failure, here -1 in place of the 7 that a normal
// return passes on.
TEST(FaultBarrier, PassesResultsThrough) {
  EXPECT_EQ(guarded([] { return 7; }, -1), 7);
  EXPECT_EQ(guarded([]() -> int { throw std::logic_error("x"); }, -1), -1);
  PyErr_Clear();
}

// A value that is not a string but can give its text through to_string().
struct Displayed {
  std::string text;
  std::string to_string() const { return text; }
};

TEST(ErrorValues, RaiseWithTextOnlyAndNoCause) {
  struct Case {
    pysdk::Err err;
    PyObject* cls;
  };
  const Case cases[] = {
      {pysdk::to_py_err(std::string("status: NotFound")), PyExc_RuntimeError},
      {pysdk::to_py_val_err(Displayed{"remaining input"}), PyExc_ValueError},
      {pysdk::type_error("argument 'x': bad"), PyExc_TypeError},
      {pysdk::overflow_error("out of range"), PyExc_OverflowError},
  };
  for (const auto& c : cases) {
    c.err.raise();
    ASSERT_TRUE(PyErr_ExceptionMatches(c.cls));
    PendingError e = PendingError::fetch();
    EXPECT_EQ(e.text(), c.err.text);
    EXPECT_EQ(PyException_GetCause(e.value()), nullptr);
    platform::python::Ref args =
        platform::python::Ref::steal(PyObject_GetAttrString(e.value(), "args"));
    // One element means that the text is the exception's only argument.
    EXPECT_EQ(PyTuple_Size(args.get()), 1);
  }
}

}  // namespace

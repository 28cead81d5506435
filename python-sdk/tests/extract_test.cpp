// The extractors that the module's current rows do not reach from Python:
// their refusals with class and text, and the naming of the argument.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

#include "python-sdk/src/extract.hpp"
#include "python-sdk/tests/interpreter.hpp"

namespace {

using pysdk_test::eval;
using pysdk_test::Ref;
using pysdk_test::take_error;

// Runs the extractor on the expression's value and returns the error
// ("ClassName: text") or "" when it accepts.
template <class F>
std::string refusal(F extractor, const std::string& expr) {
  Ref v = eval(expr);
  EXPECT_TRUE(v) << expr;
  auto r = extractor(v.get());
  EXPECT_EQ(r.has_value(), !PyErr_Occurred()) << expr;
  return take_error();
}

struct ExtractCase {
  std::function<std::string(const std::string&)> run;
  std::string expr;
  std::string error;
};

template <class F>
std::function<std::string(const std::string&)> with(F f) {
  return [f](const std::string& e) { return refusal(f, e); };
}

TEST(Extract, Refusals) {
  auto str = with(pysdk::extract_str);
  auto boolean = with(pysdk::extract_bool);
  auto bytes = with(pysdk::extract_bytes);
  auto byte_vec = with(pysdk::extract_byte_vec);
  auto str_vec = with(pysdk::extract_str_vec);
  auto f64_vec = with(pysdk::extract_f64_vec);
  auto f32_vec = with(pysdk::extract_f32_vec);
  auto obj_vec = with(pysdk::extract_obj_vec);
  auto u64 = with(pysdk::extract_u64);
  auto u32 = with(pysdk::extract_u32);
  auto f64 = with(pysdk::extract_f64);
  const ExtractCase cases[] = {
      {str, "'x'", ""},
      {str, "1", "TypeError: 'int' object is not an instance of 'str'"},
      {str, "None", "TypeError: 'None' is not an instance of 'str'"},
      {str, "b'x'", "TypeError: 'bytes' object is not an instance of 'str'"},
      {str, "'\\ud800'", "UnicodeEncodeError: 'utf-8' codec can't encode character '\\ud800' in "
                         "position 0: surrogates not allowed"},
      {boolean, "True", ""},
      {boolean, "1", "TypeError: 'int' object is not an instance of 'bool'"},
      {boolean, "None", "TypeError: 'None' is not an instance of 'bool'"},
      {bytes, "b''", ""},
      {bytes, "bytearray(b'x')", "TypeError: 'bytearray' object is not an instance of 'bytes'"},
      {byte_vec, "[0, 255]", ""},
      {byte_vec, "(1, 2)", ""},
      {byte_vec, "'ab'", "TypeError: Can't extract `str` to `Vec`"},
      {byte_vec, "[256]", "OverflowError: out of range integral type conversion attempted"},
      {byte_vec, "[-1]", "OverflowError: out of range integral type conversion attempted"},
      {byte_vec, "[1.0]", "TypeError: 'float' object cannot be interpreted as an integer"},
      {byte_vec, "{1: 2}", "TypeError: 'dict' object is not an instance of 'Sequence'"},
      {byte_vec, "None", "TypeError: 'None' is not an instance of 'Sequence'"},
      {str_vec, "['a', 'b']", ""},
      {str_vec, "'ab'", "TypeError: Can't extract `str` to `Vec`"},
      {str_vec, "['a', 1]", "TypeError: 'int' object is not an instance of 'str'"},
      {f64_vec, "[1, 2.5]", ""},
      {f64_vec, "'ab'", "TypeError: Can't extract `str` to `Vec`"},
      {f64_vec, "[None]", "TypeError: must be real number, not NoneType"},
      {f32_vec, "(1e300,)", ""},
      {f32_vec, "['x']", "TypeError: must be real number, not str"},
      {obj_vec, "[None, 1]", ""},
      {obj_vec, "'ab'", "TypeError: Can't extract `str` to `Vec`"},
      {obj_vec, "5", "TypeError: 'int' object is not an instance of 'Sequence'"},
      {u64, "2**64 - 1", ""},
      {u64, "True", ""},
      {u64, "-1", "OverflowError: can't convert negative int to unsigned"},
      {u64, "2**64", "OverflowError: int too big to convert"},
      {u64, "1.0", "TypeError: 'float' object cannot be interpreted as an integer"},
      {u64, "None", "TypeError: 'NoneType' object cannot be interpreted as an integer"},
      {u32, "2**32 - 1", ""},
      {u32, "2**32", "OverflowError: out of range integral type conversion attempted"},
      {u32, "2**100", "OverflowError: out of range integral type conversion attempted"},
      {u32, "-1", "OverflowError: out of range integral type conversion attempted"},
      {u32, "'1'", "TypeError: 'str' object cannot be interpreted as an integer"},
      {f64, "3", ""},
      {f64, "'1'", "TypeError: must be real number, not str"},
      {f64, "None", "TypeError: must be real number, not NoneType"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.run(c.expr), c.error) << c.expr;
  }
}

TEST(Extract, Values) {
  Ref v = eval("[1e300, -1e300, 0.5]");
  auto f = pysdk::extract_f32_vec(v.get());
  ASSERT_TRUE(f);
  EXPECT_TRUE(std::isinf((*f)[0]) && (*f)[0] > 0);
  EXPECT_TRUE(std::isinf((*f)[1]) && (*f)[1] < 0);
  EXPECT_EQ((*f)[2], 0.5f);
  Ref b = eval("bytearray(b'\\x00\\xff')");
  auto bv = pysdk::extract_byte_vec(b.get());
  ASSERT_TRUE(bv);
  EXPECT_EQ(*bv, (std::vector<std::uint8_t>{0, 255}));
}

TEST(Extract, ArgumentErrorNamesTypeErrorsOnly) {
  // A TypeError is renamed and keeps its cause.
  Ref cause = eval("KeyError('root')");
  PyErr_SetString(PyExc_TypeError, "inner");
  {
    pysdk_test::PendingError e = pysdk_test::PendingError::fetch();
    PyException_SetCause(e.value(), cause.new_ref().release());
    std::move(e).restore();
  }
  EXPECT_EQ(pysdk::argument_error("amount"), nullptr);
  ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));
  {
    pysdk_test::PendingError e = pysdk_test::PendingError::fetch();
    EXPECT_EQ(e.text(), "argument 'amount': inner");
    Ref c = Ref::steal(PyException_GetCause(e.value()));
    EXPECT_EQ(c.get(), cause.get());
  }
  // Other classes pass unchanged.
  PyErr_SetString(PyExc_OverflowError, "too big");
  pysdk::argument_error("amount");
  EXPECT_EQ(take_error(), "OverflowError: too big");
}

}  // namespace

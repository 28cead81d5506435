// The extractors that the module's current rows do not reach from Python:
// their refusals with class and text, and the naming of the argument.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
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
  // An extractor either returns a value or leaves a Python exception pending. Both at once, or
  // neither, fails here, whatever text the case expects.
  EXPECT_EQ(r.has_value(), !PyErr_Occurred()) << expr;
  // Taking the error also clears it, so one refusal cannot leak into the next case.
  return take_error();
}

// One row of the table. The extractors return different result types, so each is hidden behind a
// function from expression to error text; an empty `error` means that the value is accepted.
struct ExtractCase {
  std::function<std::string(const std::string&)> run;
  std::string expr;
  std::string error;
};

// Captures the extractor by value, so the returned function stays valid after this call and can be
// copied into many rows.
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
  // The rows fix distinctions that are easy to lose. True passes as an integer, but 1 does not
  // pass as a bool. A str is refused as a vector although Python counts it as a sequence, while a
  // tuple is accepted. For u64, -1 and 2**64 give two different texts; u32 and the byte elements
  // share one text for both ends of the range.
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

// Checks what accepted values become, which the refusal table cannot show because it looks at the
// error alone.
TEST(Extract, Values) {
  // 1e300 is far past the largest float, about 3.4e38, so narrowing gives an infinity of the same
  // sign instead of a refusal; 0.5 is exact in both types.
  Ref v = eval("[1e300, -1e300, 0.5]");
  auto f = pysdk::extract_f32_vec(v.get());
  ASSERT_TRUE(f);
  EXPECT_TRUE(std::isinf((*f)[0]) && (*f)[0] > 0);
  EXPECT_TRUE(std::isinf((*f)[1]) && (*f)[1] < 0);
  EXPECT_EQ((*f)[2], 0.5f);
  // A bytearray is refused by extract_bytes but accepted here, where it is read as a sequence of
  // integers; 0 and 255 are the ends of the byte range.
  Ref b = eval("bytearray(b'\\x00\\xff')");
  auto bv = pysdk::extract_byte_vec(b.get());
  ASSERT_TRUE(bv);
  EXPECT_EQ(*bv, (std::vector<std::uint8_t>{0, 255}));
}

// The amounts a signing operation sends: every amount whose krellons fit in 64 bits converts as
// to_krellons does (truncated); past them, as for NaN and negatives, a ValueError naming the
// argument. Doubles near 2^64 krellons are 2048 krellons apart.
TEST(Extract, KrellonsToSend) {
  // The hex form fixes the exact double. At this size neighbouring doubles are 2^-18 MIRN apart,
  // about 3815 krellons, while their products round to multiples of 2048. One step down therefore
  // lowers the result by 4096, and one step up lands on 2^64, which no longer fits.
  constexpr double kLargest = 0x1.12e0be826d694p+34;  // 18446744073.70955: the largest that fits
  // This text covers NaN, negatives and infinity; the other covers finite amounts that are too
  // large. Infinity must get this one, so finiteness is decided before size.
  const std::string negative = "must be a finite amount of MIRN not below zero, not ";
  const std::string too_large = "must be an amount of MIRN whose krellons fit in 64 bits "
                                "(at most 18446744073.70955 MIRN), not ";
  struct Case {
    double mirn;
    std::uint64_t krellons;  // when `refused` is empty
    std::string refused;
  };
  // Negative zero is accepted as 0, since it is not below zero. The refused amounts are expected
  // in Python's float notation, such as 20000000000.0 and 1e+30.
  const Case cases[] = {
      {0.0, 0, ""},
      {-0.0, 0, ""},
      {1.005, 1004999999, ""},  // the double product is just below 1005000000
      {1e10, 10000000000000000000ull, ""},
      {std::nextafter(kLargest, 0.0), 18446744073709545472ull, ""},
      {kLargest, 18446744073709549568ull, ""},  // 2^64 - 2048
      // The next double: the nearest one to 18446744073.709551615 (2^64 - 1 krellons) too, and
      // 18446744073709551616 / 1e9; its product is 2^64.
      {std::nextafter(kLargest, 1e300), 0, too_large + "18446744073.709553"},
      {18446744073.709551615, 0, too_large + "18446744073.709553"},
      {2e10, 0, too_large + "20000000000.0"},
      {1e30, 0, too_large + "1e+30"},
      {std::numeric_limits<double>::max(), 0, too_large + "1.7976931348623157e+308"},
      {std::numeric_limits<double>::infinity(), 0, negative + "inf"},
      {-1.0, 0, negative + "-1.0"},
      {std::nan(""), 0, negative + "nan"},
  };
  for (const auto& c : cases) {
    auto r = pysdk::krellons_to_send(c.mirn, "amount");
    if (c.refused.empty()) {
      ASSERT_TRUE(r) << c.mirn << ": " << r.error().text;
      EXPECT_EQ(*r, c.krellons) << c.mirn;
      // The range check must not alter an accepted amount: the result equals that of the plain
      // conversion, including its truncation.
      EXPECT_EQ(*r, pysdk::krellons_from_mirn(c.mirn)) << c.mirn;
    } else {
      ASSERT_FALSE(r) << c.mirn;
      EXPECT_EQ(r.error().cls, pysdk::ExcClass::ValueError);
      EXPECT_EQ(r.error().text, "argument 'amount': " + c.refused) << c.mirn;
    }
  }
  // The optional third argument names the list element at fault. The prefix still names the whole
  // argument, so the text starts "argument 'amounts': amounts[1] must be".
  auto item = pysdk::krellons_to_send(1e30, "amounts", "amounts[1]");
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error().text, "argument 'amounts': amounts[1] " + too_large + "1e+30");
}

// argument_error works on the exception already pending in the interpreter, so each half of the
// test sets one first.
TEST(Extract, ArgumentErrorNamesTypeErrorsOnly) {
  // A TypeError is renamed and keeps its cause.
  Ref cause = eval("KeyError('root')");
  PyErr_SetString(PyExc_TypeError, "inner");
  {
    pysdk_test::PendingError e = pysdk_test::PendingError::fetch();
    // PyException_SetCause steals the reference it is given. Handing over a new one keeps `cause`
    // valid for the comparison at the end.
    PyException_SetCause(e.value(), cause.new_ref().release());
    // The exception must be pending again before argument_error is called, as fetching it took it
    // away.
    std::move(e).restore();
  }
  // The null result comes with the exception still set, the pair that CPython expects from a
  // failing C function.
  EXPECT_EQ(pysdk::argument_error("amount"), nullptr);
  ASSERT_TRUE(PyErr_ExceptionMatches(PyExc_TypeError));
  {
    pysdk_test::PendingError e = pysdk_test::PendingError::fetch();
    EXPECT_EQ(e.text(), "argument 'amount': inner");
    // PyException_GetCause returns a new reference, which the Ref takes over.
    Ref c = Ref::steal(PyException_GetCause(e.value()));
    // Compares pointers: the renamed error must carry the very same cause object, not an equal
    // one.
    EXPECT_EQ(c.get(), cause.get());
  }
  // Other classes pass unchanged.
  PyErr_SetString(PyExc_OverflowError, "too big");
  // The argument's name is not added here, so an overflow reaches the caller without it.
  pysdk::argument_error("amount");
  EXPECT_EQ(take_error(), "OverflowError: too big");
}

}  // namespace

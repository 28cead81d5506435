// The argument binder's texts and order of checks, with made-up signatures
// that cover what the module's own rows do not reach yet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "python-sdk/src/binder.hpp"
#include "python-sdk/tests/interpreter.hpp"

namespace {

using pysdk::parse_signature;
using pysdk_test::eval;
using pysdk_test::Ref;

// The signature runs up to the "--" line, and the text after the blank line is the body. $self is
// not counted as a parameter: that leaves five, of which a, b and c have no default.
constexpr const char kThreeDoc[] = "f($self, a, b, c, d=None, e=0)\n--\n\nbody";
// Parsed as a constant expression, so the static_asserts below can check the result while
// compiling.
constexpr pysdk::Signature kThree = parse_signature("f", kThreeDoc);
constexpr const char kNoneDoc[] = "g()\n--\n\n";
constexpr pysdk::Signature kNone = parse_signature("g", kNoneDoc);
// The bare * ends the positional parameters: only a can be given by position, and k and m must be
// given by name.
constexpr const char kKwDoc[] = "h(a=None, *, k, m, n=None)\n--\n\n";
constexpr pysdk::Signature kKw = parse_signature("h", kKwDoc);

static_assert(kThree.has_self && kThree.count == 5 && kThree.positional == 5 &&
              kThree.required_positional == 3);
static_assert(kThree.text_signature == "($self, a, b, c, d=None, e=0)" && kThree.body == "body");
// default_none marks a default of None itself; e has a default too, but it is 0, so the flag stays
// off.
static_assert(kThree.params[3].default_none && !kThree.params[4].default_none);
static_assert(kKw.positional == 1 && kKw.required_positional == 0 && kKw.params[1].keyword_only);

struct Call {
  std::vector<std::string> args;    // Python expressions
  std::vector<std::string> kwargs;  // "name=expr"
};

// Binds through the vectorcall form and through the tuple/dict form; both
// must agree. Returns the error text, or "" when bound.
std::string bind_both(const pysdk::Signature& sig, const Call& call) {
  // Holds a reference to each argument until both binders have run, because vec keeps only
  // borrowed pointers.
  std::vector<Ref> owned;
  std::vector<PyObject*> vec;
  Ref tuple = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(call.args.size())));
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    owned.push_back(eval(call.args[i]));
    vec.push_back(owned.back().get());
    // PyTuple_SetItem takes over the reference it is given, so it gets a new one and owned keeps
    // its own.
    PyTuple_SetItem(tuple.get(), static_cast<Py_ssize_t>(i), owned.back().new_ref().release());
  }
  Ref names = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(call.kwargs.size())));
  Ref dict = Ref::steal(PyDict_New());
  for (std::size_t i = 0; i < call.kwargs.size(); ++i) {
    const auto eq = call.kwargs[i].find('=');
    const std::string name = call.kwargs[i].substr(0, eq);
    owned.push_back(eval(call.kwargs[i].substr(eq + 1)));
    // In the vectorcall layout keyword values follow the positional ones in the same array, and
    // only their names sit in a tuple. For f(1, c=3), vec is {1, 3}, the names are ('c',) and the
    // count passed is 1.
    vec.push_back(owned.back().get());
    PyTuple_SetItem(names.get(), static_cast<Py_ssize_t>(i), PyUnicode_FromString(name.c_str()));
    // Unlike the tuple call above, this one adds its own reference, so the borrowed pointer is
    // enough.
    PyDict_SetItemString(dict.get(), name.c_str(), owned.back().get());
  }
  const std::string fn = pysdk::display_name("C", std::string(sig.name));
  auto fast = pysdk::bind_fast(sig, fn, vec.data(), static_cast<Py_ssize_t>(call.args.size()),
                               call.kwargs.empty() ? nullptr : names.get());
  auto tup = pysdk::bind_tuple(sig, fn, tuple.get(), call.kwargs.empty() ? nullptr : dict.get());
  EXPECT_EQ(fast.has_value(), tup.has_value());
  if (!fast) {
    EXPECT_EQ(fast.error().cls, pysdk::ExcClass::TypeError);
    // The check above does not stop the test, so tup may still hold a value here and its error is
    // read only when there is one.
    if (!tup) {
      EXPECT_EQ(fast.error().text, tup.error().text);
    }
    return fast.error().text;
  }
  // Both forms were handed the same objects, so comparing the slots shows whether each argument
  // reached the same parameter.
  for (std::size_t i = 0; i < sig.count; ++i) EXPECT_EQ((*fast)[i], (*tup)[i]);
  return "";
}

struct BindCase {
  const pysdk::Signature* sig;
  Call call;
  std::string error;
};

// An empty error means that the call must bind. In the second row 1 fills a and the keywords fill
// c, b and e out of order; d stays unfilled, which its default permits.
TEST(Binder, TextsAndOrder) {
  const BindCase cases[] = {
      {&kThree, {{"1", "2", "3"}, {}}, ""},
      {&kThree, {{"1"}, {"c=3", "b=2", "e=5"}}, ""},
      {&kThree, {{"1", "2", "3", "4", "5", "6"}, {}},
       "C.f() takes from 3 to 5 positional arguments but 6 were given"},
      // Too many positional comes before a bad keyword.
      {&kThree, {{"1", "2", "3", "4", "5", "6"}, {"zz=1"}},
       "C.f() takes from 3 to 5 positional arguments but 6 were given"},
      {&kNone, {{"1"}, {}}, "C.g() takes 0 positional arguments but 1 was given"},
      {&kNone, {{"1", "2"}, {}}, "C.g() takes 0 positional arguments but 2 were given"},
      {&kNone, {{}, {"x=1"}}, "C.g() got an unexpected keyword argument 'x'"},
      // Keywords in the order given: the first bad one is reported.
      {&kThree, {{"1"}, {"a=1", "zz=2"}}, "C.f() got multiple values for argument 'a'"},
      {&kThree, {{"1"}, {"zz=2", "a=1"}}, "C.f() got an unexpected keyword argument 'zz'"},
      // Keyword errors come before missing ones.
      {&kThree, {{}, {"zz=2"}}, "C.f() got an unexpected keyword argument 'zz'"},
      {&kThree, {{"1", "2"}, {}}, "C.f() missing 1 required positional argument: 'c'"},
      {&kThree, {{"1"}, {}}, "C.f() missing 2 required positional arguments: 'b' and 'c'"},
      {&kThree, {{}, {"d=1"}}, "C.f() missing 3 required positional arguments: 'a', 'b', and 'c'"},
      {&kThree, {{}, {"b=1"}}, "C.f() missing 2 required positional arguments: 'a' and 'c'"},
      // Keyword-only parameters: never by position, missing ones named as keyword.
      {&kKw, {{"1", "2"}, {}}, "C.h() takes from 0 to 1 positional arguments but 2 were given"},
      {&kKw, {{}, {"m=1"}}, "C.h() missing 1 required keyword argument: 'k'"},
      {&kKw, {{}, {}}, "C.h() missing 2 required keyword arguments: 'k' and 'm'"},
      {&kKw, {{"None"}, {"m=1", "k=2"}}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bind_both(*c.sig, c.call), c.error) << c.error;
  }
}

TEST(Binder, PresentTreatsNoneAsAbsentOnlyForNoneDefaults) {
  Ref one = eval("1");
  // One array serves both calls below: the count passed decides how many entries the binder sees,
  // so with 3 the two None entries are out of its reach.
  PyObject* args[] = {one.get(), one.get(), one.get(), Py_None, Py_None};
  auto b = pysdk::bind_fast(kThree, "C.f()", args, 5, nullptr);
  ASSERT_TRUE(b);
  EXPECT_TRUE(b->present(0));
  EXPECT_FALSE(b->present(3));  // d=None given None: absent
  EXPECT_TRUE(b->present(4));   // e=0 given None: handed to its converter, which refuses it
  auto short_call = pysdk::bind_fast(kThree, "C.f()", args, 3, nullptr);
  ASSERT_TRUE(short_call);
  // e was not given at all this time, so it is absent although its default is not None.
  EXPECT_FALSE(short_call->present(4));
}

TEST(Binder, KeywordThatIsNotUtf8IsUnexpected) {
  // A lone surrogate is a valid Python str but has no UTF-8 form, so the name cannot be read as
  // ordinary text.
  Ref name = eval("('\\ud800',)");
  Ref one = eval("1");
  PyObject* args[] = {one.get()};
  // With a positional count of 0, the single entry in args is the value of the keyword.
  auto b = pysdk::bind_fast(kNone, "C.g()", args, 0, name.get());
  ASSERT_FALSE(b);
  // The surrogate is expected spelled out as a backslash escape of six plain characters.
  EXPECT_EQ(b.error().text, "C.g() got an unexpected keyword argument '\\ud800'");
  // The name has to be reported without leaving a Python exception from the attempt to encode it.
  EXPECT_FALSE(PyErr_Occurred());
}

}  // namespace

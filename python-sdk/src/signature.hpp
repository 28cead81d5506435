#pragma once
// Method rows: the one declaration from which the interpreter's method tables,
// the argument binder's parameter lists and the test fixture are all made.
//
// A row's docstring begins with its text signature, a line "--" and an empty
// line, so the interpreter derives `__text_signature__` from it. The parameter
// list is parsed out of that same text at compile time: a signature that does
// not parse, or does not begin with the row's name, stops the build.
#include <array>
#include <cstddef>
#include <string_view>

namespace pysdk {

inline constexpr std::size_t kMaxParams = 16;

struct Param {
  std::string_view name;
  bool required = false;      // no default
  bool keyword_only = false;  // after a "*"
  bool default_none = false;  // default None: None given explicitly means absent
};

struct Signature {
  std::string_view name;       // the callable's name ("get_balance")
  bool has_self = false;       // "$self" first
  std::array<Param, kMaxParams> params{};
  std::size_t count = 0;                // parameters, "$self" not counted
  std::size_t positional = 0;           // those that may be given by position
  std::size_t required_positional = 0;  // positional ones without a default
  std::string_view text_signature;      // "(data, key=None)", as the interpreter shows it
  std::string_view body;                // the docstring after the "--" line

  constexpr std::size_t index_of(std::string_view param) const {
    for (std::size_t i = 0; i < count; ++i) {
      if (params[i].name == param) return i;
    }
    return count;
  }
};

namespace detail {

constexpr bool is_ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

constexpr std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Throwing in a constant expression is a compile error: that is the point.
inline void malformed_signature(const char*) {}

constexpr void check(bool ok, const char* what) {
  if (!ok) {
    malformed_signature(what);  // not constexpr: fails the evaluation
  }
}

}  // namespace detail

// Parses "name(params)\n--\n\nbody". Defaults are kept as text only; the
// binder needs to know whether a parameter has one and whether it is None.
constexpr Signature parse_signature(std::string_view name, std::string_view doc) {
  using namespace detail;
  Signature sig;
  sig.name = name;
  check(doc.substr(0, name.size()) == name, "docstring must begin with the name");
  check(doc.size() > name.size() && doc[name.size()] == '(', "name must be followed by '('");
  const std::size_t open = name.size();
  const std::size_t end = doc.find(")\n--\n\n");
  check(end != std::string_view::npos, "text signature must end with \")\\n--\\n\\n\"");
  sig.text_signature = doc.substr(open, end + 1 - open);
  sig.body = doc.substr(end + 6);

  std::string_view list = doc.substr(open + 1, end - open - 1);
  bool keyword_only = false;
  bool seen_default = false;
  bool first = true;
  while (!trim(list).empty()) {
    const std::size_t comma = list.find(',');
    std::string_view item = trim(list.substr(0, comma));
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    check(!item.empty(), "empty parameter");
    if (item == "$self") {
      check(first, "$self must come first");
      sig.has_self = true;
      first = false;
      continue;
    }
    first = false;
    if (item == "*") {
      check(!keyword_only, "a second '*'");
      keyword_only = true;
      continue;
    }
    Param p;
    const std::size_t eq = item.find('=');
    p.name = trim(item.substr(0, eq));
    check(!p.name.empty(), "parameter without a name");
    for (char c : p.name) check(is_ident_char(c), "bad character in a parameter name");
    if (eq == std::string_view::npos) {
      p.required = true;
      check(keyword_only || !seen_default, "a required parameter after one with a default");
    } else {
      const std::string_view def = trim(item.substr(eq + 1));
      check(!def.empty(), "empty default");
      p.default_none = def == "None";
      seen_default = true;
    }
    p.keyword_only = keyword_only;
    check(sig.index_of(p.name) == sig.count, "a parameter named twice");
    check(sig.count < kMaxParams, "too many parameters");
    sig.params[sig.count++] = p;
    if (!keyword_only) {
      ++sig.positional;
      if (p.required) ++sig.required_positional;
    }
  }
  return sig;
}

}  // namespace pysdk

/*
 * Turns both error unions into names, text and dictionary values by visiting whichever alternative
 * is active, and holds the special members of the recursive alternative. The public methods of the
 * two unions are thin forwards to the same three templates, so both keep one format. An
 * alternative supplies its own name, shape and fields, so a new one needs no edit here.
 */
#include "types/error.hpp"

#include "platform/core/debug.hpp"
#include "platform/core/dict.hpp"

namespace types {

using TooManyIncorrectAuthorities_ = MirnError::TooManyIncorrectAuthorities;
TooManyIncorrectAuthorities_::TooManyIncorrectAuthorities() = default;
TooManyIncorrectAuthorities_::TooManyIncorrectAuthorities(
    std::vector<std::pair<AuthorityPublicKeyBytes, MirnError>> errors, std::string action)
    : errors(std::move(errors)), action(std::move(action)) {}
TooManyIncorrectAuthorities_::TooManyIncorrectAuthorities(const TooManyIncorrectAuthorities&) = default;
TooManyIncorrectAuthorities_::TooManyIncorrectAuthorities(TooManyIncorrectAuthorities&&) noexcept = default;
TooManyIncorrectAuthorities_& TooManyIncorrectAuthorities_::operator=(const TooManyIncorrectAuthorities&) = default;
TooManyIncorrectAuthorities_& TooManyIncorrectAuthorities_::operator=(TooManyIncorrectAuthorities&&) noexcept = default;
TooManyIncorrectAuthorities_::~TooManyIncorrectAuthorities() = default;
// Vector equality checks the length, then the pairs in order, so the same errors listed in another
// order are unequal. Nested errors recurse through MirnError's own comparison.
bool TooManyIncorrectAuthorities_::operator==(const TooManyIncorrectAuthorities& o) const {
  return errors == o.errors && action == o.action;
}

namespace {

// The derived forms of a tagged union, written out here once so the large unions are
// instantiated in this file only.
template <class U>
void write_union(std::string& out, const U& u) {
  std::visit([&](const auto& alt) { platform::debug::write(out, alt); }, u.value);
}

template <class U>
platform::value::Value union_value(const U& u) {
  // The return type is spelled out because std::visit needs one type from all alternatives, while
  // the branches yield a string or a tagged value. TimeoutError gives just its name; EpochEnded
  // holding 7 gives a dictionary from EpochEnded to 7.
  return std::visit(
      [](const auto& alt) -> platform::value::Value {
        using Alt = std::remove_cvref_t<decltype(alt)>;
        if constexpr (Alt::kShape == platform::Shape::Unit) {
          return std::string(Alt::kName);
        } else {
          return platform::value::tagged(std::string(Alt::kName), platform::dict::to_value(alt));
        }
      },
      u.value);
}

template <class U>
std::string_view union_name(const U& u) {
  // The view points at a static constexpr name, so it outlives the error.
  return std::visit([](const auto& alt) { return std::remove_cvref_t<decltype(alt)>::kName; }, u.value);
}

}  // namespace

std::string_view MirnError::variant_name() const { return union_name(*this); }
void MirnError::debug_fmt(std::string& out) const { write_union(out, *this); }
std::string MirnError::debug_string() const {
  std::string out;
  debug_fmt(out);
  return out;
}
platform::value::Value MirnError::to_value() const { return union_value(*this); }

std::string_view ExecutionFailureStatus::variant_name() const { return union_name(*this); }
void ExecutionFailureStatus::debug_fmt(std::string& out) const { write_union(out, *this); }
std::string ExecutionFailureStatus::debug_string() const {
  std::string out;
  debug_fmt(out);
  return out;
}
platform::value::Value ExecutionFailureStatus::to_value() const { return union_value(*this); }

}  // namespace types

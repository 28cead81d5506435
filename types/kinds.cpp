/*
 * Copies a kind whole and finds its name by visiting the active alternative.
 */
#include "types/kinds.hpp"

namespace types {

TransactionKind TransactionKind::clone() const { return *this; }

std::string_view TransactionKind::name() const {
  return std::visit([](const auto& alt) { return std::remove_cvref_t<decltype(alt)>::kName; }, value);
}

}  // namespace types

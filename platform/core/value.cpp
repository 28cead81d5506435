/*
 * Renders a value tree as Python-like text by appending to one string that is passed down the
 * recursion. The visitor picks the form from the kind held in the variant, and lists, tuples and
 * dictionaries call back into it for their children. Entries are written in stored order, so equal
 * trees give equal text.
 */
#include "platform/core/value.hpp"

#include "platform/core/debug.hpp"

namespace platform::value {

namespace {

// Declared early because write_items and write call each other.
void write(std::string& out, const Value& v);

void write_key(std::string& out, const Key& k) {
  if (const auto* s = std::get_if<std::string>(&k)) out += debug::quote(*s);
  else out += std::to_string(std::get<uint64_t>(k));
}

void write_items(std::string& out, const std::vector<Value>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ", ";
    write(out, items[i]);
  }
}

void write(std::string& out, const Value& v) {
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, None>) {
          out += "None";
        } else if constexpr (std::is_same_v<T, bool>) {
          out += x ? "True" : "False";
        } else if constexpr (std::is_same_v<T, uint64_t> || std::is_same_v<T, int64_t> ||
                             std::is_same_v<T, __int128>) {
          debug::write(out, x);
        } else if constexpr (std::is_same_v<T, double>) {
          debug::write_f64(out, x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          out += debug::quote(x);
        } else if constexpr (std::is_same_v<T, Bytes>) {
          out += "b'";
          static const char* hex = "0123456789abcdef";
          for (uint8_t b : x.data) {
            // Every byte is escaped, printable ones included: 0x41 becomes \x41, high half first.
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
          }
          out += "'";
        } else if constexpr (std::is_same_v<T, List>) {
          out += '[';
          write_items(out, x.items);
          out += ']';
        } else if constexpr (std::is_same_v<T, Tuple>) {
          out += '(';
          write_items(out, x.items);
          // A single item needs the trailing comma, as in Python: (1,) is a tuple while (1) is
          // just a number.
          if (x.items.size() == 1) out += ',';
          out += ')';
        } else {
          // Dict is the one kind left here; a kind newly added to Value also lands in this branch
          // and fails to compile unless it has such entries.
          out += '{';
          for (std::size_t i = 0; i < x.entries.size(); ++i) {
            if (i) out += ", ";
            write_key(out, x.entries[i].first);
            out += ": ";
            write(out, x.entries[i].second);
          }
          out += '}';
        }
      },
      v.v);
}

}  // namespace

std::string repr(const Value& value) {
  std::string out;
  write(out, value);
  return out;
}

}  // namespace platform::value

// Writes the method rows of mirn_sdk as JSON: the fixture from which the
// Python tests check every registered method and its argument binding.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "python-sdk/src/method_specs.hpp"

namespace {

// Quotes s as one JSON string, escaping the quote, the backslash and control characters below
// 0x20. Bytes from 0x80 up pass through as they are, so the output is valid JSON only if the input
// is UTF-8.
std::string json_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      default:
        // Without the cast, a platform with signed char would see the UTF-8 byte 0xC3 as -61 and
        // escape it as a control character.
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", c);
          out += buf;
        } else {
          out += c;
        }
    }
  }
  return out + "\"";
}

const char* conv_name(pysdk::Conv c) {
  switch (c) {
    case pysdk::Conv::Fast: return "fast";
    case pysdk::Conv::NoArgs: return "noargs";
    case pysdk::Conv::StaticFast: return "static_fast";
    case pysdk::Conv::StaticNoArgs: return "static_noargs";
  }
  // Reached only by a value outside the enumerators listed above.
  return "?";
}

std::string params_json(const pysdk::Signature& sig) {
  std::string out = "[";
  for (std::size_t i = 0; i < sig.count; ++i) {
    const auto& p = sig.params[i];
    if (i > 0) out += ", ";
    out += "{\"name\": " + json_string(p.name) + ", \"required\": " + (p.required ? "true" : "false") +
           ", \"keyword_only\": " + (p.keyword_only ? "true" : "false") +
           ", \"default_none\": " + (p.default_none ? "true" : "false") + "}";
  }
  return out + "]";
}

template <class Rows>
void write_rows(std::ostream& out, const Rows& rows, bool& first) {
  for (const auto& m : rows) {
    // The separator goes before a row, and the caller keeps the flag across calls, so several
    // tables join into one array with no trailing comma.
    out << (first ? "\n" : ",\n");
    first = false;
    out << "  {\"class\": " << json_string(m.cls) << ", \"name\": " << json_string(m.name)
        << ", \"convention\": \"" << conv_name(m.conv) << "\""
        << ", \"text_signature\": " << json_string(m.sig.text_signature)
        << ", \"doc\": " << json_string(m.sig.body) << ", \"params\": " << params_json(m.sig)
        << "}";
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: mirn_sdk_methods_dump OUT.json\n";
    return 2;
  }
  std::ofstream out(argv[1]);
  out << "{\"constructor\": {\"class\": \"MirnClient\", \"name\": \"__new__\""
      << ", \"text_signature\": " << json_string(pysdk::kClientNew.text_signature)
      << ", \"doc\": " << json_string(pysdk::kClientNew.body)
      << ", \"params\": " << params_json(pysdk::kClientNew) << "},\n \"methods\": [";
  bool first = true;
  write_rows(out, pysdk::kClientMethods, first);
  write_rows(out, pysdk::kKeypairMethods, first);
  out << "\n]}\n";
  // A file that could not be opened also ends here with 1, since the failed stream ignores the
  // writes above.
  return out.good() ? 0 : 1;
}

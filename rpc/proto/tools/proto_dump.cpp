// proto_dump: the C++ side of the protobuf cross-checks.
//   proto_dump schema           the table of every registered message (see dump.hpp)
//   proto_dump list             the full names of the registered messages
//   proto_dump decode <Name>    decode stdin as the message, print its canonical dump
//   proto_dump batch            per stdin line "<Name> <hex>", print "ok\t<dump>\t<hex of the
//                               re-encoding>" or "err\t<decode error text>"
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "rpc/proto/tools/dump.hpp"
#include "rpc/proto/tools/registry.hpp"

namespace {
using namespace rpc::proto;

using tools::Registered;

// Decodes `bytes` as the message called `name`; false when no such message is registered.
bool decode_named(const std::string& name, std::span<const uint8_t> bytes, std::string& line, bool with_encoding) {
  bool found = false;
  Registered::for_each([&]<class M>() {
    if (found || full_name<M>() != name) return;
    found = true;
    auto m = decode<M>(bytes);
    if (!m) {
      line = "err\t" + m.error().to_string();
      return;
    }
    line = "ok\t";
    tools::dump_message(*m, line);
    if (with_encoding) {
      line += '\t';
      auto again = encode(*m);
      if (again.size() != encoded_len(*m)) line += "LENGTH-MISMATCH:";
      tools::append_hex(line, again.data(), again.size());
    }
  });
  return found;
}

bool parse_hex(std::string_view s, std::vector<uint8_t>& out) {
  auto bytes = platform::hex::decode(s);
  if (!bytes) return false;
  out = std::move(*bytes);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "schema") {
    std::string out;
    Registered::for_each([&]<class M>() { tools::dump_schema<M>(out); });
    std::fwrite(out.data(), 1, out.size(), stdout);
    return 0;
  }
  if (mode == "list") {
    Registered::for_each([&]<class M>() { std::printf("%s\n", full_name<M>().c_str()); });
    return 0;
  }
  if (mode == "decode" && argc == 3) {
    std::string in((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(in.data()), in.size());
    std::string line;
    if (!decode_named(argv[2], bytes, line, false)) {
      std::fprintf(stderr, "unknown message %s\n", argv[2]);
      return 2;
    }
    std::printf("%s\n", line.c_str() + line.find('\t') + 1);
    return line.starts_with("ok") ? 0 : 1;
  }
  if (mode == "batch") {
    std::string in_line, line;
    std::vector<uint8_t> bytes;
    while (std::getline(std::cin, in_line)) {
      auto sp = in_line.find(' ');
      if (sp == std::string::npos || !parse_hex(std::string_view(in_line).substr(sp + 1), bytes)) {
        std::printf("bad\tmalformed input line\n");
        continue;
      }
      if (!decode_named(in_line.substr(0, sp), bytes, line, true)) line = "bad\tunknown message";
      std::printf("%s\n", line.c_str());
    }
    return 0;
  }
  std::fprintf(stderr, "usage: proto_dump schema | list | decode <Message> | batch\n");
  return 2;
}

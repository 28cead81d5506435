// The target table and the libFuzzer entry points.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz.hpp"

namespace fuzz {
namespace {

struct Target {
  std::string_view name;
  void (*run)(Input);
};

// scripts/fuzz runs them in this order; the corpus of each is fuzz/corpus/<name>.
constexpr Target kTargets[] = {
    {"bcs", bcs_records},
    {"grpc-messages", grpc_messages},
    {"h2-session", h2_session},
    {"url", url},
    {"multiaddr", multiaddr},
    {"hex", hex},
    {"base58", base58},
    {"base64", base64},
    {"bech32", bech32},
    {"mnemonic", mnemonic},
    {"proto", proto_messages},
    {"binder", binder},
    {"conversions", conversions},
    {"http-body", http_body},
    {"http-head", http_head},
};

const Target* chosen = nullptr;

}  // namespace

void expect(bool ok, std::string_view what) {
  if (ok) return;
  std::fprintf(stderr, "property failed: %.*s\n", static_cast<int>(what.size()), what.data());
  std::fflush(stderr);
  std::abort();
}

}  // namespace fuzz

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  using namespace fuzz;
  const char* name = std::getenv("MIRN_FUZZ_TARGET");
  const std::string_view wanted = name ? name : "";
  for (const auto& t : kTargets) {
    if (t.name == wanted) chosen = &t;
  }
  if (wanted == "list") {
    for (const auto& t : kTargets) std::printf("%.*s\n", static_cast<int>(t.name.size()), t.name.data());
    std::exit(0);
  }
  if (!chosen) {
    std::fprintf(stderr, "MIRN_FUZZ_TARGET must name a target (MIRN_FUZZ_TARGET=list prints them), not \"%s\"\n",
                 wanted.data());
    std::exit(2);
  }
  // The protobuf seeds are generated from the message tables rather than kept in the tree.
  if (const char* dir = std::getenv("MIRN_FUZZ_WRITE_SEEDS"); dir && chosen->run == proto_messages) {
    write_proto_seeds(dir);
    std::exit(0);
  }
  if (chosen->run == binder) binder_init(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::chosen->run(fuzz::Input(data, size));
  return 0;
}

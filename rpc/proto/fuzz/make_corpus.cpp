// Writes the seed corpus of proto_fuzz into the directory given: one file per seed, the first
// byte naming the message type as the fuzz target reads it.
#include <cstdio>
#include <string>

#include "rpc/proto/tools/registry.hpp"
#include "rpc/proto/tools/sample.hpp"

int main(int argc, char** argv) {
  using namespace rpc::proto;
  if (argc != 2) {
    std::fprintf(stderr, "usage: proto_fuzz_corpus <dir>\n");
    return 2;
  }
  size_t index = 0, n = 0;
  tools::Registered::for_each([&]<class M>() {
    for (const auto& s : tools::seeds<M>()) {
      std::string path = std::string(argv[1]) + "/seed-" + std::to_string(index) + "-" + std::to_string(n++);
      if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fputc(static_cast<int>(index), f);
        std::fwrite(s.data(), 1, s.size(), f);
        std::fclose(f);
      }
    }
    ++index;
  });
  return 0;
}

// The protobuf message layer: the first byte picks the message type of the registry, the rest
// is decoded; a decoded value must re-encode stably (rpc/proto/tools/sample.hpp).
#include <cstdio>
#include <string>

#include "fuzz/fuzz.hpp"
#include "rpc/proto/tools/registry.hpp"
#include "rpc/proto/tools/sample.hpp"

namespace fuzz {

void proto_messages(Input in) {
  using namespace rpc::proto;
  if (in.empty()) return;
  const size_t which = in[0] % tools::Registered::size;
  const Input bytes = in.subspan(1);
  size_t i = 0;
  tools::Registered::for_each([&]<class M>() {
    if (i++ == which) expect(tools::decode_property_holds<M>(bytes), "a decoded message re-encodes stably");
  });
}

// One file per seed, the first byte naming the message type as proto_messages reads it.
void write_proto_seeds(const std::string& dir) {
  using namespace rpc::proto;
  size_t index = 0, n = 0;
  tools::Registered::for_each([&]<class M>() {
    for (const auto& s : tools::seeds<M>()) {
      const std::string path = dir + "/seed-" + std::to_string(index) + "-" + std::to_string(n++);
      if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fputc(static_cast<int>(index), f);
        std::fwrite(s.data(), 1, s.size(), f);
        std::fclose(f);
      }
    }
    ++index;
  });
}

}  // namespace fuzz

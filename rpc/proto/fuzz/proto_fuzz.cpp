// libFuzzer target over every registered decoder: the first byte picks the message type,
// the rest is decoded; a decoded value must re-encode stably (see tools/sample.hpp).
#include <cstdint>
#include <cstdlib>

#include "rpc/proto/tools/registry.hpp"
#include "rpc/proto/tools/sample.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace rpc::proto;
  if (size == 0) return 0;
  const size_t which = data[0] % tools::Registered::size;
  std::span<const uint8_t> bytes(data + 1, size - 1);
  size_t i = 0;
  tools::Registered::for_each([&]<class M>() {
    if (i++ == which && !tools::decode_property_holds<M>(bytes)) std::abort();
  });
  return 0;
}

// Seeded mutation test of every registered decoder: mutated valid encodings must decode to a
// value or an error, never crash, and a decoded value must re-encode stably.
#include <gtest/gtest.h>

#include <random>

#include "rpc/proto/tools/registry.hpp"
#include "rpc/proto/tools/sample.hpp"

namespace rpc::proto {
namespace {

// Takes b by value, so the seed in the pool stays intact. Between one and four operations run in
// turn, each on the result of the one before, and the result may be empty.
std::vector<uint8_t> mutate(std::vector<uint8_t> b, const std::vector<std::vector<uint8_t>>& pool,
                            std::mt19937_64& rng) {
  static constexpr uint8_t kInteresting[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                             0x7f, 0x80, 0xff, 0x0a, 0x12, 0xc0, 0xed, 0xf4};
  // Returns an index below n, or 0 when n is 0; that 0 is no valid element, so callers that index
  // b check for empty first.
  auto pick = [&](size_t n) { return n == 0 ? size_t{0} : static_cast<size_t>(rng() % n); };
  const int ops = 1 + static_cast<int>(rng() % 4);
  for (int i = 0; i < ops; ++i) {
    switch (rng() % 7) {
      case 0:  // flip a bit
        if (!b.empty()) b[pick(b.size())] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 1:  // an interesting byte
        if (!b.empty()) b[pick(b.size())] = kInteresting[pick(sizeof kInteresting)];
        break;
      case 2:  // insert a byte
        // The + 1 admits the end position, which also makes this work on an empty buffer.
        b.insert(b.begin() + static_cast<ptrdiff_t>(pick(b.size() + 1)), kInteresting[pick(sizeof kInteresting)]);
        break;
      case 3: {  // delete a range
        if (b.empty()) break;
        size_t at = pick(b.size());
        // Keeps at + n within the buffer: with 10 bytes and at = 7, min(8, 3) is 3, so n is 1 to
        // 3.
        size_t n = 1 + pick(std::min<size_t>(8, b.size() - at));
        b.erase(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + n));
        break;
      }
      case 4:  // truncate
        b.resize(pick(b.size() + 1));
        break;
      case 5: {  // duplicate a slice in place
        if (b.empty()) break;
        size_t at = pick(b.size());
        size_t n = 1 + pick(b.size() - at);
        // The slice is copied out first because a vector must not insert a range of its own
        // elements: the insertion can invalidate the source iterators.
        std::vector<uint8_t> slice(b.begin() + static_cast<ptrdiff_t>(at), b.begin() + static_cast<ptrdiff_t>(at + n));
        b.insert(b.begin() + static_cast<ptrdiff_t>(pick(b.size() + 1)), slice.begin(), slice.end());
        break;
      }
      default: {  // splice in the tail of another seed
        // Needs a non-empty pool. The donor may be the seed that b came from, but b is a separate
        // copy, so no aliasing arises.
        const auto& other = pool[pick(pool.size())];
        size_t from = pick(other.size() + 1);
        b.resize(pick(b.size() + 1));
        b.insert(b.end(), other.begin() + static_cast<ptrdiff_t>(from), other.end());
        break;
      }
    }
  }
  return b;
}

TEST(Mutation, EveryRegisteredDecoderSurvives) {
  constexpr size_t kTotal = 40000;
  // The total is shared out with a floor: 10 types get 4000 inputs each, while 80 types would get
  // 500 and are raised to 1000.
  const size_t per_message = std::max<size_t>(1000, kTotal / tools::Registered::size);
  // The fixed seed repeats the same sequence on each run. One generator serves all types, so
  // adding a type or seed shifts the inputs of those after it.
  std::mt19937_64 rng(0x6d69726e);
  tools::Registered::for_each([&]<class M>() {
    SCOPED_TRACE(full_name<M>());
    const auto pool = tools::seeds<M>();
    // A failed assertion returns from this lambda call only, not from the whole test.
    for (const auto& s : pool) ASSERT_TRUE(decode<M>(s)) << "seed does not decode";
    size_t failures = 0;
    for (size_t i = 0; i < per_message; ++i) {
      auto input = mutate(pool[i % pool.size()], pool, rng);
      // The count rises only on a broken property, and just the first three per type are reported,
      // to keep the log short.
      if (!tools::decode_property_holds<M>(input) && ++failures <= 3) {
        ADD_FAILURE() << "property broken for input of " << input.size() << " bytes";
      }
    }
  });
}

}  // namespace
}  // namespace rpc::proto

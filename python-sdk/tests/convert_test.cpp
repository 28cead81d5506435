// Plain-number conversions: defined for every input, never a cast out of range.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

#include "python-sdk/src/extract.hpp"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

TEST(Convert, KrellonsFromMirn) {
  struct Case {
    double mirn;
    std::uint64_t krellons;
  };
  const Case cases[] = {
      {0.1, 100000000},
      {1.005, 1004999999},  // the product is just below 1005000000
      {1e-10, 0},
      {0.0, 0},
      {-0.0, 0},
      {-1.0, 0},
      {std::nan(""), 0},
      {-kInf, 0},
      {1e10, 10000000000000000000ull},
      {18446744073.709549568, 18446744073709549568ull},  // largest double below 2^64
      {2e10, kMax64},
      {kInf, kMax64},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pysdk::krellons_from_mirn(c.mirn), c.krellons) << c.mirn;
  }
}

TEST(Convert, MirnFromKrellons) {
  EXPECT_EQ(pysdk::mirn_from_krellons(1), 1e-09);
  EXPECT_EQ(pysdk::mirn_from_krellons(kMax64), 18446744073.709553);
  EXPECT_EQ(pysdk::mirn_from_krellons(0), 0.0);
}

TEST(Convert, F32FromF64) {
  constexpr float kFInf = std::numeric_limits<float>::infinity();
  struct Case {
    double in;
    float out;
  };
  const Case cases[] = {
      {1.5, 1.5f},
      {-2.0, -2.0f},
      {1e300, kFInf},
      {-1e300, -kFInf},
      {kInf, kFInf},
      {-kInf, -kFInf},
      {static_cast<double>(FLT_MAX), FLT_MAX},
      {0x1.fffffefp127, FLT_MAX},  // above the largest float, rounds down to it
      {0x1.ffffffp127, kFInf},     // the halfway point rounds to infinity
      {-0x1.fffffefp127, -FLT_MAX},
      {1e-50, 0.0f},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pysdk::f32_from_f64(c.in), c.out) << c.in;
  }
  EXPECT_TRUE(std::isnan(pysdk::f32_from_f64(std::nan(""))));
}

}  // namespace

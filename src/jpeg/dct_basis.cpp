#include "jpeg/dct_basis.h"

#include <cmath>

namespace kelvaro {

const std::array<uint8_t, 64> kZigzagToNatural = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

const std::array<uint8_t, 64> kNaturalToZigzag = [] {
  std::array<uint8_t, 64> inverse{};
  for (int k = 0; k < 64; ++k) inverse[kZigzagToNatural[k]] = static_cast<uint8_t>(k);
  return inverse;
}();

void BuildDctBasisTable(DctBasisTable& table) {
  // The precision of each step is part of the table's definition: the factor in single
  // precision, pi as the single-precision value of 3.1415926, each cosine in double, the
  // product rounded once to single, then scaled and rounded half to even.
  const float pi = 3.1415926f;
  for (int v = 0; v < 8; ++v) {
    for (int u = 0; u < 8; ++u) {
      float factor = 1.0f;
      if (u == 0) factor = factor * 0.707107f;
      if (v == 0) factor = factor * 0.707107f;
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
          double cu = std::cos((2.0 * x + 1.0) * u * static_cast<double>(pi) / 16.0);
          double cv = std::cos((2.0 * y + 1.0) * v * static_cast<double>(pi) / 16.0);
          float product = static_cast<float>(static_cast<double>(factor) * cu * cv);
          double scaled = static_cast<double>(product) * 65536.0;
          table.entries[((v * 8 + u) * 8 + y) * 8 + x] =
              static_cast<int32_t>(std::nearbyint(scaled));
        }
      }
    }
  }
}

}  // namespace kelvaro

/*
 * Checks the table BuildDctBasisTable fills: a few chosen entries and its extremes, a CRC-32 over
 * every entry with their sum, and that the two zigzag maps undo each other.
 */
#include "jpeg/dct_basis.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kelvaro {
namespace {

// Entries are laid out with x fastest, then y, u and v, so the first 64 entries are the block for
// u = v = 0.
int32_t Entry(const DctBasisTable& t, int u, int v, int x, int y) {
  return t.entries[((v * 8 + u) * 8 + y) * 8 + x];
}

TEST(DctBasisTable, CheckValues) {
  DctBasisTable t;
  BuildDctBasisTable(t);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(t.entries[i], 32768);
  EXPECT_EQ(Entry(t, 1, 0, 0, 0), 45451);
  EXPECT_EQ(Entry(t, 1, 1, 0, 0), 63042);
  EXPECT_EQ(Entry(t, 7, 7, 0, 0), 2494);
  auto [lo, hi] = std::minmax_element(t.entries.begin(), t.entries.end());
  EXPECT_EQ(*lo, -63042);
  EXPECT_EQ(*hi, 63042);
}

TEST(DctBasisTable, WholeTableChecksum) {
  DctBasisTable t;
  BuildDctBasisTable(t);
  std::vector<uint8_t> bytes;
  int64_t sum = 0;
  // Each entry goes in as four bytes, least significant first, so the CRC depends on every bit of
  // every entry.
  for (int32_t e : t.entries) {
    sum += e;
    uint32_t u = static_cast<uint32_t>(e);
    for (int s = 0; s < 32; s += 8) bytes.push_back(static_cast<uint8_t>(u >> s));
  }
  EXPECT_EQ(crc32(0, bytes.data(), static_cast<uInt>(bytes.size())), 0x72f1355cu);
  // 2097152 is 64 x 32768: the first 64 entries alone reach it, so the remaining 4032 entries must
  // sum to zero.
  EXPECT_EQ(sum, 2097152);
}

TEST(DctBasisTable, ZigzagIsAPermutation) {
  // Checking the inverse at all 64 positions proves both maps are permutations of 0..63.
  for (int k = 0; k < 64; ++k) EXPECT_EQ(kNaturalToZigzag[kZigzagToNatural[k]], k);
  // Zigzag position 2 is natural index 8, the first coefficient of the second row.
  EXPECT_EQ(kZigzagToNatural[2], 8);
  EXPECT_EQ(kZigzagToNatural[63], 63);
}

}  // namespace
}  // namespace kelvaro

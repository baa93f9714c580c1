// T.81 Annex C code word generation, shared by the JPEG decoder and encoder.
#include "jpeg/huffman_codes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace kelvaro {
namespace {

TEST(HuffmanCodes, CodeWordsFollowAnnexC) {
  struct Case {
    const char* name;
    std::vector<uint8_t> counts;  // codes of length 1, 2, ...
    std::vector<uint16_t> codes;
  };
  const Case cases[] = {
      {"lengths 2, 2, 2, 3, 4", {0, 3, 1, 1}, {0b00, 0b01, 0b10, 0b110, 0b1110}},
      {"one code", {1}, {0b0}},
      {"lengths 1, 3, 3 (a gap at length 2)", {1, 0, 2}, {0b0, 0b100, 0b101}},
      // T.81 K.3 Table K.3, the luminance DC table: counts 0 1 5 1 1 1 1 1 1.
      {"T.81 Table K.3",
       {0, 1, 5, 1, 1, 1, 1, 1, 1},
       {0b00, 0b010, 0b011, 0b100, 0b101, 0b110, 0b1110, 0b11110, 0b111110, 0b1111110, 0b11111110,
        0b111111110}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t counts[16] = {};
    for (size_t i = 0; i < c.counts.size(); ++i) counts[i] = c.counts[i];
    std::vector<uint16_t> codes(256, 0xFFFF);
    const int n = GenerateCodeWords(counts, codes.data());
    ASSERT_EQ(n, static_cast<int>(c.codes.size()));
    codes.resize(static_cast<size_t>(n));
    EXPECT_EQ(codes, c.codes);
  }
}

TEST(HuffmanCodes, SixteenBitCodesOfAFullTable) {
  // 256 codes: one of each length 1..15, then 241 of length 16 (more than fit; the decoder
  // stores such a table and simply never matches the codes past the end of the code space).
  uint8_t counts[16];
  for (int i = 0; i < 15; ++i) counts[i] = 1;
  counts[15] = 241;
  std::vector<uint16_t> codes(256);
  ASSERT_EQ(GenerateCodeWords(counts, codes.data()), 256);
  EXPECT_EQ(codes[14], 0b111111111111110);  // length 15: fifteen bits, fourteen ones then 0
  EXPECT_EQ(codes[15], 0xFFFE);             // first length-16 code
}

}  // namespace
}  // namespace kelvaro

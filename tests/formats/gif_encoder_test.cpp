// The GIF encoder: every file decodes in giflib and in Pillow to exactly the pixels given, with
// the smallest colour table that holds every index.
#include "formats/gif_encoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/color_key.h"
#include "formats/gif_decoder.h"
#include "support/oracles.h"
#include "support/test_support.h"

namespace kelvaro {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds 256 key slots whose first entries come from i * 40503 + 7 masked to 18 bits; because
// 40503 is odd, these keys are distinct for every i below 256, and the slots past the entry count
// stay 0.
std::vector<uint32_t> Palette(int entries) {
  std::vector<uint32_t> keys(256, 0);
  for (int i = 0; i < entries; ++i)
    keys[static_cast<size_t>(i)] = static_cast<uint32_t>((i * 40503u + 7) & 0x3FFFF);
  return keys;
}

uint32_t Hash(int c, int r) { return test::PixelNoise(c, r); }

TEST(GifEncoder, DecodesInGiflibAndPillowToExactlyOurPixels) {
  struct Case {
    std::string name;
    int width, height, entries;
    // The smallest table of 2^bits entries that holds every index, with 1 bit as the floor, so 1
    // and 2 colours give 1, 3 gives 2 and 17 gives 5.
    int tableBits;  // expected size of the global colour table
  } cases[] = {
      {"1x1, one colour", 1, 1, 1, 1}, {"odd width, 2 colours", 13, 7, 2, 1},
      {"3 colours", 9, 9, 3, 2},       {"16 colours", 31, 5, 16, 4},
      {"17 colours", 17, 17, 17, 5},   {"256 colours, fills the table", 320, 240, 256, 8},
  };
  const std::string folder = test::MakeTempFolder("gif_encoder");
  std::vector<std::string> paths;
  std::vector<std::vector<uint32_t>> expected;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint32_t> palette = Palette(c.entries);
    ImageBuffer image;
    ASSERT_TRUE(image.Allocate(c.width, c.height));
    std::vector<uint32_t> want;
    for (int r = 0; r < c.height; ++r) {
      // When (col / 3 + r) % 5 is 0 the index is noise, otherwise it repeats the row number modulo
      // the entry count; in row 0, for example, columns 0..2 are noise and columns 3..5 take index
      // 0.
      for (int col = 0; col < c.width; ++col) {
        // Runs and noise, so that strings of every length get codes.
        const uint32_t index = (col / 3 + r) % 5 == 0
                                   ? Hash(col, r) % static_cast<uint32_t>(c.entries)
                                   : static_cast<uint32_t>(r % c.entries);
        image.Row(r)[col] = ExpandColorKey(palette[index]);
        want.push_back(ExpandColorKey(palette[index]));
      }
    }
    Bytes file;
    ASSERT_EQ(EncodeGif(image, c.width, c.height, palette.data(), c.entries, file),
              GifWriteError::kNone);
    // Byte 10 is the packed field of the screen descriptor, which follows the 6-byte signature and
    // the two 16-bit sides; its low three bits hold the table's bit count minus one.
    EXPECT_EQ(file[10] & 7, c.tableBits - 1);
    const test::GiflibImage g = test::DecodeWithGiflib(file);
    ASSERT_TRUE(g.ok) << g.message;
    EXPECT_EQ(g.frames, 1);
    ASSERT_EQ(g.width, c.width);
    ASSERT_EQ(g.height, c.height);
    Bytes wantRgb;
    // Splits each expected pixel into red, green and blue bytes from bits 23..16, 15..8 and 7..0,
    // the layout in which the reference decoder returns its pixels.
    for (uint32_t p : want) {
      wantRgb.push_back(static_cast<uint8_t>(p >> 16));
      wantRgb.push_back(static_cast<uint8_t>(p >> 8));
      wantRgb.push_back(static_cast<uint8_t>(p));
    }
    EXPECT_EQ(g.rgb, wantRgb);
    GifStill still;
    ASSERT_EQ(DecodeGifStill(file.data(), file.size(), still), GifError::kNone);
    EXPECT_EQ(still.canvas, want);
    // The files are kept so that Pillow can decode all of them in a single call after the loop.
    paths.push_back(folder + "/" + std::to_string(paths.size()) + ".gif");
    ASSERT_TRUE(test::WriteFileBytes(paths.back(), file));
    expected.push_back(want);
  }
  const auto pillow = test::DecodeWithPillow(paths);
  for (size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    ASSERT_TRUE(pillow.count(paths[i]));
    const test::RgbImage& p = pillow.at(paths[i]);
    std::vector<uint32_t> got;
    // Rebuilds packed pixels from Pillow's RGB triples; the k + 2 bound stops before an incomplete
    // last triple.
    for (size_t k = 0; k + 2 < p.rgb.size(); k += 3)
      got.push_back(uint32_t{p.rgb[k]} << 16 | uint32_t{p.rgb[k + 1]} << 8 | p.rgb[k + 2]);
    EXPECT_EQ(got, expected[i]);
  }
  std::filesystem::remove_all(folder);
}

TEST(GifEncoder, AColourOutsideThePaletteTakesTheIndexTheBmpWriterGives) {
  // Two entries, a pixel of another colour: index 2 (the entry count), so the table grows to 4
  // entries and that pixel shows entry 2 of the palette array, as an 8-bit BMP shows it.
  std::vector<uint32_t> palette = Palette(3);
  ImageBuffer image;
  ASSERT_TRUE(image.Allocate(3, 1));
  image.Row(0)[0] = ExpandColorKey(palette[0]);
  image.Row(0)[1] = ExpandColorKey(palette[1]);
  image.Row(0)[2] = 0x123456;
  Bytes file;
  ASSERT_EQ(EncodeGif(image, 3, 1, palette.data(), 2, file), GifWriteError::kNone);
  // Low bits of 1 mean 2^2 = 4 entries, the smallest table that can hold index 2.
  EXPECT_EQ(file[10] & 7, 1);
  GifStill still;
  ASSERT_EQ(DecodeGifStill(file.data(), file.size(), still), GifError::kNone);
  EXPECT_EQ(still.canvas[2], ExpandColorKey(palette[2]));
}

TEST(GifEncoder, RefusesSizesAndPalettesAGifCannotHold) {
  ImageBuffer image;
  ASSERT_TRUE(image.Allocate(2, 2));
  const std::vector<uint32_t> palette = Palette(4);
  Bytes file;
  // A side of 0, or one above 65535 (the largest value a 16-bit field holds), is refused; the
  // palette needs 1 to 256 entries and a non-null pointer.
  EXPECT_EQ(EncodeGif(image, 0, 2, palette.data(), 4, file), GifWriteError::kBadSize);
  EXPECT_EQ(EncodeGif(image, 65536, 2, palette.data(), 4, file), GifWriteError::kBadSize);
  EXPECT_EQ(EncodeGif(image, 2, 2, palette.data(), 0, file), GifWriteError::kBadPalette);
  EXPECT_EQ(EncodeGif(image, 2, 2, palette.data(), 257, file), GifWriteError::kBadPalette);
  EXPECT_EQ(EncodeGif(image, 2, 2, nullptr, 4, file), GifWriteError::kBadPalette);
  // Every refusal leaves the output vector as it was before the call, here empty.
  EXPECT_TRUE(file.empty());
}

}  // namespace
}  // namespace kelvaro

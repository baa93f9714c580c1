#include "pipeline/palette.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "app/app.h"
#include "pipeline/palette_reference.h"
#include "support/oracles.h"
#include "support/test_support.h"

namespace kelvaro {
namespace {

uint32_t Rgb(int red, int green, int blue) {
  return static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 |
         static_cast<uint32_t>(blue);
}
// The pixel of 6-bit components (b, g, r) with the given low bits.
uint32_t Key6(int b, int g, int r) { return static_cast<uint32_t>(b | g << 6 | r << 12); }

ImageBuffer Copy(const ImageBuffer& src) {
  ImageBuffer out;
  EXPECT_TRUE(out.Allocate(src.width, src.height));
  std::copy(src.pixels.data(), src.pixels.data() + src.pixels.size(), out.pixels.data());
  return out;
}

// Runs both versions on copies of `source` and requires the same list, count and pixels.
void ExpectSameAsReference(const ImageBuffer& source, int paletteSize) {
  SCOPED_TRACE(testing::Message() << "paletteSize " << paletteSize);
  ImageBuffer fast = Copy(source), plain = Copy(source);
  std::vector<uint32_t> fastPalette(kPaletteCapacity, 0xABCDEFu), plainPalette(kPaletteCapacity, 0);
  PaletteWorkspace ws;
  const int n = GeneratePalette(fast, source.width, source.height, paletteSize, fastPalette, ws);
  const int m =
      GeneratePaletteReference(plain, source.width, source.height, paletteSize, plainPalette);
  ASSERT_EQ(n, m);
  ASSERT_LE(n, std::max(paletteSize, 0));
  for (int i = 0; i < n; ++i) ASSERT_EQ(fastPalette[i], plainPalette[i]) << "entry " << i;
  EXPECT_EQ(fastPalette[n], 0xABCDEFu);  // entries past the palette keep their contents
  for (size_t i = 0; i < source.pixels.size(); ++i) ASSERT_EQ(fast.pixels[i], plain.pixels[i]) << i;
}

// The same for several sizes, the reference merging once for all of them.
void ExpectSameAsReferenceForSizes(const ImageBuffer& source, const std::vector<int>& sizes) {
  const std::vector<ReferencePalette> references =
      GeneratePaletteReferenceForSizes(source, source.width, source.height, sizes);
  ASSERT_EQ(references.size(), sizes.size());
  PaletteWorkspace ws;
  for (const ReferencePalette& reference : references) {
    SCOPED_TRACE(testing::Message() << "paletteSize " << reference.paletteSize);
    ImageBuffer fast = Copy(source);
    std::vector<uint32_t> palette(kPaletteCapacity, 0);
    ASSERT_EQ(
        GeneratePalette(fast, source.width, source.height, reference.paletteSize, palette, ws),
        reference.count);
    for (int i = 0; i < reference.count; ++i)
      ASSERT_EQ(palette[i], reference.palette[i]) << "entry " << i;
    for (size_t i = 0; i < source.pixels.size(); ++i)
      ASSERT_EQ(fast.pixels[i], reference.pixels[i]) << i;
  }
}

constexpr int kSizes[] = {1, 2, 16, 256, 4096};

TEST(GeneratePalette, FewKeysAreListedByFallingFrequency) {
  ImageBuffer image;
  ASSERT_TRUE(image.Allocate(6, 2));
  // Colour A (5 pixels, two of them differing only in the low bits), B and C (3 each: equal
  // counts keep ascending key order; C's key is below B's) and D (1).
  const uint32_t a = Rgb(200, 100, 40), a2 = Rgb(203, 102, 41), b = Rgb(0, 64, 0),
                 c = Rgb(0, 0, 255), d = Rgb(12, 12, 12);
  const uint32_t pixels[] = {a, b, a2, c, d, a, b, c, a2, c, b, a};
  for (int i = 0; i < 12; ++i) image.pixels[i] = pixels[i] | 0x7F000000u;
  std::vector<uint32_t> palette(kPaletteCapacity, 0);
  PaletteWorkspace ws;
  ASSERT_EQ(GeneratePalette(image, 6, 2, 256, palette, ws), 4);
  const uint32_t keyA = ColorKeyOf(a), keyB = ColorKeyOf(b), keyC = ColorKeyOf(c),
                 keyD = ColorKeyOf(d);
  ASSERT_LT(keyC, keyB);
  EXPECT_EQ(std::vector<uint32_t>(palette.begin(), palette.begin() + 4),
            (std::vector<uint32_t>{keyA, keyC, keyB, keyD}));
  // Only reduced to 6 bits per component; the fourth byte becomes 0.
  for (int i = 0; i < 12; ++i) EXPECT_EQ(image.pixels[i], ExpandColorKey(ColorKeyOf(pixels[i])));
  EXPECT_EQ(image.pixels[2], Rgb(200, 100, 40));
}

TEST(GeneratePalette, MergesAtTheThresholdThatCoversTheDistance) {
  // Black x100, grey one step above black in every channel x10 (distance 3), E x50 and F x20
  // two steps apart in red (distance 4). Sweeps T=2 and T=3 merge nothing; T=4 merges the grey
  // into black; T=5 merges F into E.
  ImageBuffer image;
  ASSERT_TRUE(image.Allocate(180, 1));
  const uint32_t black = 0, grey = ExpandColorKey(Key6(1, 1, 1)),
                 e = ExpandColorKey(Key6(40, 40, 40)), f = ExpandColorKey(Key6(40, 40, 42));
  for (int i = 0; i < 180; ++i)
    image.pixels[i] = i < 100 ? black : i < 110 ? grey : i < 160 ? e : f;
  ASSERT_EQ(Key6(1, 1, 1), 0x1041u);
  for (auto [size, want] :
       {std::pair{3, std::vector<uint32_t>{0, Key6(40, 40, 40), Key6(40, 40, 42)}},
        std::pair{2, std::vector<uint32_t>{0, Key6(40, 40, 40)}},
        std::pair{1, std::vector<uint32_t>{0}}}) {
    SCOPED_TRACE(size);
    ImageBuffer work = Copy(image);
    std::vector<uint32_t> palette(kPaletteCapacity, 0);
    PaletteWorkspace ws;
    ASSERT_EQ(GeneratePalette(work, 180, 1, size, palette, ws), size);
    EXPECT_EQ(std::vector<uint32_t>(palette.begin(), palette.begin() + size), want);
    EXPECT_EQ(work.pixels[105], black);  // the grey went into black
    EXPECT_EQ(work.pixels[170], size == 3 ? f : size == 2 ? e : black);
    ExpectSameAsReference(image, size);
  }
}

TEST(GeneratePalette, SizeOneEndsInOneColourNotNecessarilyTheMostFrequent) {
  // A x10 far from B x6 and C x6, which are one step apart: C merges into B first, B (12)
  // moves in front of A, and A is then merged into B.
  ImageBuffer image;
  ASSERT_TRUE(image.Allocate(22, 1));
  const uint32_t a = ExpandColorKey(Key6(10, 10, 10)), b = ExpandColorKey(Key6(50, 50, 50)),
                 c = ExpandColorKey(Key6(51, 50, 50));
  for (int i = 0; i < 22; ++i) image.pixels[i] = i < 10 ? a : i < 16 ? b : c;
  ImageBuffer work = Copy(image);
  std::vector<uint32_t> palette(kPaletteCapacity, 0);
  PaletteWorkspace ws;
  ASSERT_EQ(GeneratePalette(work, 22, 1, 1, palette, ws), 1);
  EXPECT_EQ(palette[0], Key6(50, 50, 50));
  for (int i = 0; i < 22; ++i) EXPECT_EQ(work.pixels[i], b);
  ExpectSameAsReference(image, 1);
}

TEST(GeneratePalette, NonPositiveSizeChangesNothing) {
  ImageBuffer image;
  ASSERT_TRUE(image.Allocate(3, 3));
  for (int i = 0; i < 9; ++i) image.pixels[i] = 0x01030507u * static_cast<uint32_t>(i);
  const ImageBuffer source = Copy(image);
  std::vector<uint32_t> palette(kPaletteCapacity, 5);
  PaletteWorkspace ws;
  for (int size : {0, -1}) {
    EXPECT_EQ(GeneratePalette(image, 3, 3, size, palette, ws), 0);
    for (int i = 0; i < 9; ++i) EXPECT_EQ(image.pixels[i], source.pixels[i]);
    EXPECT_EQ(palette[0], 5u);
  }
}

TEST(GeneratePalette, EqualsReferenceOnSyntheticImages) {
  std::mt19937 rng(1234);
  // Few colours: 40 colours in clusters, so that merges chain and counts tie.
  ImageBuffer few;
  ASSERT_TRUE(few.Allocate(64, 48));
  std::vector<uint32_t> colors;
  for (int i = 0; i < 40; ++i) {
    const int base = static_cast<int>(rng() % 8) * 32;
    colors.push_back(Rgb(base + static_cast<int>(rng() % 16), base + static_cast<int>(rng() % 16),
                         base + static_cast<int>(rng() % 16)));
  }
  for (size_t i = 0; i < few.pixels.size(); ++i)
    few.pixels[i] = colors[(rng() % 40) * (rng() % 40) / 40];
  // Very many colours: noise over the whole cube (nearly every pixel its own key) and a smooth
  // gradient with noise (dense neighbourhoods, long merge chains).
  ImageBuffer noise;
  ASSERT_TRUE(noise.Allocate(80, 64));
  for (size_t i = 0; i < noise.pixels.size(); ++i)
    noise.pixels[i] = static_cast<uint32_t>(rng()) & 0xFFFFFF;
  ImageBuffer gradient;
  ASSERT_TRUE(gradient.Allocate(128, 80));
  for (int y = 0; y < 80; ++y)
    for (int x = 0; x < 128; ++x)
      gradient.Row(y)[x] = Rgb(x * 2, (y * 8 / 3 + static_cast<int>(rng() % 24)) & 255,
                               (x + y + static_cast<int>(rng() % 40)) & 255);
  for (const ImageBuffer* image : {&few, &noise, &gradient}) {
    SCOPED_TRACE(image->width);
    ExpectSameAsReferenceForSizes(*image, {std::begin(kSizes), std::end(kSizes)});
    if (image == &few) {
      for (int size : kSizes) ExpectSameAsReference(*image, size);  // the single-size reference too
    }
  }
}

// Every Kodak photograph, subsampled by `stride` in both directions.
void CompareOnKodak(int stride) {
  for (int number = 1; number <= 24; ++number) {
    char name[64];
    std::snprintf(name, sizeof name, "kodak/kodim%02d.png", number);
    ImageBuffer full;
    ASSERT_TRUE(test::LoadPngWithLibpng(test::CorpusPath(name), full)) << name;
    ImageBuffer image;
    ASSERT_TRUE(image.Allocate(full.width / stride, full.height / stride));
    for (int y = 0; y < image.height; ++y)
      for (int x = 0; x < image.width; ++x) image.Row(y)[x] = full.Row(stride * y)[stride * x];
    SCOPED_TRACE(name);
    ExpectSameAsReferenceForSizes(image, {std::begin(kSizes), std::end(kSizes)});
  }
}

TEST(GeneratePalette, EqualsReferenceOnKodakImages) {
  KELVARO_REQUIRE_CORPUS();
  // The reference is quadratic in the number of keys; every third row and column keeps the
  // comparison short (also under ASan) while leaving thousands of distinct keys per photograph.
  // The full-size comparison is the test below.
  CompareOnKodak(3);
}

// The full-size comparison takes minutes; run it with KELVARO_SLOW_TESTS=1.
TEST(GeneratePalette, EqualsReferenceOnFullKodakImages) {
  const char* slow = std::getenv("KELVARO_SLOW_TESTS");
  if (!slow || *slow != '1') GTEST_SKIP() << "set KELVARO_SLOW_TESTS=1";
  KELVARO_REQUIRE_CORPUS();
  CompareOnKodak(1);
}

TEST(ApplyCustomPalette, StopsAtTheFirstEntryWithinFour) {
  std::vector<uint32_t> palette(kPaletteCapacity, 0);
  palette[0] = ColorKeyOf(Rgb(252, 0, 0));
  palette[1] = ColorKeyOf(Rgb(248, 0, 0));
  ImageBuffer image;
  ASSERT_TRUE(image.Allocate(3, 1));
  image.pixels[0] = 0x5A000000u | Rgb(249, 0, 0);  // 252 is 9 away: the search stops there
  image.pixels[1] = Rgb(244, 0, 0);                // 252 is 64 away: 248 (16) is chosen
  image.pixels[2] = Rgb(250, 0, 0);
  ApplyCustomPalette(image, 3, 1, 2, palette);
  EXPECT_EQ(image.pixels[0], 0x5A000000u | Rgb(252, 0, 0));
  EXPECT_EQ(image.pixels[1], Rgb(248, 0, 0));
  EXPECT_EQ(image.pixels[2], Rgb(252, 0, 0));
}

TEST(ApplyCustomPalette, EqualsThePlainSearch) {
  KELVARO_REQUIRE_CORPUS();
  ImageBuffer source;
  ASSERT_TRUE(test::LoadPngWithLibpng(test::CorpusPath("kodak/kodim23.png"), source));
  std::mt19937 rng(77);
  // A random palette; the image's own generated palette (most pixels stop early); a palette of
  // few keys repeated (first occurrences matter); a stale table larger than 65536 entries.
  std::vector<uint32_t> random(kPaletteCapacity, 0), own(kPaletteCapacity, 0),
      repeated(kPaletteCapacity, 0), large(kPaletteCapacity, 0);
  for (int i = 0; i < 300; ++i) random[i] = static_cast<uint32_t>(rng()) & 0x3FFFF;
  {
    ImageBuffer work = Copy(source);
    PaletteWorkspace ws;
    ASSERT_EQ(GeneratePalette(work, work.width, work.height, 256, own, ws), 256);
  }
  for (int i = 0; i < 64; ++i) repeated[i] = own[(i * 5) % 16] | (i % 3 == 0 ? 0xFFC0000u : 0u);
  for (int i = 0; i < kPaletteCapacity; ++i) large[i] = static_cast<uint32_t>(rng()) & 0x3FFFF;
  struct Case {
    const std::vector<uint32_t>* palette;
    int size;
  } cases[] = {{&random, 1}, {&random, 7},    {&random, 300}, {&own, 2},
               {&own, 256},  {&repeated, 64}, {&large, 70000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "size " << c.size);
    const std::vector<uint32_t>& palette = *c.palette;
    ImageBuffer image = Copy(source);
    // The stale-table case scans up to 70000 entries per colour: a corner of the image will do.
    const int width = c.size > 1000 ? 40 : image.width, height = c.size > 1000 ? 24 : image.height;
    ApplyCustomPalette(image, width, height, c.size, palette);
    for (size_t p = 0; p < source.pixels.size(); p += 7) {
      if (static_cast<int>(p % source.width) >= width ||
          static_cast<int>(p / source.width) >= height) {
        ASSERT_EQ(image.pixels[p], source.pixels[p]);
        continue;
      }
      const uint32_t w = source.pixels[p];
      const int b = w & 0xFF, g = (w >> 8) & 0xFF, r = (w >> 16) & 0xFF;
      int best = 200000, choice = 0;
      for (int i = 0; i < c.size; ++i) {
        const int db = b - static_cast<int>(palette[i] & 63) * 4,
                  dg = g - static_cast<int>((palette[i] >> 6) & 63) * 4,
                  dr = r - static_cast<int>((palette[i] >> 12) & 63) * 4;
        const int d = db * db + dg * dg + dr * dr;
        if (d < best) {
          best = d;
          choice = i;
        }
        if (best < 16) break;
      }
      ASSERT_EQ(image.pixels[p], ExpandColorKey(palette[choice] & 0x3FFFF)) << p;
    }
  }
}

TEST(ApplyCustomPalette, OutOfRangeSizes) {
  std::vector<uint32_t> palette(4, ColorKeyOf(Rgb(8, 8, 8)));
  ImageBuffer image;
  ASSERT_TRUE(image.Allocate(2, 2));
  image.pixels[3] = Rgb(1, 2, 3);
  ApplyCustomPalette(image, 2, 2, 0, palette);
  ApplyCustomPalette(image, 2, 2, -7, palette);
  EXPECT_EQ(image.pixels[3], Rgb(1, 2, 3));
  ApplyCustomPalette(image, 2, 2, 1 << 30, palette);  // clamped to the 4 entries there are
  EXPECT_EQ(image.pixels[3], Rgb(8, 8, 8));
}

TEST(ComputePaletteIndices, FirstMatchingEntryOrCount) {
  std::vector<uint32_t> palette(kPaletteCapacity, 0);
  palette[0] = 7;
  palette[1] = 0x1041;
  palette[2] = 7;
  palette[3] = 99;
  ImageBuffer image;
  ASSERT_TRUE(image.Allocate(3, 2));
  image.pixels[0] = ExpandColorKey(7);
  image.pixels[1] = ExpandColorKey(0x1041);
  image.pixels[2] = ExpandColorKey(99);
  image.pixels[3] = ExpandColorKey(1234);
  image.pixels[4] = ExpandColorKey(7);
  std::vector<uint8_t> screen(5 * 4, 0xEE);
  ComputePaletteIndices(image, 3, 2, 0, 5, 0, 5, 3, palette, screen.data(), 5, 5, 4, 1, 2);
  // Row 0 at screen row 2 from column 1; palette entry 3 lies past paletteSize 3.
  EXPECT_EQ(std::vector<uint8_t>(screen.begin() + 10, screen.begin() + 20),
            (std::vector<uint8_t>{0xEE, 0, 1, 3, 0xEE, 0xEE, 3, 0, 3, 0xEE}));
  EXPECT_EQ(screen[0], 0xEE);
}

TEST(PaletteViewColors, ExpandsEveryHardwareEntry) {
  std::vector<uint32_t> palette(300, 0);
  palette[0] = Key6(63, 32, 1);
  palette[255] = 0xFFFC0000u | Key6(1, 2, 3);  // bits above 17 are ignored
  const auto colors = PaletteViewColors(palette);
  EXPECT_EQ(colors[0].red, 4);
  EXPECT_EQ(colors[0].green, 128);
  EXPECT_EQ(colors[0].blue, 252);
  EXPECT_EQ(colors[255].red, 12);
  EXPECT_EQ(colors[255].green, 8);
  EXPECT_EQ(colors[255].blue, 4);
  const auto shortPalette = PaletteViewColors(std::vector<uint32_t>(2, Key6(5, 5, 5)));
  EXPECT_EQ(shortPalette[1].red, 20);
  EXPECT_EQ(shortPalette[2].red, 0);  // past the vector: black
}

}  // namespace
}  // namespace kelvaro

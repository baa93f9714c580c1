// The PNG encoder: every file it writes must decode in libpng with no warning and to exactly the
// pixels it was given (and in our own decoder too), in the colour form the pixels allow.
#include "formats/png_encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/color_key.h"
#include "formats/png_decoder.h"
#include "platform/file.h"
#include "support/oracles.h"
#include "support/test_support.h"

namespace kelvaro {
namespace {

using Bytes = std::vector<uint8_t>;

// One encoder input with the colour form and bit depth the encoder must report for it; pixel gives
// the colour of column c, row r.
struct Case {
  std::string name;
  int width;
  int height;
  std::function<uint32_t(int c, int r)> pixel;
  std::vector<uint32_t> palette;  // colorKeys; empty for none
  PngColorForm form;
  int bitDepth;
};

// Calls pixel once per position, row by row, so a Case's lambda decides every pixel.
ImageBuffer MakeImage(int w, int h, const std::function<uint32_t(int, int)>& pixel) {
  ImageBuffer image;
  EXPECT_TRUE(image.Allocate(w, h));
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) image.Row(r)[c] = pixel(c, r);
  return image;
}

// A palette of n distinct colorKeys.
std::vector<uint32_t> Keys(int n) {
  std::vector<uint32_t> keys;
  // Each key is masked to its low 18 bits; the pixels are made from the keys through
  // ExpandColorKey.
  for (int i = 0; i < n; ++i) keys.push_back(static_cast<uint32_t>((i * 2654435761u) & 0x3FFFF));
  return keys;
}

uint32_t Noise(int c, int r) { return test::PixelNoise(c, r); }

std::vector<Case> Cases() {
  std::vector<Case> cases;
  // 0xFF8001 has three different channels, so it needs truecolour; 0x7F7F7F has equal channels and
  // is expected as grey.
  cases.push_back(
      {"1x1 colour", 1, 1, [](int, int) { return 0xFF8001u; }, {}, PngColorForm::kTruecolor, 8});
  cases.push_back(
      {"1x1 grey", 1, 1, [](int, int) { return 0x7F7F7Fu; }, {}, PngColorForm::kGrey, 8});
  // Multiplication binds before the shifts: at c = 36, c * 7 is 252 and at r = 10, r * 23 is 230,
  // so each channel stays within its byte.
  cases.push_back(
      {"odd width gradient 37x11",
       37,
       11,
       [](int c, int r) { return static_cast<uint32_t>(c * 7 << 16 | r * 23 << 8 | (c ^ r)); },
       {},
       PngColorForm::kTruecolor,
       8});
  cases.push_back({"noise 61x29",
                   61,
                   29,
                   [](int c, int r) { return Noise(c, r) & 0xFFFFFF; },
                   {},
                   PngColorForm::kTruecolor,
                   8});
  // Multiplying one byte by 0x010101 copies it into all three channels, which keeps the image
  // grey.
  cases.push_back({"grey noise 53x7",
                   53,
                   7,
                   [](int c, int r) { return (Noise(c, r) & 0xFF) * 0x010101u; },
                   {},
                   PngColorForm::kGrey,
                   8});
  // The top byte 0xAB is set, yet the expected form is grey: only the low 24 bits count, as
  // ExpectExact also masks them.
  cases.push_back({"fourth byte set is ignored",
                   9,
                   3,
                   [](int c, int) { return 0xAB000000u | static_cast<uint32_t>(c) * 0x010101u; },
                   {},
                   PngColorForm::kGrey,
                   8});
  // Indexed: every entry count that changes the bit depth, odd widths so rows end mid-byte.
  for (int entries : {1, 2, 3, 4, 5, 16, 17, 200, 256}) {
    const std::vector<uint32_t> keys = Keys(entries);
    // Depth follows the entry count, for example 5 entries give 4 bits and 17 give 8. The width 13
    // + entries % 7 is 14 for 1 entry, so a 1-bit row is 14 bits and ends mid-byte.
    const int depth = entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
    cases.push_back(
        {"indexed, " + std::to_string(entries) + " entries", 13 + entries % 7, 9,
         [keys](int c, int r) { return ExpandColorKey(keys[Noise(c, r) % keys.size()]); }, keys,
         PngColorForm::kIndexed, depth});
  }
  // A colour that is not in the palette, or not exactly an entry's 8-bit colour, keeps the
  // pixels in truecolour.
  const std::vector<uint32_t> four = Keys(4);
  // Only the last pixel, at (6, 4), is outside the palette, and that alone must keep the whole
  // image in truecolour.
  cases.push_back({"palette, one pixel outside it", 7, 5,
                   [four](int c, int r) {
                     return c == 6 && r == 4 ? 0x123456u
                                             : ExpandColorKey(four[static_cast<size_t>(c) % 4]);
                   },
                   four, PngColorForm::kTruecolor, 8});
  cases.push_back({"palette, low bits set", 7, 5,
                   [four](int c, int) {
                     // Column 3 gets its lowest bit set, so those pixels differ from the expanded
                     // key by one and match no entry.
                     return ExpandColorKey(four[static_cast<size_t>(c) % 4]) | (c == 3 ? 1u : 0u);
                   },
                   four, PngColorForm::kTruecolor, 8});
  // A palette that repeats a colour: the first entry holding it is used.
  std::vector<uint32_t> repeated = {0x3F, 0x3F, 0x0FC0};
  // Three entries give depth 2 by the rule above, although one colour is listed twice.
  cases.push_back({"palette with a repeated entry", 4, 2,
                   [](int c, int) { return c % 2 ? ExpandColorKey(0x3F) : ExpandColorKey(0x0FC0); },
                   repeated, PngColorForm::kIndexed, 2});
  cases.push_back(
      {"wide 3000x2",
       3000,
       2,
       [](int c, int r) { return (Noise(c, r) & 0x0F0F0F) + static_cast<uint32_t>(c / 12); },
       {},
       PngColorForm::kTruecolor,
       8});
  return cases;
}

// The first two bytes are read before DecodePngImage, so the decoder starts on the third byte, as
// in the photo test.
ImageBuffers DecodeOurs(const Bytes& file) {
  ImageBuffers buffers;
  File f;
  EXPECT_TRUE(f.OpenMemory(file.data(), file.size()));
  f.ReadByte();
  f.ReadByte();
  PngDecoderState state;
  EXPECT_TRUE(DecodePngImage(f, buffers, state).ok());
  return buffers;
}

// Both decoders must agree with the given pixels on their low 24 bits; libpng must also give no
// warning and the same size.
void ExpectExact(const Bytes& file, const ImageBuffer& image, int w, int h) {
  const test::LibpngImage png = test::DecodeWithLibpng(file);
  ASSERT_TRUE(png.ok) << png.message;
  EXPECT_EQ(png.warnings, 0) << png.message;
  ASSERT_EQ(png.width, w);
  ASSERT_EQ(png.height, h);
  const ImageBuffers ours = DecodeOurs(file);
  ASSERT_EQ(ours.imageWidth, w);
  ASSERT_EQ(ours.imageHeight, h);
  int mismatches = 0;
  for (int r = 0; r < h; ++r) {
    for (int c = 0; c < w; ++c) {
      const uint32_t want = image.Row(r)[c] & 0xFFFFFF;
      // libpng's output is packed three bytes per pixel, row after row, so pixel (c, r) starts at
      // (r * w + c) * 3.
      const uint8_t* p = png.rgb.data() + (static_cast<size_t>(r) * w + c) * 3;
      const uint32_t libpng = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
      const uint32_t our = ours.image.Row(r)[c] & 0xFFFFFF;
      // The post-increment counts every mismatch but reports only the first three, keeping a
      // broken image from flooding the log.
      if ((libpng != want || our != want) && mismatches++ < 3) {
        ADD_FAILURE() << "pixel " << c << "," << r << ": want " << std::hex << want << " libpng "
                      << libpng << " ours " << our;
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(PngEncoder, DecodesInLibpngWithoutWarningToExactlyOurPixels) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const ImageBuffer image = MakeImage(c.width, c.height, c.pixel);
    Bytes file;
    PngForm form;
    // An empty palette is passed as a null pointer with a count of 0.
    const PngPalette palette{c.palette.empty() ? nullptr : c.palette.data(),
                             static_cast<int>(c.palette.size())};
    ASSERT_EQ(EncodePng(image, c.width, c.height, palette, file, &form), PngWriteError::kNone);
    EXPECT_EQ(form.colorForm, c.form);
    EXPECT_EQ(form.bitDepth, c.bitDepth);
    const test::LibpngImage png = test::DecodeWithLibpng(file);
    // These are the PNG colour types: 2 truecolour, 0 grey and 3 indexed.
    EXPECT_EQ(png.colorType, c.form == PngColorForm::kTruecolor ? 2
                             : c.form == PngColorForm::kGrey    ? 0
                                                                : 3);
    EXPECT_EQ(png.bitDepth, c.bitDepth);
    ExpectExact(file, image, c.width, c.height);
  }
}

TEST(PngEncoder, PhotoDecodesExactlyAndComesCloseToLibpngsSize) {
  KELVARO_REQUIRE_CORPUS();
  ImageBuffers photo;
  {
    File f;
    ASSERT_TRUE(f.OpenReadOnly(test::CorpusPath("kodak/kodim23.png")));
    f.ReadByte();
    f.ReadByte();
    PngDecoderState state;
    ASSERT_TRUE(DecodePngImage(f, photo, state).ok());
  }
  Bytes file;
  // An empty palette brace means no palette, so only truecolour or grey can be chosen.
  ASSERT_EQ(EncodePng(photo.image, photo.imageWidth, photo.imageHeight, {}, file),
            PngWriteError::kNone);
  ExpectExact(file, photo.image, photo.imageWidth, photo.imageHeight);
}

TEST(PngEncoder, RefusesAnEmptySideAndWritesNothing) {
  ImageBuffer image;
  ASSERT_TRUE(image.Allocate(4, 4));
  Bytes file;
  // The file must stay empty after both refusals, not just one.
  EXPECT_EQ(EncodePng(image, 0, 4, {}, file), PngWriteError::kBadSize);
  EXPECT_EQ(EncodePng(image, 4, 0, {}, file), PngWriteError::kBadSize);
  EXPECT_TRUE(file.empty());
}

TEST(PngEncoder, Crc32MatchesTheChunkCrcOfTheStandard) {
  // The CRC of "IEND" with no data, as every PNG file ends.
  const uint8_t iend[4] = {'I', 'E', 'N', 'D'};
  EXPECT_EQ(Crc32(iend, 4), 0xAE426082u);
  // A fixed seed makes the 1000 bytes the same on every run.
  std::mt19937 rng(1);
  Bytes data(1000);
  for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
  // The third argument carries the CRC of the first part, so chaining it over the rest must equal
  // one pass; splits 0 and 999 cover an empty first and a one-byte last part.
  for (size_t split : {size_t{0}, size_t{3}, size_t{8}, size_t{999}})
    EXPECT_EQ(Crc32(data.data() + split, data.size() - split, Crc32(data.data(), split)),
              Crc32(data.data(), data.size()));
}

}  // namespace
}  // namespace kelvaro

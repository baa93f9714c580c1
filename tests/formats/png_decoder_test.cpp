// The PNG decoder against libpng (exact pixels: alpha dropped, 16-bit samples to their high
// byte, no transparency applied), the edge cases of the format reader, and the fast inflate
// path against the plain one on whole files, cut files and damaged files.
#include "formats/png_decoder.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "support/oracles.h"
#include "support/test_support.h"

namespace kelvaro {
namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

const std::string kCorpus = test::CorpusDir();

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> rgb;  // red << 16 | green << 8 | blue
  bool operator==(const Pixels&) const = default;
};

// libpng's reading of a file, transparency and alpha ignored, 16-bit samples cut to 8 bits.
bool LibpngDecode(const std::string& path, Pixels& out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  std::vector<png_bytep> rows;
  Bytes data;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(png, f);
  png_read_info(png, info);
  png_set_strip_16(png);
  png_set_packing(png);
  png_set_palette_to_rgb(png);
  png_set_expand_gray_1_2_4_to_8(png);
  png_set_gray_to_rgb(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const int width = static_cast<int>(png_get_image_width(png, info));
  const int height = static_cast<int>(png_get_image_height(png, info));
  const int channels = png_get_channels(png, info);
  const size_t rowBytes = png_get_rowbytes(png, info);
  data.resize(rowBytes * height);
  rows.resize(height);
  for (int y = 0; y < height; ++y) rows[y] = data.data() + rowBytes * y;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  std::fclose(f);
  out.width = width;
  out.height = height;
  out.rgb.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = rows[y] + static_cast<size_t>(x) * channels;
      out.rgb[static_cast<size_t>(y) * width + x] = p[0] << 16 | p[1] << 8 | p[2];
    }
  }
  return true;
}

Pixels ImagePixels(const ImageBuffers& b) {
  Pixels p;
  p.width = b.imageWidth;
  p.height = b.imageHeight;
  for (int y = 0; y < b.imageHeight; ++y) {
    const uint32_t* row = b.image.Row(y);
    p.rgb.insert(p.rgb.end(), row, row + b.imageWidth);
  }
  return p;
}

// A successful decode.
const PngResult kLoaded{};

// A failure for `error` (with the inflate reason for PngError::kCompressedData).
PngResult Failed(PngError error, InflateError inflateError = InflateError::kNone) {
  return {error, inflateError, {}};
}

// Opens the file as the loader does and enters the decoder after the two signature bytes (the
// loader's signature test is not repeated here).
PngResult DecodeFile(const std::string& path, ImageBuffers& buffers, PngDecoderState& state,
                     PngDecoderKind kind = PngDecoderKind::kFast) {
  File file;
  EXPECT_TRUE(file.OpenReadOnly(path)) << path;
  file.ReadByte();
  file.ReadByte();
  return DecodePngImage(file, buffers, state, kind);
}

// A scratch file of this test process: ctest runs tests in parallel processes.
std::string TempPath(const std::string& name) {
  return testing::TempDir() + "kelvaro_png_" + std::to_string(::getpid()) + "_" + name;
}

void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

PngResult DecodeBytes(const Bytes& png, ImageBuffers& buffers, PngDecoderState& state,
                      PngDecoderKind kind = PngDecoderKind::kFast) {
  const std::string path = TempPath("case.png");
  WriteFile(path, png);
  return DecodeFile(path, buffers, state, kind);
}

// The PNG files of a folder: the valid ones (skipCorrupt) or only the corrupt x* ones.
std::vector<std::string> PngFiles(const std::string& folder, bool skipCorrupt) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (entry.path().extension() != ".png") continue;
    const bool corrupt = name[0] == 'x';
    if (skipCorrupt ? corrupt : !corrupt) continue;
    files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void ExpectLikeLibpng(const std::string& path) {
  SCOPED_TRACE(path);
  Pixels expected;
  ASSERT_TRUE(LibpngDecode(path, expected));
  ImageBuffers buffers;
  PngDecoderState state;
  ASSERT_EQ(DecodeFile(path, buffers, state), kLoaded);
  Pixels got = ImagePixels(buffers);
  ASSERT_EQ(got.width, expected.width);
  ASSERT_EQ(got.height, expected.height);
  size_t mismatches = 0;
  for (size_t i = 0; i < got.rgb.size(); ++i) mismatches += got.rgb[i] != expected.rgb[i];
  EXPECT_EQ(mismatches, 0u);
}

TEST(PngDecoderTest, PngSuiteMatchesLibpng) {
  KELVARO_REQUIRE_CORPUS();
  auto files = PngFiles(kCorpus + "/pngsuite", true);
  ASSERT_GE(files.size(), 150u);
  for (const auto& path : files) ExpectLikeLibpng(path);
}

TEST(PngDecoderTest, DerivedAndKodakFilesMatchLibpng) {
  KELVARO_REQUIRE_CORPUS();
  auto files = PngFiles(kCorpus + "/png-derived", true);
  auto kodak = PngFiles(kCorpus + "/kodak", true);
  files.insert(files.end(), kodak.begin(), kodak.end());
  ASSERT_GE(files.size(), 30u);
  for (const auto& path : files) ExpectLikeLibpng(path);
}

// The plain bit-serial inflate gives the same image and status, file by file.
TEST(PngDecoderTest, FastAndReferenceInflateAgreeOnRealFiles) {
  KELVARO_REQUIRE_CORPUS();
  auto files = PngFiles(kCorpus + "/pngsuite", true);
  auto corrupt = PngFiles(kCorpus + "/pngsuite", false);
  files.insert(files.end(), corrupt.begin(), corrupt.end());
  files.push_back(kCorpus + "/png-derived/kodim23_im_adam7.png");
  files.push_back(kCorpus + "/png-derived/kodim23_pil_level0.png");
  files.push_back(kCorpus + "/png-derived/kodim23_im_rgb16.png");
  for (const auto& path : files) {
    SCOPED_TRACE(path);
    ImageBuffers fast, reference;
    PngDecoderState fastState, referenceState;
    PngResult a = DecodeFile(path, fast, fastState, PngDecoderKind::kFast);
    PngResult b = DecodeFile(path, reference, referenceState, PngDecoderKind::kReference);
    EXPECT_EQ(a, b);
    EXPECT_TRUE(ImagePixels(fast) == ImagePixels(reference));
  }
}

// PngSuite's corrupt files, each with the decoder's outcome. The decoder checks neither CRCs nor
// the signature past its first two bytes (the loader refuses xs1n0g01 and xs2n0g01 on those),
// reads colour type / bit depth pairs PNG does not allow one byte per sample, and shows a file
// without IDAT as a black image, so most of them load.
TEST(PngDecoderTest, CorruptFilesEndWithTheirReason) {
  KELVARO_REQUIRE_CORPUS();
  struct Case {
    const char* file;
    PngResult result;
    const char* why;
  } cases[] = {
      {"xc1n0g08", kLoaded, "colour type 1, read as grey"},
      {"xc9n2c08", kLoaded, "colour type 9, read as grey"},
      {"xcrn0g04", kLoaded, "signature with CR LF damaged past byte 2"},
      {"xcsn0g01", kLoaded, "IDAT CRC not checked"},
      {"xd0n2c08", kLoaded, "bit depth 0, read one byte per sample"},
      {"xd3n2c08", kLoaded, "bit depth 3, read one byte per sample"},
      {"xd9n2c08", kLoaded, "bit depth 99, read one byte per sample"},
      {"xdtn0g01", kLoaded, "no IDAT: a black image"},
      {"xhdn0g08", kLoaded, "IHDR CRC not checked"},
      {"xlfn0g04", Failed(PngError::kChunkTooLong), "LF damage shifts the chunk lengths"},
      {"xs1n0g01", kLoaded, "first signature byte damaged (the loader refuses it)"},
      {"xs2n0g01", kLoaded, "second signature byte damaged (the loader refuses it)"},
      {"xs4n0g01", kLoaded, "signature damaged past byte 2"},
      {"xs7n0g01", kLoaded, "signature damaged past byte 2"},
  };
  ASSERT_EQ(PngFiles(kCorpus + "/pngsuite", false).size(), std::size(cases));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + ": " + c.why);
    for (PngDecoderKind kind : {PngDecoderKind::kFast, PngDecoderKind::kReference}) {
      ImageBuffers buffers;
      PngDecoderState state;
      const PngResult result =
          DecodeFile(kCorpus + "/pngsuite/" + c.file + ".png", buffers, state, kind);
      EXPECT_EQ(result, c.result) << PngResultText(result);
    }
  }
}

// ---- crafted files ----

void Put32(Bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(v >> shift));
}

void AddChunk(Bytes& png, const char* type, const Bytes& data, int64_t lengthField = -1) {
  Put32(png,
        lengthField >= 0 ? static_cast<uint32_t>(lengthField) : static_cast<uint32_t>(data.size()));
  Bytes typeAndData(type, type + 4);
  typeAndData.insert(typeAndData.end(), data.begin(), data.end());
  png.insert(png.end(), typeAndData.begin(), typeAndData.end());
  Put32(png,
        static_cast<uint32_t>(crc32(0, typeAndData.data(), static_cast<uInt>(typeAndData.size()))));
}

Bytes Signature() { return {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}; }

Bytes Ihdr(uint32_t width, uint32_t height, int bitDepth, int colorType, int interlace = 0) {
  Bytes d;
  Put32(d, width);
  Put32(d, height);
  d.insert(d.end(), {static_cast<uint8_t>(bitDepth), static_cast<uint8_t>(colorType), 0, 0,
                     static_cast<uint8_t>(interlace)});
  return d;
}

using test::ZlibCompress;

// A whole file: IHDR, optional PLTE, the stream cut into IDAT chunks at `splits`, IEND.
Bytes MakePng(const Bytes& ihdr, const Bytes& stream, std::vector<size_t> splits = {},
              const Bytes& plte = {}) {
  Bytes png = Signature();
  AddChunk(png, "IHDR", ihdr);
  if (!plte.empty()) AddChunk(png, "PLTE", plte);
  size_t start = 0;
  splits.push_back(stream.size());
  for (size_t end : splits) {
    AddChunk(png, "IDAT", Bytes(stream.begin() + start, stream.begin() + end));
    start = end;
  }
  AddChunk(png, "IEND", {});
  return png;
}

TEST(PngDecoderTest, IdatSplitWithOtherChunkBetweenDecodesCompletely) {
  // 8-bit RGB, 5 x 3, each row filter 0.
  Bytes raw;
  for (int y = 0; y < 3; ++y) {
    raw.push_back(0);
    for (int x = 0; x < 5; ++x)
      raw.insert(raw.end(), {uint8_t(10 * x), uint8_t(50 * y), uint8_t(x + y)});
  }
  Bytes stream = ZlibCompress(raw);
  Bytes png = Signature();
  AddChunk(png, "IHDR", Ihdr(5, 3, 8, 2));
  AddChunk(png, "IDAT", Bytes(stream.begin(), stream.begin() + 1));  // 1 byte: half the zlib header
  AddChunk(png, "IDAT", Bytes());
  AddChunk(png, "tEXt", {'a', 0, 'b'});
  AddChunk(png, "IDAT", Bytes(stream.begin() + 1, stream.begin() + 9));
  AddChunk(png, "IDAT", Bytes(stream.begin() + 9, stream.end()));
  AddChunk(png, "IEND", {});
  ImageBuffers buffers;
  PngDecoderState state;
  ASSERT_EQ(DecodeBytes(png, buffers, state), kLoaded);
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 5; ++x)
      EXPECT_EQ(buffers.image.Row(y)[x], uint32_t(10 * x << 16 | 50 * y << 8 | (x + y)));
  }
}

TEST(PngDecoderTest, FourBitPaletteNibbles) {
  // 3 x 1: bytes 0x12 0x3F give entries 1, 2, 3; the low nibble F of the last byte is padding.
  Bytes plte;
  for (int i = 0; i < 16; ++i)
    plte.insert(plte.end(), {uint8_t(i * 16), uint8_t(i), uint8_t(255 - i)});
  ImageBuffers buffers;
  PngDecoderState state;
  ASSERT_EQ(DecodeBytes(MakePng(Ihdr(3, 1, 4, 3), ZlibCompress({0, 0x12, 0x3F}), {}, plte), buffers,
                        state),
            kLoaded);
  for (int x = 0; x < 3; ++x) {
    const int i = x + 1;
    EXPECT_EQ(buffers.image.Row(0)[x], uint32_t(i * 16 << 16 | i << 8 | (255 - i)));
  }
  // The palette is kept as blue, green, red.
  EXPECT_EQ(state.palette[2][0], 253);
  EXPECT_EQ(state.palette[2][2], 32);
}

TEST(PngDecoderTest, SubFilterGreyRow) {
  ImageBuffers buffers;
  PngDecoderState state;
  ASSERT_EQ(DecodeBytes(MakePng(Ihdr(2, 1, 8, 0), ZlibCompress({1, 200, 156})), buffers, state),
            kLoaded);
  EXPECT_EQ(buffers.image.Row(0)[0], 0xC8C8C8u);
  EXPECT_EQ(buffers.image.Row(0)[1], 0x646464u);
}

TEST(PngDecoderTest, AlphaIsDropped) {
  ImageBuffers buffers;
  PngDecoderState state;
  // Grey 77 with alpha 255, then RGBA (10, 20, 30, 0).
  ASSERT_EQ(DecodeBytes(MakePng(Ihdr(1, 1, 8, 4), ZlibCompress({0, 77, 255})), buffers, state),
            kLoaded);
  EXPECT_EQ(buffers.image.Row(0)[0], 0x4D4D4Du);
  ASSERT_EQ(
      DecodeBytes(MakePng(Ihdr(1, 1, 8, 6), ZlibCompress({0, 10, 20, 30, 0})), buffers, state),
      kLoaded);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(buffers.image.Row(0));
  EXPECT_EQ(p[0], 30);
  EXPECT_EQ(p[1], 20);
  EXPECT_EQ(p[2], 10);
  EXPECT_EQ(p[3], 0);
}

TEST(PngDecoderTest, StoredBlockOfFiveBytes) {
  // 4 x 1 grey: filter byte + 4 samples in one stored block, LEN = 05 00.
  Bytes stream = {0x78, 0x01, 0x01, 0x05, 0x00, 0xFA, 0xFF, 0, 1, 2, 3, 4, 0, 0, 0, 0};
  ImageBuffers buffers;
  PngDecoderState state;
  // Stored data crossing from one IDAT chunk into the next.
  ASSERT_EQ(DecodeBytes(MakePng(Ihdr(4, 1, 8, 0), stream, {9}), buffers, state), kLoaded);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(buffers.image.Row(0)[x], uint32_t(x + 1) * 0x010101u);
}

TEST(PngDecoderTest, FixedHuffmanBlocksDecode) {
  Bytes raw = {0, 1, 2, 3, 0, 9, 9, 9};
  Bytes stream = ZlibCompress(raw, 9, Z_FIXED);
  ImageBuffers buffers;
  PngDecoderState state;
  ASSERT_EQ(DecodeBytes(MakePng(Ihdr(3, 2, 8, 0), stream), buffers, state), kLoaded);
  EXPECT_EQ(buffers.image.Row(1)[2], 0x090909u);
}

TEST(PngDecoderTest, NoIdatGivesBlackImageOfHeaderSize) {
  ImageBuffers buffers;
  ASSERT_TRUE(AllocateImage(buffers, 2, 2));
  buffers.image.Row(0)[0] = 0x123456;
  PngDecoderState state;
  Bytes png = Signature();
  AddChunk(png, "IHDR", Ihdr(7, 5, 8, 2));
  AddChunk(png, "IEND", {});
  ASSERT_EQ(DecodeBytes(png, buffers, state), kLoaded);
  EXPECT_EQ(buffers.imageWidth, 7);
  EXPECT_EQ(buffers.imageHeight, 5);
  Pixels p = ImagePixels(buffers);
  EXPECT_TRUE(std::all_of(p.rgb.begin(), p.rgb.end(), [](uint32_t v) { return v == 0; }));
}

// Header faults that fail before the old image is touched.
TEST(PngDecoderTest, RefusedHeadersKeepTheOldImage) {
  struct Case {
    const char* name;
    Bytes png;
    PngError reason;
  };
  std::vector<Case> cases;
  {
    Bytes png = Signature();
    AddChunk(png, "IHDR", Ihdr(0, 5, 8, 2));
    cases.push_back({"width 0", png, PngError::kBadImageSize});
  }
  {
    Bytes png = Signature();
    AddChunk(png, "IHDR", Ihdr(5, 0x80000000u, 8, 2));
    cases.push_back({"height 2^31", png, PngError::kBadImageSize});
  }
  {
    Bytes png = Signature();
    AddChunk(png, "IHDR", Ihdr(70000, 70000, 8, 2));
    cases.push_back({"more pixels than the bound", png, PngError::kSizeTooLarge});
  }
  {
    Bytes png = Signature();
    AddChunk(png, "IDAT", ZlibCompress({0, 1}));
    AddChunk(png, "IHDR", Ihdr(1, 1, 8, 0));
    AddChunk(png, "IEND", {});
    cases.push_back({"IDAT before IHDR", png, PngError::kDataBeforeHeader});
  }
  {
    Bytes png = Signature();
    AddChunk(png, "tEXt", {'a', 0}, 0x80000000u);
    cases.push_back({"chunk length 2^31", png, PngError::kChunkTooLong});
  }

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageBuffers buffers;
    ASSERT_TRUE(AllocateImage(buffers, 3, 2));
    buffers.image.Row(1)[2] = 0xABCDEF;
    const uint32_t* before = buffers.image.pixels.data();
    PngDecoderState state;
    const PngResult result = DecodeBytes(c.png, buffers, state);
    EXPECT_EQ(result.error, c.reason) << PngResultText(result);
    if (c.reason == PngError::kSizeTooLarge) {
      // The refused size comes back with the failure, against the buffers' own limit.
      EXPECT_EQ(result.refused, (SizeRefusal{70000, 70000, 4900000000, kMaxImagePixels}));
      EXPECT_EQ(PngResultText(result),
                "70000 x 70000 pixels (4900000000) exceeds the pixel limit of 268435456 "
                "(KELVARO_MAX_PIXELS)");
    } else {
      EXPECT_EQ(result, Failed(c.reason));
    }
    EXPECT_EQ(buffers.imageWidth, 3);
    EXPECT_EQ(buffers.imageHeight, 2);
    EXPECT_EQ(buffers.image.pixels.data(), before);
    EXPECT_EQ(buffers.image.Row(1)[2], 0xABCDEFu);
  }
}

// Failures after the header, each with its reason (a file cut inside IDAT: CutInsideIdat).
TEST(PngDecoderTest, DataFailuresGiveTheirReason) {
  const Bytes grey = {0, 10, 20, 30};  // one row of 3 grey pixels, filter 0
  struct Case {
    const char* name;
    Bytes png;
    PngResult result;
  };
  std::vector<Case> cases;
  {
    // Fixed-code block holding literal/length symbol 286 (code 11000110), then zeros.
    Bytes png = MakePng(Ihdr(3, 1, 8, 0), {0x78, 0x01, 0x1B, 0x03, 0, 0, 0, 0, 0, 0});
    cases.push_back({"literal/length symbol 286", png,
                     Failed(PngError::kCompressedData, InflateError::kInvalidLiteralLengthSymbol)});
  }
  {
    Bytes png = Signature();
    AddChunk(png, "IHDR", Ihdr(3, 1, 8, 0));
    cases.push_back({"no chunk after IHDR", png, Failed(PngError::kFileEnded)});
  }
  {
    Bytes stream = ZlibCompress(grey);
    Bytes png = MakePng(Ihdr(3, 1, 8, 0), stream, {2});
    // The second IDAT chunk's length field (after signature, IHDR and the first IDAT chunk).
    png[8 + 25 + 12 + 2] = 0x80;
    cases.push_back({"second IDAT chunk of length 2^31", png, Failed(PngError::kChunkTooLong)});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (PngDecoderKind kind : {PngDecoderKind::kFast, PngDecoderKind::kReference}) {
      ImageBuffers buffers;
      PngDecoderState state;
      const PngResult result = DecodeBytes(c.png, buffers, state, kind);
      EXPECT_EQ(result, c.result) << PngResultText(result);
    }
  }
  EXPECT_EQ(PngResultText(Failed(PngError::kCompressedData, InflateError::kDistanceTooFarBack)),
            "invalid IDAT data: distance too far back");
  EXPECT_EQ(PngResultText(Failed(PngError::kDataEnded)), "IDAT data ended early");
}

TEST(PngDecoderTest, SecondHeaderFails) {
  Bytes png = Signature();
  AddChunk(png, "IHDR", Ihdr(2, 2, 8, 0));
  AddChunk(png, "IHDR", Ihdr(4, 4, 8, 0));
  AddChunk(png, "IEND", {});
  ImageBuffers buffers;
  PngDecoderState state;
  EXPECT_EQ(DecodeBytes(png, buffers, state), Failed(PngError::kSecondHeader));
  EXPECT_EQ(buffers.imageWidth, 2);
}

// Indices beyond the PLTE entries show the palette as earlier files left it: no table is read
// outside its 256 entries.
TEST(PngDecoderTest, PaletteIndexBeyondPlteUsesTheKeptPalette) {
  PngDecoderState state;
  state.palette[200][0] = 1;  // blue, green, red as an earlier file left them
  state.palette[200][1] = 2;
  state.palette[200][2] = 3;
  ImageBuffers buffers;
  ASSERT_EQ(DecodeBytes(MakePng(Ihdr(2, 1, 8, 3), ZlibCompress({0, 0, 200}), {}, {9, 8, 7}),
                        buffers, state),
            kLoaded);
  EXPECT_EQ(buffers.image.Row(0)[0], 0x090807u);
  // The exchange of the first and third byte runs over all 256 entries.
  EXPECT_EQ(buffers.image.Row(0)[1], 0x010203u);
}

// A file cut inside its IDAT data: the zero bytes completing the last 4096-byte block are read
// as data; the load fails when the next block would be needed, unless they finish the image.
TEST(PngDecoderTest, CutInsideIdat) {
  // 100 x 100 grey, filter 0, stored blocks; the last 3 rows are zero.
  Bytes raw;
  for (int y = 0; y < 100; ++y) {
    raw.push_back(0);
    for (int x = 0; x < 100; ++x) raw.push_back(y < 97 ? uint8_t(x + y + 1) : 0);
  }
  Bytes png = MakePng(Ihdr(100, 100, 8, 0), ZlibCompress(raw, 0));
  const size_t dataStart =
      8 + 25 + 8 + 2 + 5;  // signature, IHDR, IDAT header, zlib header, block header
  {
    SCOPED_TRACE("cut in row 50, far from a block boundary");
    Bytes cut(png.begin(), png.begin() + dataStart + 50 * 101 + 40);
    ImageBuffers buffers;
    PngDecoderState state;
    EXPECT_EQ(DecodeBytes(cut, buffers, state), Failed(PngError::kDataEnded));
    // Rows before the cut are complete, the rest black (the padding decodes as zeros, the
    // load fails when the stream needs more than the padded block holds).
    EXPECT_EQ(buffers.image.Row(49)[99], uint32_t(99 + 49 + 1) * 0x010101u);
    EXPECT_EQ(buffers.image.Row(50)[38], uint32_t(38 + 50 + 1) * 0x010101u);
    EXPECT_EQ(buffers.image.Row(50)[39], 0u);
  }
  {
    SCOPED_TRACE("cut where only zero rows are missing");
    Bytes cut(png.begin(), png.begin() + dataStart + 97 * 101 + 1);
    ASSERT_LT((cut.size() - 8) % 4096 + 3 * 101, 4096u);  // the padding covers the missing rows
    ImageBuffers buffers;
    PngDecoderState state;
    EXPECT_EQ(DecodeBytes(cut, buffers, state), kLoaded);
    EXPECT_EQ(buffers.image.Row(96)[99], uint32_t(99 + 96 + 1) * 0x010101u);
  }
}

// What a file that loads although it ends early notes for the loader: the image data completed
// from the zero fill, or a missing IEND chunk; a whole file notes nothing.
TEST(PngDecoderTest, FilesThatEndEarlyButLoadSayWhatIsMissing) {
  Bytes raw;
  for (int y = 0; y < 100; ++y) {
    raw.push_back(0);
    for (int x = 0; x < 100; ++x) raw.push_back(y < 97 ? uint8_t(x + y + 1) : 0);
  }
  const Bytes png = MakePng(Ihdr(100, 100, 8, 0), ZlibCompress(raw, 0));
  const size_t dataStart = 8 + 25 + 8 + 2 + 5;
  const std::string kData = "the file ends inside the image data; the rows from there on are "
                            "decoded from zero bytes";
  const std::string kIend = "the file ends before its IEND chunk";
  struct Case {
    const char* name;
    size_t length;
    std::string damage;
  } cases[] = {
      {"whole file", png.size(), ""},
      {"IEND's CRC cut", png.size() - 2, ""},
      {"no IEND chunk", png.size() - 12, kIend},
      {"IDAT's CRC cut", png.size() - 14, kIend},
      {"the zero rows missing", dataStart + 97 * 101 + 1, kData},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (PngDecoderKind kind : {PngDecoderKind::kFast, PngDecoderKind::kReference}) {
      const std::string path = TempPath("ends.png");
      WriteFile(path, Bytes(png.begin(), png.begin() + static_cast<ptrdiff_t>(c.length)));
      File file;
      ASSERT_TRUE(file.OpenReadOnly(path));
      file.ReadU16LE();
      ImageBuffers buffers;
      PngDecoderState state;
      EXPECT_EQ(DecodePngImage(file, buffers, state, kind), kLoaded);
      EXPECT_EQ(file.Damage(), c.damage);
    }
  }
}

// Truncation at every byte and single-byte changes of one small file: always a status, and the
// fast path stops exactly where the plain one does (same status, same pixels).
TEST(PngDecoderTest, TruncatedAndMutatedFilesMatchTheReference) {
  KELVARO_REQUIRE_CORPUS();
  const Bytes original = test::ReadFileBytes(kCorpus + "/pngsuite/basn3p04.png");
  ASSERT_GT(original.size(), 100u);
  auto check = [](const Bytes& png) {
    ImageBuffers fast, reference;
    PngDecoderState fastState, referenceState;
    const std::string path = TempPath("damaged.png");
    WriteFile(path, png);
    PngResult a = DecodeFile(path, fast, fastState, PngDecoderKind::kFast);
    PngResult b = DecodeFile(path, reference, referenceState, PngDecoderKind::kReference);
    ASSERT_EQ(a, b) << PngResultText(a) << " / " << PngResultText(b);
    ASSERT_EQ(fast.imageWidth, reference.imageWidth);
    ASSERT_EQ(fast.imageHeight, reference.imageHeight);
    ASSERT_TRUE(ImagePixels(fast) == ImagePixels(reference));
    ASSERT_EQ(std::memcmp(fastState.palette, referenceState.palette, sizeof(fastState.palette)), 0);
  };
  for (size_t n = 2; n <= original.size(); ++n) {
    SCOPED_TRACE("cut at " + std::to_string(n));
    check(Bytes(original.begin(), original.begin() + n));
  }
  std::mt19937 rng(5);
  for (size_t i = 8; i < original.size(); ++i) {
    SCOPED_TRACE("byte " + std::to_string(i));
    Bytes damaged = original;
    damaged[i] ^= static_cast<uint8_t>(1 + rng() % 255);
    // A changed IHDR size that is allocated but huge only costs time here (and a lot of it
    // under AddressSanitizer); refused sizes stay in.
    const uint64_t w =
        uint64_t{damaged[16]} << 24 | damaged[17] << 16 | damaged[18] << 8 | damaged[19];
    const uint64_t h =
        uint64_t{damaged[20]} << 24 | damaged[21] << 16 | damaged[22] << 8 | damaged[23];
    if (w * h > (1u << 20) && w * h <= static_cast<uint64_t>(kMaxImagePixels)) continue;
    check(damaged);
  }
}

// A file of several 4096-byte blocks cut near every block boundary and elsewhere: the fast
// path succeeds or fails exactly where the plain one does. Its last rows are zero, so cuts in
// the last block can still succeed on the zero bytes that complete it.
TEST(PngDecoderTest, CutsAcrossBlockBoundariesMatchTheReference) {
  std::mt19937 rng(29);
  Bytes raw;
  for (int y = 0; y < 64; ++y) {
    raw.push_back(static_cast<uint8_t>(y % 5));
    for (int x = 0; x < 64 * 3; ++x)
      raw.push_back(y < 56 ? static_cast<uint8_t>(rng() % 40 + x) : 0);
  }
  Bytes stream = ZlibCompress(raw, 6);
  std::vector<size_t> splits;
  for (size_t at = 1000; at < stream.size(); at += 1000) splits.push_back(at);
  const Bytes png = MakePng(Ihdr(64, 64, 8, 2), stream, splits);
  ASSERT_GT(png.size(), 2 * 4096u);  // three blocks
  std::vector<size_t> cuts;
  for (size_t block = 8; block < png.size(); block += 4096) {
    for (size_t c = block > 12 ? block - 12 : 0; c < std::min(png.size(), block + 12); ++c)
      cuts.push_back(c);
  }
  for (size_t c = 8; c < png.size(); c += 61) cuts.push_back(c);
  for (size_t c = png.size() - 40; c < png.size(); ++c) cuts.push_back(c);
  int loaded = 0;
  for (size_t cut : cuts) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const Bytes part(png.begin(), png.begin() + cut);
    ImageBuffers fast, reference;
    PngDecoderState fastState, referenceState;
    const std::string path = TempPath("cut.png");
    WriteFile(path, part);
    PngResult a = DecodeFile(path, fast, fastState, PngDecoderKind::kFast);
    PngResult b = DecodeFile(path, reference, referenceState, PngDecoderKind::kReference);
    ASSERT_EQ(a, b);
    ASSERT_TRUE(ImagePixels(fast) == ImagePixels(reference));
    loaded += a.ok();
  }
  EXPECT_GT(loaded, 0);  // some cuts only lose zero rows
}

// A real file re-cut into IDAT chunks of random sizes (0 and 1 included) decodes the same.
TEST(PngDecoderTest, RandomIdatSplitsDecodeTheSame) {
  KELVARO_REQUIRE_CORPUS();
  const std::string path = kCorpus + "/png-derived/kodim23_pil_level6.png";
  Pixels expected;
  ASSERT_TRUE(LibpngDecode(path, expected));
  const Bytes original = test::ReadFileBytes(path);
  ASSERT_GT(original.size(), 29u);
  Bytes ihdr(original.begin() + 16, original.begin() + 29);
  Bytes stream;
  for (size_t p = 8; p + 8 <= original.size();) {
    uint32_t length =
        original[p] << 24 | original[p + 1] << 16 | original[p + 2] << 8 | original[p + 3];
    if (std::equal(original.begin() + p + 4, original.begin() + p + 8, "IDAT")) {
      stream.insert(stream.end(), original.begin() + p + 8, original.begin() + p + 8 + length);
    }
    p += 12 + length;
  }
  std::mt19937 rng(17);
  for (int trial = 0; trial < 3; ++trial) {
    std::vector<size_t> splits;
    for (size_t at = 0; at < stream.size();) {
      splits.push_back(at);
      at += trial == 0 ? rng() % 3 : rng() % 9000;
    }
    SCOPED_TRACE("trial " + std::to_string(trial));
    ImageBuffers buffers;
    PngDecoderState state;
    ASSERT_EQ(DecodeBytes(MakePng(ihdr, stream, splits), buffers, state), kLoaded);
    EXPECT_TRUE(ImagePixels(buffers) == expected);
  }
}

}  // namespace
}  // namespace kelvaro

namespace kelvaro {
namespace {

// The fast unfilter against the byte-by-byte one: every filter type (unknown ones too), every
// pixel size PNG has, rows reconstructed in pieces that start and end anywhere in a pixel.
TEST(PngUnfilterTest, FastMatchesPlainOnRandomRowsInRandomPieces) {
  std::mt19937 rng(23);
  for (int bpp : {1, 2, 3, 4, 6, 8}) {
    for (int filter = 0; filter <= 5; ++filter) {
      for (int trial = 0; trial < 20; ++trial) {
        const int rowBytes = 1 + static_cast<int>(rng() % 200);
        Bytes up(bpp + rowBytes + 8), row(bpp + rowBytes + 8);
        for (int i = bpp; i < bpp + rowBytes; ++i) {
          up[i] = static_cast<uint8_t>(rng());
          row[i] = static_cast<uint8_t>(rng());
        }
        Bytes plain = row, fast = row;
        UnfilterScanlinePlain(static_cast<uint8_t>(filter), bpp, plain.data() + bpp,
                              up.data() + bpp, 0, rowBytes);
        for (int from = 0; from < rowBytes;) {
          const int to =
              std::min(rowBytes, from + 1 + static_cast<int>(rng() % (trial % 2 ? 7 : 300)));
          UnfilterScanline(static_cast<uint8_t>(filter), bpp, fast.data() + bpp, up.data() + bpp,
                           from, to);
          from = to;
        }
        SCOPED_TRACE("bpp " + std::to_string(bpp) + " filter " + std::to_string(filter));
        ASSERT_TRUE(plain == fast);
      }
    }
  }
}

}  // namespace
}  // namespace kelvaro

// The Exif orientation parser, the application segments the decoder keeps, the segments a save
// writes back, and the 1..100 quality scale of the encoder.
#include "jpeg/jpeg_metadata.h"

#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <vector>

#include "jpeg/jpeg_decoder.h"
#include "jpeg/jpeg_encoder.h"
#include "jpeg/jpeg_encoder_internal.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace kelvaro {
namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, size_t at, uint32_t v, bool big) {
  b[at + (big ? 1 : 0)] = static_cast<uint8_t>(v);
  b[at + (big ? 0 : 1)] = static_cast<uint8_t>(v >> 8);
}
void Put32(Bytes& b, size_t at, uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) b[at + (big ? 3 - i : i)] = static_cast<uint8_t>(v >> (8 * i));
}

// A TIFF block with IFD0 at offset 8 holding two entries: an unrelated tag (0x010F, ASCII) and
// the orientation tag with `type`, `count` and `value`.
Bytes TiffBlock(bool big, uint32_t value, uint16_t type = 3, uint32_t count = 1) {
  Bytes b(8 + 2 + 2 * 12 + 4, 0);
  b[0] = b[1] = big ? 'M' : 'I';
  Put16(b, 2, 42, big);
  Put32(b, 4, 8, big);
  Put16(b, 8, 2, big);
  Put16(b, 10, 0x010F, big);
  Put16(b, 12, 2, big);
  Put32(b, 14, 4, big);
  Put16(b, 22, 0x0112, big);
  Put16(b, 24, type, big);
  Put32(b, 26, count, big);
  Put16(b, 30, value, big);
  return b;
}

TEST(ExifOrientation, BothByteOrdersEveryValue) {
  for (bool big : {false, true}) {
    for (uint32_t v = 1; v <= 8; ++v) {
      SCOPED_TRACE(std::string(big ? "MM " : "II ") + std::to_string(v));
      const Bytes block = TiffBlock(big, v);
      const ExifOrientationTag tag = ReadExifOrientation(block.data(), block.size());
      EXPECT_EQ(tag.value, v);
      EXPECT_EQ(tag.problem, "");
      EXPECT_EQ(tag.offset, 30u);
      EXPECT_EQ(tag.bigEndian, big);
    }
  }
}

TEST(ExifOrientation, DamagedBlocksAreProblemsNeverReadsOutside) {
  struct Case {
    const char* what;
    Bytes block;
  };
  std::vector<Case> cases;
  Bytes b = TiffBlock(true, 6);
  cases.push_back({"value 0", TiffBlock(true, 0)});
  cases.push_back({"value 9", TiffBlock(false, 9)});
  cases.push_back({"LONG type", TiffBlock(true, 6, 4)});
  cases.push_back({"two values", TiffBlock(false, 6, 3, 2)});
  b = TiffBlock(true, 6);
  b[0] = 'X';
  cases.push_back({"no byte order", b});
  b = TiffBlock(false, 6);
  Put16(b, 2, 43, false);
  cases.push_back({"not 42", b});
  b = TiffBlock(true, 6);
  Put32(b, 4, 0xFFFFFFF0u, true);
  cases.push_back({"IFD offset far outside", b});
  b = TiffBlock(true, 6);
  Put32(b, 4, static_cast<uint32_t>(b.size() - 1), true);
  cases.push_back({"IFD count outside", b});
  b = TiffBlock(false, 6);
  Put16(b, 8, 0xFFFF, false);
  cases.push_back({"entries past the end", b});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The block copied to an allocation of its exact size, so that ASan sees any read beyond.
    std::vector<uint8_t> exact(c.block);
    const ExifOrientationTag tag = ReadExifOrientation(exact.data(), exact.size());
    EXPECT_EQ(tag.value, kOrientationNone);
    EXPECT_NE(tag.problem, "");
  }
  // Every cut of a good block: either the tag or a problem, no read past the cut.
  const Bytes good = TiffBlock(false, 3);
  for (size_t n = 0; n < good.size(); ++n) {
    std::vector<uint8_t> cut(good.begin(), good.begin() + static_cast<ptrdiff_t>(n));
    const ExifOrientationTag tag = ReadExifOrientation(cut.data(), cut.size());
    EXPECT_TRUE(tag.value == 3 || !tag.problem.empty()) << n;
  }
  // A block without the tag has no orientation and no problem.
  Bytes plain = TiffBlock(false, 6);
  Put16(plain, 8, 1, false);
  const ExifOrientationTag none = ReadExifOrientation(plain.data(), plain.size());
  EXPECT_EQ(none.value, kOrientationNone);
  EXPECT_EQ(none.problem, "");
}

// Decodes `data` with fresh tables; the metadata the decoder kept.
JpegMetadata DecodeMetadata(const Bytes& data, ImageBuffers& buffers) {
  File file;
  EXPECT_TRUE(file.OpenMemory(data.data(), data.size()));
  uint8_t signature[2];
  file.Read(signature, 2);
  JpegDecoderState state;
  EXPECT_EQ(JpegErrorStatus(DecodeJpeg(file, buffers, state, test::DctBasis()).error), kStatusFileLoaded);
  return state.metadata;
}

TEST(JpegMetadata, CorpusOrientationFilesInBothByteOrders) {
  KELVARO_REQUIRE_CORPUS();
  int bigEndian = 0;
  for (const char* kind : {"landscape", "portrait"}) {
    for (int v = 1; v <= 8; ++v) {
      const std::string name =
          "jpeg/camera/orientation/" + std::string(kind) + "_" + std::to_string(v) + ".jpg";
      SCOPED_TRACE(name);
      ImageBuffers buffers;
      const JpegMetadata m = DecodeMetadata(test::ReadFileBytes(test::CorpusPath(name)), buffers);
      EXPECT_EQ(m.orientation.value, v);
      EXPECT_EQ(m.orientation.problem, "");
      bigEndian += m.orientation.bigEndian;
    }
  }
  // The set holds both byte orders.
  EXPECT_GT(bigEndian, 0);
  EXPECT_LT(bigEndian, 16);
}

// An ICC profile of `size` bytes whose data colour space is `space`.
Bytes Profile(size_t size, const char* space) {
  Bytes p(size);
  for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(i * 7 + i / 251);
  for (int i = 0; i < 4; ++i) p[16 + static_cast<size_t>(i)] = static_cast<uint8_t>(space[i]);
  return p;
}

TEST(JpegMetadata, SavedSegmentsReadBackWithOrientationSet) {
  ImageBuffer image;
  ASSERT_TRUE(image.Allocate(16, 16));
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint32_t>(i * 977);
  for (bool big : {false, true}) {
    // 150000 bytes: three APP2 chunks.
    for (size_t iccSize : {size_t{0}, size_t{600}, size_t{150000}}) {
      SCOPED_TRACE(std::to_string(big) + " " + std::to_string(iccSize));
      JpegMetadata m;
      m.exif = TiffBlock(big, 8);
      m.orientation = ReadExifOrientation(m.exif.data(), m.exif.size());
      m.icc = iccSize ? Profile(iccSize, "RGB ") : Bytes{};
      JpegEncodeExtras extras;
      extras.segments = MakeJpegMetadataSegments(m, true, true, kOrientationNormal);
      JpegEncoderState state;
      Bytes file;
      ASSERT_EQ(EncodeJpegToMemory(file, image, 16, 16, 4, state, test::DctBasis(), extras),
                JpegEncodeError::kNone);
      ImageBuffers buffers;
      const JpegMetadata back = DecodeMetadata(file, buffers);
      EXPECT_EQ(back.orientation.value, kOrientationNormal);
      Bytes expected = TiffBlock(big, 1);
      EXPECT_EQ(back.exif, expected);
      EXPECT_EQ(back.icc, m.icc);
      // The pixels are those of the file without the segments.
      Bytes plainFile;
      ASSERT_EQ(EncodeJpegToMemory(plainFile, image, 16, 16, 4, state, test::DctBasis()),
                JpegEncodeError::kNone);
      EXPECT_EQ(file.size(), plainFile.size() + extras.segments.size());
      EXPECT_TRUE(std::equal(plainFile.begin() + 20, plainFile.end(),
                             file.begin() + 20 + static_cast<ptrdiff_t>(extras.segments.size())));
    }
  }
  // Left out on request; a grey or CMYK profile and a damaged Exif block are never written.
  JpegMetadata m;
  m.exif = TiffBlock(false, 6);
  m.orientation = ReadExifOrientation(m.exif.data(), m.exif.size());
  m.icc = Profile(300, "RGB ");
  EXPECT_TRUE(MakeJpegMetadataSegments(m, false, false, 1).empty());
  m.icc = Profile(300, "CMYK");
  const Bytes exifOnly = MakeJpegMetadataSegments(m, true, true, 1);
  EXPECT_EQ(exifOnly.size(), 4 + 6 + m.exif.size());
  m.orientation.problem = "damaged";
  EXPECT_TRUE(MakeJpegMetadataSegments(m, true, true, 1).empty());
}

TEST(JpegMetadata, BrokenIccChunkSequencesAreDropped) {
  ImageBuffer image;
  ASSERT_TRUE(image.Allocate(8, 8));
  JpegMetadata m;
  m.icc = Profile(150000, "RGB ");
  const Bytes segments = MakeJpegMetadataSegments(m, true, true, 1);
  // The offsets of the three APP2 segments.
  std::vector<size_t> at;
  for (size_t i = 0; i < segments.size(); i += 2 + (segments[i + 2] << 8 | segments[i + 3]))
    at.push_back(i);
  ASSERT_EQ(at.size(), 3u);
  auto segment = [&](size_t k) {
    const size_t end = k + 1 < at.size() ? at[k + 1] : segments.size();
    return Bytes(segments.begin() + static_cast<ptrdiff_t>(at[k]),
                 segments.begin() + static_cast<ptrdiff_t>(end));
  };
  struct Case {
    const char* what;
    std::vector<size_t> order;
    bool whole;
  };
  for (const Case& c :
       {Case{"in order", {0, 1, 2}, true}, Case{"any order", {2, 0, 1}, true},
        Case{"one missing", {0, 2}, false}, Case{"one twice", {0, 1, 1, 2}, false}}) {
    SCOPED_TRACE(c.what);
    Bytes extra;
    for (size_t k : c.order) {
      const Bytes s = segment(k);
      extra.insert(extra.end(), s.begin(), s.end());
    }
    JpegEncodeExtras extras;
    extras.segments = extra;
    JpegEncoderState state;
    Bytes file;
    ASSERT_EQ(EncodeJpegToMemory(file, image, 8, 8, 4, state, test::DctBasis(), extras),
              JpegEncodeError::kNone);
    ImageBuffers buffers;
    EXPECT_EQ(DecodeMetadata(file, buffers).icc, c.whole ? m.icc : Bytes{});
  }
}

// libjpeg's luminance and chrominance steps for a quality, in zigzag order.
std::array<std::array<unsigned, 64>, 2> LibjpegSteps(int quality) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  c.in_color_space = JCS_RGB;
  c.input_components = 3;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  std::array<std::array<unsigned, 64>, 2> steps{};
  for (int t = 0; t < 2; ++t)
    for (int k = 0; k < 64; ++k) steps[t][k] = c.quant_tbl_ptrs[t]->quantval[kZigzagToNatural[k]];
  jpeg_destroy_compress(&c);
  return steps;
}

TEST(JpegQualityScale, MatchesTheOneToSixRuleAndLibjpeg) {
  for (int t = 0; t < 2; ++t) {
    // 80 and 60 are quality 2 and 1 exactly; 40 % is the base table itself.
    EXPECT_EQ(JpegScaledQuantTable(t, JpegQualityScaling(80)), JpegWorkingQuantTable(t, 2));
    EXPECT_EQ(JpegScaledQuantTable(t, JpegQualityScaling(60)), JpegWorkingQuantTable(t, 1));
    EXPECT_EQ(JpegScaledQuantTable(t, 40), t == 0 ? kJpegBaseLuminance : kJpegBaseChrominance);
  }
  EXPECT_EQ(JpegQualityScaling(0), JpegQualityScaling(1));
  EXPECT_EQ(JpegQualityScaling(101), JpegQualityScaling(100));
  // Against libjpeg at every number: the steps differ only by the rounding of the base tables
  // (each base step is 0.4 K rounded, so off by at most 0.5 / 0.4 of a K step, scaled).
  for (int q = 1; q <= 100; ++q) {
    const auto libjpeg = LibjpegSteps(q);
    const int scale = JpegQualityScaling(q);
    for (int t = 0; t < 2; ++t) {
      const std::array<uint8_t, 64> ours = JpegScaledQuantTable(t, scale);
      for (int k = 0; k < 64; ++k) {
        const double bound = 1.25 * scale / 100.0 + 1.0;
        EXPECT_LE(std::abs(static_cast<int>(ours[k]) - static_cast<int>(libjpeg[t][k])), bound)
            << "quality " << q << " table " << t << " position " << k;
      }
    }
  }
}

}  // namespace
}  // namespace kelvaro

// Four-component JPEGs (Adobe CMYK and YCCK) against libjpeg-turbo's JCS_CMYK output turned into
// RGB by R = C * K / 255 (Adobe's inverted CMYK: 255 = no ink).
#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <cmath>
#include <csetjmp>
#include <string>
#include <vector>

#include "jpeg/jpeg_decoder.h"
#include "platform/file.h"
#include "support/test_support.h"

namespace kelvaro {
namespace {

using Bytes = std::vector<uint8_t>;

struct ErrorExit {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
};

// libjpeg's CMYK samples (its own YCCK to CMYK for transform 2), accurate integer transform,
// replicated upsampling as our decoder does it; RGB by the usual product, rounded.
bool LibjpegCmykToRgb(const Bytes& data, int& width, int& height, Bytes& rgb) {
  jpeg_decompress_struct d{};
  ErrorExit error;
  d.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = [](j_common_ptr c) {
    std::longjmp(reinterpret_cast<ErrorExit*>(c->err)->jump, 1);
  };
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&d);
    return false;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, data.data(), data.size());
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_CMYK;
  d.dct_method = JDCT_ISLOW;
  d.do_fancy_upsampling = FALSE;
  jpeg_start_decompress(&d);
  width = static_cast<int>(d.output_width);
  height = static_cast<int>(d.output_height);
  Bytes row(static_cast<size_t>(width) * 4);
  rgb.clear();
  while (d.output_scanline < d.output_height) {
    JSAMPROW rows[1] = {row.data()};
    jpeg_read_scanlines(&d, rows, 1);
    for (int x = 0; x < width; ++x) {
      const int k = row[x * 4 + 3];
      for (int c = 0; c < 3; ++c)
        rgb.push_back(static_cast<uint8_t>((row[x * 4 + c] * k + 127) / 255));
    }
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

bool Decode(const Bytes& data, ImageBuffers& buffers, JpegDecodePath path) {
  File file;
  if (!file.OpenMemory(data.data(), data.size())) return false;
  uint8_t signature[2];
  file.Read(signature, 2);
  JpegDecoderState state;
  const JpegError e = DecodeJpeg(file, buffers, state, test::DctBasis(), path).error;
  EXPECT_EQ(e, JpegError::kNone) << JpegErrorText(e);
  return e == JpegError::kNone;
}

// The tolerance is the band the decoder holds for three-component files against libjpeg (44.5 dB
// at the lowest over the corpus): YCCK goes through the same fixed-point YCbCr conversion, whose
// rounding is that band's cause. Plain CMYK has no colour conversion but the product, and its
// samples are rounded as libjpeg rounds them, so it comes far closer (above 70 dB, printed).
constexpr double kCmykPsnrBand = 44.5;

TEST(JpegCmyk, CorpusFilesAgainstLibjpegCmyk) {
  KELVARO_REQUIRE_CORPUS();
  const char* files[] = {
      "jpeg/jpeg-decoder/ycck.jpg",
      "jpeg/jpeg-decoder/mozilla/jpg-cmyk-1.jpg",
      "jpeg/jpeg-decoder/mozilla/jpg-cmyk-2.jpg",
      "jpeg/jpegsuite/baseline/32x32x8_cmyk.jpg",
      "jpeg/jpegsuite/baseline/32x32x8_cmyk_interleaved.jpg",
      "jpeg/jpegsuite/progressive_huffman/32x32x8_cmyk.jpg",
      "jpeg/jpegsuite/progressive_huffman/32x32x8_cmyk_interleaved.jpg",
  };
  for (const char* name : files) {
    SCOPED_TRACE(name);
    const Bytes data = test::ReadFileBytes(test::CorpusPath(name));
    ASSERT_FALSE(data.empty());
    int width = 0, height = 0;
    Bytes expected;
    ASSERT_TRUE(LibjpegCmykToRgb(data, width, height, expected));
    ImageBuffers fast, reference;
    ASSERT_TRUE(Decode(data, fast, JpegDecodePath::kFast));
    ASSERT_TRUE(Decode(data, reference, JpegDecodePath::kReference));
    ASSERT_EQ(fast.imageWidth, width);
    ASSERT_EQ(fast.imageHeight, height);
    double squared = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const uint32_t p = fast.image.Row(y)[x];
        ASSERT_EQ(p, reference.image.Row(y)[x]);
        const uint8_t* e = &expected[(static_cast<size_t>(y) * width + x) * 3];
        const int d[3] = {static_cast<int>((p >> 16) & 0xFF) - e[0],
                          static_cast<int>((p >> 8) & 0xFF) - e[1],
                          static_cast<int>(p & 0xFF) - e[2]};
        for (int v : d) squared += v * v;
      }
    }
    const double mse = squared / (3.0 * width * height);
    const double psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
    std::printf("%s: %.2f dB\n", name, psnr);
    EXPECT_GT(psnr, kCmykPsnrBand);
  }
}

}  // namespace
}  // namespace kelvaro

// Baseline JPEG decoding of the 12 MP reference photo (4032 x 3024, 4:2:2, restart interval 4):
// our decoder against libjpeg-turbo's jpeg_read_scanlines with its integer IDCT, both reading
// the file through stdio and writing 32-bit pixels.
#include <benchmark/benchmark.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/image_buffers.h"
#include "jpeg/jpeg_decoder.h"
#include "platform/file.h"

namespace kelvaro {
namespace {

std::string PhotoPath() {
  const char* dir = std::getenv("KELVARO_CORPUS");
  return std::string(dir ? dir : KELVARO_CORPUS_DIR) + "/photos/42_IndexError.jpg";
}

int64_t FileSize(const std::string& path) {
  File f;
  return f.OpenReadOnly(path) ? f.Length() : 0;
}

void DecodeOurs(benchmark::State& st, JpegDecodePath path) {
  const std::string name = PhotoPath();
  DctBasisTable basis;
  BuildDctBasisTable(basis);
  JpegDecoderState state;
  ImageBuffers buffers;
  for (auto _ : st) {
    File file;
    if (!file.OpenReadOnly(name)) {
      st.SkipWithError("photo not found");
      return;
    }
    uint8_t signature[2];
    file.Read(signature, 2);
    if (DecodeJpegImage(file, buffers, state, basis, path) != kStatusFileLoaded) {
      st.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(buffers.image.pixels.data());
  }
  st.SetBytesProcessed(st.iterations() * FileSize(name));
  st.counters["megapixels"] = buffers.imageWidth * static_cast<double>(buffers.imageHeight) / 1e6;
}

void BM_JpegDecode(benchmark::State& st) { DecodeOurs(st, JpegDecodePath::kFast); }
BENCHMARK(BM_JpegDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_JpegDecodeReference(benchmark::State& st) { DecodeOurs(st, JpegDecodePath::kReference); }
BENCHMARK(BM_JpegDecodeReference)->Unit(benchmark::kMillisecond)->Iterations(1);

// fancy = true is what djpeg does by default; false replicates chroma like our decoder. Like
// ours, each decode writes into a freshly allocated, zero-filled image (its page faults are part
// of loading an image); freshBuffer = false reuses one buffer and measures the decoding alone.
void DecodeLibjpeg(benchmark::State& st, bool fancy, bool freshBuffer) {
  const std::string name = PhotoPath();
  ZeroBuffer<uint8_t> pixels;
  for (auto _ : st) {
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (!f) {
      st.SkipWithError("photo not found");
      return;
    }
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_stdio_src(&cinfo, f);
    jpeg_read_header(&cinfo, TRUE);
    cinfo.dct_method = JDCT_ISLOW;
    cinfo.do_fancy_upsampling = fancy ? TRUE : FALSE;
    cinfo.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&cinfo);
    const size_t stride = static_cast<size_t>(cinfo.output_width) * 4;
    if (freshBuffer || pixels.size() != stride * cinfo.output_height) {
      if (!pixels.Allocate(stride * cinfo.output_height)) {
        st.SkipWithError("out of memory");
        return;
      }
    }
    while (cinfo.output_scanline < cinfo.output_height) {
      JSAMPROW rows[4];
      for (int i = 0; i < 4; ++i) {
        const size_t r = std::min<size_t>(cinfo.output_scanline + i, cinfo.output_height - 1);
        rows[i] = pixels.data() + r * stride;
      }
      jpeg_read_scanlines(&cinfo, rows, 4);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    std::fclose(f);
    benchmark::DoNotOptimize(pixels.data());
  }
  st.SetBytesProcessed(st.iterations() * FileSize(name));
}

void BM_LibjpegTurboDecode(benchmark::State& st) { DecodeLibjpeg(st, true, true); }
BENCHMARK(BM_LibjpegTurboDecode)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LibjpegTurboDecodeNoFancy(benchmark::State& st) { DecodeLibjpeg(st, false, true); }
BENCHMARK(BM_LibjpegTurboDecodeNoFancy)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_LibjpegTurboDecodeReusedBuffer(benchmark::State& st) { DecodeLibjpeg(st, true, false); }
BENCHMARK(BM_LibjpegTurboDecodeReusedBuffer)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace kelvaro

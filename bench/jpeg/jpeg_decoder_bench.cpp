// JPEG decoding of the 12 MP reference photo (4032 x 3024, 4:2:2, restart interval 4): our
// decoder against libjpeg-turbo's jpeg_read_scanlines with its integer IDCT, both writing
// 32-bit pixels. Baseline: both read the file through stdio. Progressive: the photo made
// progressive in memory exactly as `jpegtran -progressive` does, both read from memory. Our
// decoder also on 2 threads (the argument), in wall time with the CPU time of the process: the
// photo splits at its restart markers, the copy without restart intervals takes the pipeline.
#include <benchmark/benchmark.h>
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "core/image_buffers.h"
#include "jpeg/jpeg_decoder.h"
#include "platform/file.h"

namespace kelvaro {
namespace {

std::string PhotoPath() { return bench::ReferencePhotoPath(); }

int64_t FileSize(const std::string& path) {
  File f;
  return f.OpenReadOnly(path) ? f.Length() : 0;
}

// Our decoder on 1 and 2 threads (the argument): wall time, with the CPU time of the process.
void OneAndTwoThreads(benchmark::internal::Benchmark* b) {
  b->ArgName("threads")
      ->Arg(1)
      ->Arg(2)
      ->UseRealTime()
      ->MeasureProcessCPUTime()
      ->Unit(benchmark::kMillisecond)
      ->MinTime(2.0);
}

void DecodeOurs(benchmark::State& st, JpegDecodePath path, int threads = 1) {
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
    if (DecodeJpeg(file, buffers, state, basis, path, threads).error != JpegError::kNone) {
      st.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(buffers.image.pixels.data());
  }
  st.SetBytesProcessed(st.iterations() * FileSize(name));
  st.counters["megapixels"] = buffers.imageWidth * static_cast<double>(buffers.imageHeight) / 1e6;
}

void BM_JpegDecode(benchmark::State& st) {
  DecodeOurs(st, JpegDecodePath::kFast, static_cast<int>(st.range(0)));
}
BENCHMARK(BM_JpegDecode)->Apply(OneAndTwoThreads);

void BM_JpegDecodeReference(benchmark::State& st) { DecodeOurs(st, JpegDecodePath::kReference); }
BENCHMARK(BM_JpegDecodeReference)->Unit(benchmark::kMillisecond)->Iterations(1);

// Decodes what the source of `cinfo` holds into BGRX rows of `pixels` with libjpeg-turbo's
// integer transform, allocating a fresh zero-filled buffer when asked (or when the size
// changes), and destroys the decompressor. False when the buffer cannot be had.
bool LibjpegDecodeInto(jpeg_decompress_struct& cinfo, bool fancy, bool freshBuffer,
                       ZeroBuffer<uint8_t>& pixels) {
  jpeg_read_header(&cinfo, TRUE);
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.do_fancy_upsampling = fancy ? TRUE : FALSE;
  cinfo.out_color_space = JCS_EXT_BGRX;
  jpeg_start_decompress(&cinfo);
  const size_t stride = static_cast<size_t>(cinfo.output_width) * 4;
  if ((freshBuffer || pixels.size() != stride * cinfo.output_height) &&
      !pixels.Allocate(stride * cinfo.output_height)) {
    jpeg_destroy_decompress(&cinfo);
    return false;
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
  return true;
}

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
    const bool decoded = LibjpegDecodeInto(cinfo, fancy, freshBuffer, pixels);
    std::fclose(f);
    if (!decoded) {
      st.SkipWithError("out of memory");
      return;
    }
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

// The photo's coefficients rewritten by libjpeg: with its standard progression (what jpegtran
// -progressive writes), or as one baseline scan without restart intervals.
std::vector<uint8_t> RewrittenPhoto(bool progressive) {
  {
    std::vector<uint8_t> data;
    if (!ReadWholeFile(PhotoPath(), data)) return std::vector<uint8_t>{};
    jpeg_decompress_struct in;
    jpeg_compress_struct out;
    jpeg_error_mgr err;
    in.err = out.err = jpeg_std_error(&err);
    jpeg_create_decompress(&in);
    jpeg_create_compress(&out);
    jpeg_mem_src(&in, data.data(), static_cast<unsigned long>(data.size()));
    jpeg_read_header(&in, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&in);
    jpeg_copy_critical_parameters(&in, &out);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&out, &buffer, &size);
    if (progressive) jpeg_simple_progression(&out);
    out.restart_interval = 0;
    jpeg_write_coefficients(&out, coefficients);
    jpeg_finish_compress(&out);
    jpeg_finish_decompress(&in);
    std::vector<uint8_t> result(buffer, buffer + size);
    jpeg_destroy_compress(&out);
    jpeg_destroy_decompress(&in);
    std::free(buffer);
    return result;
  }
}

const std::vector<uint8_t>& ProgressivePhoto() {
  static const std::vector<uint8_t> bytes = RewrittenPhoto(true);
  return bytes;
}

const std::vector<uint8_t>& PhotoWithoutRestarts() {
  static const std::vector<uint8_t> bytes = RewrittenPhoto(false);
  return bytes;
}

void DecodeFromMemory(benchmark::State& st, const std::vector<uint8_t>& data) {
  DctBasisTable basis;
  BuildDctBasisTable(basis);
  JpegDecoderState state;
  ImageBuffers buffers;
  for (auto _ : st) {
    File file;
    if (data.empty() || !file.OpenMemory(data.data(), data.size())) {
      st.SkipWithError("photo not found");
      return;
    }
    uint8_t signature[2];
    file.Read(signature, 2);
    if (DecodeJpeg(file, buffers, state, basis, JpegDecodePath::kFast,
                   static_cast<int>(st.range(0))) != JpegError::kNone) {
      st.SkipWithError("decode failed");
      return;
    }
    benchmark::DoNotOptimize(buffers.image.pixels.data());
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(data.size()));
}

void BM_JpegDecodeProgressive(benchmark::State& st) { DecodeFromMemory(st, ProgressivePhoto()); }
BENCHMARK(BM_JpegDecodeProgressive)->Apply(OneAndTwoThreads);

void BM_JpegDecodeNoRestarts(benchmark::State& st) { DecodeFromMemory(st, PhotoWithoutRestarts()); }
BENCHMARK(BM_JpegDecodeNoRestarts)->Apply(OneAndTwoThreads);

// libjpeg-turbo on the same bytes, into a fresh zero-filled buffer as ours.
void BM_LibjpegTurboDecodeProgressive(benchmark::State& st, bool fancy) {
  const std::vector<uint8_t>& data = ProgressivePhoto();
  ZeroBuffer<uint8_t> pixels;
  for (auto _ : st) {
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, data.data(), static_cast<unsigned long>(data.size()));
    if (!LibjpegDecodeInto(cinfo, fancy, true, pixels)) {
      st.SkipWithError("out of memory");
      return;
    }
    benchmark::DoNotOptimize(pixels.data());
  }
  st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(data.size()));
}
BENCHMARK_CAPTURE(BM_LibjpegTurboDecodeProgressive, fancy, true)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);
BENCHMARK_CAPTURE(BM_LibjpegTurboDecodeProgressive, noFancy, false)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
}  // namespace kelvaro

// EncodeJpeg on the 12 MP reference photo (one and two threads) beside libjpeg-turbo compressing
// the same pixels with optimised Huffman tables (what `cjpeg -optimize -quality 85` does), in the
// same binary.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// jpeglib.h needs size_t and FILE declared first.
#include <jpeglib.h>

#include "bench_corpus.h"
#include "jpeg/jpeg_encoder.h"
#include "platform/file.h"

namespace kelvaro {
namespace {

// The decoded reference photo, held in two layouts so each encoder reads the form it takes: packed
// words for EncodeJpegToMemory and interleaved bytes for libjpeg-turbo.
struct Photo {
  ImageBuffer image;  // words red << 16 | green << 8 | blue
  // Interleaved red, green, blue bytes, row after row, with a stride of width * 3.
  std::vector<uint8_t> rgb;
  int width = 0, height = 0;
  // Set only once decoding and Allocate have both succeeded; each benchmark skips itself while it
  // is false.
  bool ok = false;
};

const Photo& LoadPhoto() {
  // A function-local static, so the decode runs once and every benchmark shares the result.
  static const Photo photo = [] {
    Photo p;
    std::vector<uint8_t> file;
    if (!ReadWholeFile(bench::ReferencePhotoPath(), file)) return p;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    // JCS_RGB makes each output scanline three bytes per pixel, which matches the stride of rgb.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    p.width = static_cast<int>(cinfo.output_width);
    p.height = static_cast<int>(cinfo.output_height);
    p.rgb.resize(static_cast<size_t>(p.width) * p.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
      // The row address is taken before the read because jpeg_read_scanlines advances
      // output_scanline.
      JSAMPROW row = p.rgb.data() + static_cast<size_t>(cinfo.output_scanline) * p.width * 3;
      jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    if (!p.image.Allocate(p.width, p.height)) return p;
    for (size_t i = 0; i < static_cast<size_t>(p.width) * p.height; ++i) {
      const uint8_t* s = p.rgb.data() + i * 3;
      // Packs the bytes into one word, so (0x12, 0x34, 0x56) becomes 0x00123456.
      p.image.pixels[i] = static_cast<uint32_t>(s[0]) << 16 | s[1] << 8 | s[2];
    }
    p.ok = true;
    return p;
  }();
  return photo;
}

void BM_EncodeJpeg(benchmark::State& state) {
  const Photo& photo = LoadPhoto();
  if (!photo.ok) {
    state.SkipWithError("photo not found");
    return;
  }
  DctBasisTable basis;
  BuildDctBasisTable(basis);
  JpegEncoderState encoder;
  // A nonzero range(1) selects usePlainTransform, the "plain" argument name.
  encoder.usePlainTransform = state.range(1) != 0;
  std::vector<uint8_t> out;
  for (auto _ : state) {
    // clear keeps the vector's capacity, so out holds one encode's output and later iterations
    // need not grow it again.
    out.clear();
    EncodeJpegToMemory(out, photo.image, photo.width, photo.height,
                       static_cast<int>(state.range(0)), encoder, basis, {},
                       static_cast<int>(state.range(2)));
    benchmark::DoNotOptimize(out.data());
  }
  // After the loop, out holds only the last iteration's output.
  state.counters["bytes_out"] = static_cast<double>(out.size());
  // Counts input RGB bytes, three per pixel; a 4000 x 3000 image counts 36,000,000 bytes per
  // iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * photo.width * photo.height *
                          3);
}
// range(2): threads of the first pass. With 2, CPU time counts the calling thread only: read the
// real time.
BENCHMARK(BM_EncodeJpeg)
    ->Args({4, 0, 1})
    ->Args({4, 0, 2})
    ->ArgNames({"quality", "plain", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
// The plain-transform case gets one single fixed iteration.
BENCHMARK(BM_EncodeJpeg)
    ->Args({4, 1, 1})
    ->ArgNames({"quality", "plain", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// libjpeg-turbo, quality 85, optimize_coding; range(0) = 1 for 4:4:4 sampling like ours, 0 for
// its default 4:2:0 (cjpeg's).
void BM_LibjpegTurboEncode(benchmark::State& state) {
  const Photo& photo = LoadPhoto();
  if (!photo.ok) {
    state.SkipWithError("photo not found");
    return;
  }
  // buffer and size persist across iterations, because jpeg_mem_dest receives their addresses;
  // buffer is released once with std::free after the loop.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  for (auto _ : state) {
    // The compressor is created and destroyed inside the loop, so its setup is part of the timed
    // cost.
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = static_cast<JDIMENSION>(photo.width);
    cinfo.image_height = static_cast<JDIMENSION>(photo.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // jpeg_set_defaults bases its choices on in_color_space, so that field must be set before this
    // call.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    // Builds Huffman tables from the image's own statistics, which costs an extra pass over the
    // coefficients.
    cinfo.optimize_coding = TRUE;
    // Setting every component to 1 x 1 gives 4:4:4; the defaults keep 4:2:0.
    if (state.range(0)) {
      for (int c = 0; c < 3; ++c)
        cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      // JSAMPROW is not const, and libjpeg only reads the rows it is given.
      JSAMPROW row = const_cast<uint8_t*>(photo.rgb.data()) +
                     static_cast<size_t>(cinfo.next_scanline) * photo.width * 3;
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    benchmark::DoNotOptimize(buffer);
  }
  // size holds the length that the last iteration wrote.
  state.counters["bytes_out"] = static_cast<double>(size);
  std::free(buffer);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * photo.width * photo.height *
                          3);
}
BENCHMARK(BM_LibjpegTurboEncode)->Arg(0)->ArgName("444")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegTurboEncode)->Arg(1)->ArgName("444")->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvaro

// PNG writing: our encoder (own filters and deflate) beside libpng at zlib level 6 with the
// default strategy and the same filter heuristic (all five filters, minimum sum of absolute
// differences), on the 12 MP reference photo and on the Kodak set. The counters give the file
// sizes; bench/compare.sh prints the size and time ratios.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "formats/png_decoder.h"
#include "formats/png_encoder.h"
#include "jpeg/dct_basis.h"
#include "jpeg/jpeg_decoder.h"
#include "platform/file.h"

namespace kelvaro {
namespace {

struct Image {
  std::string name;
  ImageBuffers buffers;
  std::vector<uint8_t> rgb;  // the same pixels as RGB rows, for libpng
};

bool LoadPng(const std::string& path, ImageBuffers& b) {
  File f;
  if (!f.OpenReadOnly(path)) return false;
  f.ReadU16LE();
  PngDecoderState state;
  return DecodePngImage(f, b, state).ok();
}

bool LoadJpeg(const std::string& path, ImageBuffers& b) {
  File f;
  if (!f.OpenReadOnly(path)) return false;
  f.ReadU16LE();
  static DctBasisTable basis = [] {
    DctBasisTable t;
    BuildDctBasisTable(t);
    return t;
  }();
  JpegDecoderState state;
  return JpegErrorStatus(DecodeJpeg(f, b, state, basis).error) == kStatusFileLoaded;
}

void FillRgb(Image& image) {
  const ImageBuffers& b = image.buffers;
  image.rgb.resize(size_t{3} * static_cast<size_t>(b.imageWidth) *
                   static_cast<size_t>(b.imageHeight));
  uint8_t* p = image.rgb.data();
  for (int r = 0; r < b.imageHeight; ++r) {
    for (int c = 0; c < b.imageWidth; ++c) {
      const uint32_t v = b.image.Row(r)[c];
      *p++ = static_cast<uint8_t>(v >> 16);
      *p++ = static_cast<uint8_t>(v >> 8);
      *p++ = static_cast<uint8_t>(v);
    }
  }
}

// The reference photo (decoded from its JPEG) and the 24 Kodak images.
const std::vector<Image>& Images(bool kodak) {
  static std::vector<Image> photo, set;
  std::vector<Image>& images = kodak ? set : photo;
  if (!images.empty()) return images;
  if (kodak) {
    for (int i = 1; i <= 24; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "kodak/kodim%02d.png", i);
      Image image{name, {}, {}};
      if (LoadPng(bench::CorpusPath(name), image.buffers)) images.push_back(std::move(image));
    }
  } else {
    Image image{"photo", {}, {}};
    if (LoadJpeg(bench::ReferencePhotoPath(), image.buffers)) images.push_back(std::move(image));
  }
  for (Image& image : images) FillRgb(image);
  return images;
}

size_t EncodeWithLibpng(const Image& image, int strategy, std::vector<uint8_t>& out) {
  out.clear();
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return 0;
  }
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, size_t n) {
        auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(p));
        v->insert(v->end(), data, data + n);
      },
      nullptr);
  const int w = image.buffers.imageWidth, h = image.buffers.imageHeight;
  png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_set_compression_strategy(png, strategy);
  png_set_filter(png, 0, PNG_ALL_FILTERS);
  png_write_info(png, info);
  for (int r = 0; r < h; ++r)
    png_write_row(png, image.rgb.data() + static_cast<size_t>(r) * static_cast<size_t>(w) * 3);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out.size();
}

// kOurs, or libpng with zlib's default strategy (the comparison the targets name) or with
// libpng's own default for filtered rows, Z_FILTERED.
enum Encoder { kOurs, kLibpngDefaultStrategy, kLibpngFiltered };

template <Encoder kEncoder>
void BM_EncodePng(benchmark::State& state) {
  const std::vector<Image>& images = Images(state.range(0) != 0);
  if (images.empty()) {
    state.SkipWithError("corpus images missing");
    return;
  }
  std::vector<uint8_t> out;
  size_t bytes = 0, pixels = 0;
  for (auto _ : state) {
    bytes = pixels = 0;
    for (const Image& image : images) {
      const ImageBuffers& b = image.buffers;
      if constexpr (kEncoder == kOurs) {
        out.clear();
        EncodePng(b.image, b.imageWidth, b.imageHeight, {}, out);
        bytes += out.size();
      } else {
        bytes += EncodeWithLibpng(
            image, kEncoder == kLibpngFiltered ? Z_FILTERED : Z_DEFAULT_STRATEGY, out);
      }
      pixels += static_cast<size_t>(b.imageWidth) * static_cast<size_t>(b.imageHeight);
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(pixels) * 3);
}
// Argument 0: the 12 MP photo; 1: the 24 Kodak images.
BENCHMARK(BM_EncodePng<kOurs>)
    ->Name("BM_EncodePng_Ours")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePng<kLibpngDefaultStrategy>)
    ->Name("BM_EncodePng_Libpng6")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodePng<kLibpngFiltered>)
    ->Name("BM_EncodePng_Libpng6Filtered")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvaro

// Inflate against zlib on the IDAT stream of the 12 MP benchmark PNG, and the whole PNG decode
// against libpng. Bytes processed = decompressed bytes, so the throughputs compare directly.
#include <benchmark/benchmark.h>
#include <png.h>
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench_corpus.h"
#include "formats/inflate.h"
#include "formats/png_decoder.h"

namespace kelvaro {
namespace {

using Bytes = std::vector<uint8_t>;

std::string PngPath() { return bench::CorpusPath("png-derived/E-P3_12MP_pil_default.png"); }

// Reads the whole PNG once and walks its chunks after the 8-byte signature, joining the data of
// every IDAT chunk into one zlib stream; a missing file yields an empty stream.
const Bytes& IdatStream() {
  static const Bytes stream = [] {
    std::ifstream f(PngPath(), std::ios::binary);
    Bytes png((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    Bytes out;
    for (size_t p = 8; p + 8 <= png.size();) {
      // A big-endian length, so the bytes 00 00 20 00 give 8192.
      uint32_t length = png[p] << 24 | png[p + 1] << 16 | png[p + 2] << 8 | png[p + 3];
      // A chunk is its length, a 4-byte type, the data and a 4-byte CRC; the walk ends if they
      // would run past the end of the file.
      if (p + 12 + length > png.size()) break;
      if (std::equal(png.begin() + p + 4, png.begin() + p + 8, "IDAT")) {
        out.insert(out.end(), png.begin() + p + 8, png.begin() + p + 8 + length);
      }
      // Steps over length, type, data and CRC, which is 12 + length bytes.
      p += 12 + length;
    }
    return out;
  }();
  return stream;
}

// zlib inflates the stream once to count the output bytes; this total is the reference for the
// checks and for every benchmark's bytes processed.
size_t DecompressedSize() {
  static const size_t size = [] {
    const Bytes& s = IdatStream();
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<uint8_t*>(s.data());
    z.avail_in = static_cast<uInt>(s.size());
    // The 1 048 576-byte buffer is overwritten on each round, because only total_out matters.
    std::vector<uint8_t> chunk(1 << 20);
    int r;
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      r = inflate(&z, Z_NO_FLUSH);
    } while (r == Z_OK);
    size_t total = z.total_out;
    inflateEnd(&z);
    return total;
  }();
  return size;
}

// Exposes the whole stream as one next..end window; Refill returns false because no input lies
// beyond it.
class MemorySource final : public InflateSource {
 public:
  explicit MemorySource(const Bytes& b) {
    next = b.data();
    end = b.data() + b.size();
  }
  bool Refill() override { return false; }
};

// Only adds up the sizes it is given; DoNotOptimize keeps the data pointer in use.
class CountingSink final : public InflateSink {
 public:
  void Write(const uint8_t* data, size_t size) override {
    total += size;
    benchmark::DoNotOptimize(data);
  }
  size_t total = 0;
};

void BM_InflateKelvaro(benchmark::State& state) {
  const Bytes& stream = IdatStream();
  // The Inflater is reused across iterations, while the source and sink are fresh for each one.
  Inflater inflater;
  for (auto _ : state) {
    MemorySource source(stream);
    CountingSink sink;
    InflateResult r = inflater.InflateStream(source, sink, INT64_MAX);
    // A run counts only if it reaches the stream end and produces exactly as many bytes as zlib
    // did.
    if (r != InflateResult::kStreamEnd || sink.total != DecompressedSize())
      state.SkipWithError("decode failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DecompressedSize()));
}
BENCHMARK(BM_InflateKelvaro)->Unit(benchmark::kMillisecond);

// zlib at its best: the whole output in one buffer, one call.
void BM_InflateZlib(benchmark::State& state) {
  const Bytes& stream = IdatStream();
  // The output is sized exactly, so a single Z_FINISH call can reach Z_STREAM_END; a smaller
  // buffer would stop it short of the end.
  std::vector<uint8_t> out(DecompressedSize());
  for (auto _ : state) {
    // A fresh z_stream each iteration puts inflateInit and inflateEnd inside the measured time.
    z_stream z{};
    inflateInit(&z);
    z.next_in = const_cast<uint8_t*>(stream.data());
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    if (inflate(&z, Z_FINISH) != Z_STREAM_END) state.SkipWithError("zlib failed");
    inflateEnd(&z);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DecompressedSize()));
}
BENCHMARK(BM_InflateZlib)->Unit(benchmark::kMillisecond);

// Argument: the threads the decoder may use (1, or 2: inflate and unfilter side by side).
void BM_DecodePngKelvaro(benchmark::State& state) {
  const std::string path = PngPath();
  const int threads = static_cast<int>(state.range(0));
  ImageBuffers buffers;
  PngDecoderState png;
  for (auto _ : state) {
    File file;
    file.OpenReadOnly(path);
    // These consume the two signature bytes before DecodePngImage runs.
    file.ReadByte();
    file.ReadByte();
    if (!DecodePngImage(file, buffers, png, PngDecoderKind::kFast, threads).ok())
      state.SkipWithError("decode failed");
  }
  // Reports decompressed bytes, not the 32-bit output, so the figure lines up with the inflate
  // benchmarks.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DecompressedSize()));
}
BENCHMARK(BM_DecodePngKelvaro)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// libpng to 8-bit RGB rows, the same work as ours minus the 32-bit pixel packing.
void BM_DecodePngLibpng(benchmark::State& state) {
  const std::string path = PngPath();
  std::vector<uint8_t> image;
  for (auto _ : state) {
    FILE* f = std::fopen(path.c_str(), "rb");
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng long-jumps back here on an error; the structs and the file are then released and the
    // loop ends.
    if (setjmp(png_jmpbuf(png))) {
      state.SkipWithError("libpng failed");
      png_destroy_read_struct(&png, &info, nullptr);
      std::fclose(f);
      break;
    }
    png_init_io(png, f);
    png_read_info(png, info);
    png_set_strip_16(png);
    png_set_strip_alpha(png);
    // Applies the transforms, so the row size reflects them; a 4000-pixel RGB row then takes 12
    // 000 bytes.
    png_read_update_info(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const uint32_t height = png_get_image_height(png, info);
    // After the first iteration the size is unchanged, so the buffer is not allocated again.
    image.resize(rowBytes * height);
    std::vector<png_bytep> rows(height);
    // Row pointers into one contiguous buffer let png_read_image fill the whole image in a single
    // call.
    for (uint32_t y = 0; y < height; ++y) rows[y] = image.data() + rowBytes * y;
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(f);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * DecompressedSize()));
}
BENCHMARK(BM_DecodePngLibpng)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvaro

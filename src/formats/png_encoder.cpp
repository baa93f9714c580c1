#include "formats/png_encoder.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/color_key.h"
#include "formats/deflate_encoder.h"
#include "platform/atomic_file_writer.h"

namespace kelvaro {

namespace {

// Slicing by 8 (Intel's "slicing-by-8" CRC): table k gives the CRC of a byte followed by k zero
// bytes, so eight bytes are folded in per step with eight independent lookups.
struct CrcTables {
  uint32_t t[8][256];
  constexpr CrcTables() : t() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n) {
      for (int k = 1; k < 8; ++k) t[k][n] = (t[k - 1][n] >> 8) ^ t[0][t[k - 1][n] & 0xFF];
    }
  }
};
constexpr CrcTables kCrc;

void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

// Appends one chunk: length, type, data, CRC of type and data.
void PutChunk(std::vector<uint8_t>& out, const char* type, const uint8_t* data, size_t size) {
  const size_t at = out.size();
  out.resize(at + 12 + size);
  uint8_t* p = out.data() + at;
  PutBe32(p, static_cast<uint32_t>(size));
  std::memcpy(p + 4, type, 4);
  if (size) std::memcpy(p + 8, data, size);
  PutBe32(p + 8 + size, Crc32(p + 4, 4 + size));
}

// IDAT chunks hold at most this much of the zlib stream. libpng writes 8 KiB chunks; bigger ones
// save 12 bytes per chunk and cost nothing to readers that stream.
constexpr size_t kIdatChunkBytes = size_t{1} << 20;

// The matcher's effort on filtered rows. Filtered photo data holds few long repeats; matches of
// 3 to 5 bytes there cost about as many bits as the literals they replace and make the literal
// statistics worse (zlib's Z_FILTERED drops them for the same reason). Measured against zlib
// level 6 (default strategy) on the same filtered rows, deflate alone, loaded 2-core machine:
//   chain 24, min 3: 12 MP photo 1.024x the size, 1.9x the speed; kodim23 1.021x, 1.9x
//   chain  8, min 6: photo 0.989x, 3.5x; kodim23 0.979x, 3.1x
//   chain  4, min 6: photo 0.991x, 4.5x; kodim23 0.983x, 4.0x
//   chain  2, min 6: photo 0.991x, 5.7x; kodim23 0.987x, 5.0x   <- chosen
//   chain  4, min 4: photo 1.019x, 5.8x; kodim23 1.010x, 5.2x
constexpr DeflateEffort kFilteredRowsEffort{2, 32, 16, 8, 6};

// Index of the first palette entry whose 8-bit colour is each colorKey's, or kNoIndex.
constexpr uint16_t kNoIndex = 0xFFFF;
std::vector<uint16_t> FirstIndexTable(const PngPalette& palette) {
  std::vector<uint16_t> first(kColorKeyCount, kNoIndex);
  for (int i = palette.entries - 1; i >= 0; --i) {
    const uint32_t key = palette.colorKeys[i];
    if (key < static_cast<uint32_t>(kColorKeyCount)) first[key] = static_cast<uint16_t>(i);
  }
  return first;
}

bool HasPalette(const PngPalette& palette) {
  return palette.colorKeys != nullptr && palette.entries >= 1 && palette.entries <= 256;
}

// The pixel's colour has no bits below the 6 a colorKey holds... and those 2 low bits are zero.
inline bool IsExpandedKey(uint32_t pixel) { return (pixel & 0x030303u) == 0; }

int IndexedBitDepth(int entries) {
  return entries <= 2 ? 1 : entries <= 4 ? 2 : entries <= 16 ? 4 : 8;
}

// PNG standard 9.4: the Paeth predictor, without branches: the distances are those of
// p = a + b - c to a, b and c (|b - c|, |a - c|, |a + b - 2c|), ties going to a, then b.
inline int Paeth(int a, int b, int c) {
  const int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
  const int bc = pb <= pc ? b : c;
  return (pa <= pb && pa <= pc) ? a : bc;
}

// A filtered byte's weight in the heuristic: its distance from 0 as a signed byte.
inline uint32_t Weight(uint8_t v) {
  return static_cast<uint32_t>(std::abs(static_cast<int8_t>(v)));
}

// Filters `raw` (n bytes, `bpp` bytes per pixel, `up` the previous raw row or zeros) with each of
// the five filters (PNG standard 9.2) and writes the one with the smallest weight, filter byte
// first, to `dst`. Ties go to the lower filter type, as in libpng. `scratch` holds 4 rows of n
// bytes. One pass computes all four filtered rows and their weights.
template <int bpp>
void FilterRow(const uint8_t* raw, const uint8_t* up, size_t n, uint8_t* dst, uint8_t* scratch) {
  constexpr size_t b = bpp;
  uint8_t* sub = scratch;
  uint8_t* upf = scratch + n;
  uint8_t* avg = scratch + 2 * n;
  uint8_t* paeth = scratch + 3 * n;
  uint32_t none = 0, s1 = 0, s2 = 0, s3 = 0, s4 = 0;
  for (size_t i = 0; i < b && i < n; ++i) {
    sub[i] = raw[i];
    upf[i] = static_cast<uint8_t>(raw[i] - up[i]);
    avg[i] = static_cast<uint8_t>(raw[i] - (up[i] >> 1));
    paeth[i] = static_cast<uint8_t>(raw[i] - up[i]);
    none += Weight(raw[i]);
    s1 += Weight(sub[i]);
    s2 += Weight(upf[i]);
    s3 += Weight(avg[i]);
    s4 += Weight(paeth[i]);
  }
  for (size_t i = b; i < n; ++i) {
    const int x = raw[i], a = raw[i - b], u = up[i], c = up[i - b];
    const uint8_t fs = static_cast<uint8_t>(x - a);
    const uint8_t fu = static_cast<uint8_t>(x - u);
    const uint8_t fa = static_cast<uint8_t>(x - ((a + u) >> 1));
    const uint8_t fp = static_cast<uint8_t>(x - Paeth(a, u, c));
    sub[i] = fs;
    upf[i] = fu;
    avg[i] = fa;
    paeth[i] = fp;
    none += Weight(static_cast<uint8_t>(x));
    s1 += Weight(fs);
    s2 += Weight(fu);
    s3 += Weight(fa);
    s4 += Weight(fp);
  }
  const uint32_t sums[5] = {none, s1, s2, s3, s4};
  int best = 0;
  for (int f = 1; f < 5; ++f)
    if (sums[f] < sums[best]) best = f;
  dst[0] = static_cast<uint8_t>(best);
  const uint8_t* chosen = best == 0 ? raw : scratch + static_cast<size_t>(best - 1) * n;
  std::memcpy(dst + 1, chosen, n);
}

PngWriteError Encode(const ImageBuffer& source, int width, int height, const PngPalette& palette,
                     std::vector<uint8_t>& out, PngForm* formUsed) {
  if (width < 1 || height < 1) return PngWriteError::kBadSize;
  const PngForm form = ChoosePngForm(source, width, height, palette);
  if (formUsed) *formUsed = form;
  const size_t w = static_cast<size_t>(width);
  const int channels = form.colorForm == PngColorForm::kTruecolor ? 3 : 1;
  const size_t rowBytes = (w * static_cast<size_t>(channels * form.bitDepth) + 7) / 8;

  std::vector<uint16_t> firstIndex;
  if (form.colorForm == PngColorForm::kIndexed) firstIndex = FirstIndexTable(palette);

  // The filtered image data: a filter byte and rowBytes per row.
  std::vector<uint8_t> filtered((rowBytes + 1) * static_cast<size_t>(height));
  std::vector<uint8_t> rows(2 * rowBytes, 0);  // the current and the previous raw row
  std::vector<uint8_t> scratch(4 * rowBytes);
  uint8_t* raw = rows.data();
  uint8_t* prior = rows.data() + rowBytes;
  for (int r = 0; r < height; ++r) {
    const uint32_t* src = source.Row(r);
    uint8_t* dst = filtered.data() + static_cast<size_t>(r) * (rowBytes + 1);
    switch (form.colorForm) {
      case PngColorForm::kTruecolor:
        for (size_t c = 0; c < w; ++c) {
          const uint32_t v = src[c];
          raw[3 * c] = static_cast<uint8_t>(v >> 16);
          raw[3 * c + 1] = static_cast<uint8_t>(v >> 8);
          raw[3 * c + 2] = static_cast<uint8_t>(v);
        }
        FilterRow<3>(raw, prior, rowBytes, dst, scratch.data());
        std::swap(raw, prior);
        break;
      case PngColorForm::kGrey:
        for (size_t c = 0; c < w; ++c) raw[c] = static_cast<uint8_t>(src[c]);
        FilterRow<1>(raw, prior, rowBytes, dst, scratch.data());
        std::swap(raw, prior);
        break;
      case PngColorForm::kIndexed: {
        // PNG standard 7.2: pixels packed from the most significant bits of each byte.
        dst[0] = 0;
        uint8_t* p = dst + 1;
        std::memset(p, 0, rowBytes);
        const int depth = form.bitDepth;
        for (size_t c = 0; c < w; ++c) {
          const uint32_t index = firstIndex[ColorKeyOf(src[c])];
          const size_t bit = c * static_cast<size_t>(depth);
          p[bit >> 3] |= static_cast<uint8_t>(index << (8 - depth - static_cast<int>(bit & 7)));
        }
        break;
      }
    }
  }
  std::vector<uint8_t>().swap(rows);
  std::vector<uint8_t>().swap(scratch);

  std::vector<uint8_t> zlib;
  // Indexed rows are not filtered and hold the long runs of drawn images: every match counts.
  DeflateZlib(filtered.data(), filtered.size(), zlib,
              form.colorForm == PngColorForm::kIndexed ? DeflateEffort{} : kFilteredRowsEffort);
  std::vector<uint8_t>().swap(filtered);

  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  out.reserve(out.size() + zlib.size() + zlib.size() / kIdatChunkBytes * 12 + 8 + 25 + 12 + 780 +
              24);
  out.insert(out.end(), kSignature, kSignature + 8);
  // PNG standard 11.2.2: IHDR.
  uint8_t ihdr[13];
  PutBe32(ihdr, static_cast<uint32_t>(width));
  PutBe32(ihdr + 4, static_cast<uint32_t>(height));
  ihdr[8] = static_cast<uint8_t>(form.bitDepth);
  ihdr[9] = form.colorForm == PngColorForm::kTruecolor ? 2
            : form.colorForm == PngColorForm::kGrey    ? 0
                                                       : 3;
  ihdr[10] = ihdr[11] = ihdr[12] = 0;  // deflate, adaptive filtering, no interlace
  PutChunk(out, "IHDR", ihdr, sizeof ihdr);
  if (form.colorForm == PngColorForm::kIndexed) {
    uint8_t plte[256 * 3];
    for (int i = 0; i < palette.entries; ++i) {
      const uint32_t rgb = ExpandColorKey(palette.colorKeys[i]);
      plte[3 * i] = static_cast<uint8_t>(rgb >> 16);
      plte[3 * i + 1] = static_cast<uint8_t>(rgb >> 8);
      plte[3 * i + 2] = static_cast<uint8_t>(rgb);
    }
    PutChunk(out, "PLTE", plte, static_cast<size_t>(palette.entries) * 3);
  }
  for (size_t at = 0; at < zlib.size(); at += kIdatChunkBytes)
    PutChunk(out, "IDAT", zlib.data() + at, std::min(kIdatChunkBytes, zlib.size() - at));
  PutChunk(out, "IEND", nullptr, 0);
  return PngWriteError::kNone;
}

}  // namespace

const char* PngWriteErrorText(PngWriteError error) {
  switch (error) {
    case PngWriteError::kNone:
      return "no error";
    case PngWriteError::kBadSize:
      return "the image has a side of 0";
    case PngWriteError::kOutOfMemory:
      return "not enough memory to compress the image";
    case PngWriteError::kWriteFailed:
      return "the file could not be written";
  }
  return "unknown error";
}

uint32_t Crc32(const uint8_t* data, size_t size, uint32_t crc) {
  uint32_t c = ~crc;
  while (size >= 8) {
    uint32_t lo;
    uint32_t hi;
    std::memcpy(&lo, data, 4);
    std::memcpy(&hi, data + 4, 4);
    lo ^= c;
    c = kCrc.t[7][lo & 0xFF] ^ kCrc.t[6][(lo >> 8) & 0xFF] ^ kCrc.t[5][(lo >> 16) & 0xFF] ^
        kCrc.t[4][lo >> 24] ^ kCrc.t[3][hi & 0xFF] ^ kCrc.t[2][(hi >> 8) & 0xFF] ^
        kCrc.t[1][(hi >> 16) & 0xFF] ^ kCrc.t[0][hi >> 24];
    data += 8;
    size -= 8;
  }
  while (size-- > 0) c = kCrc.t[0][(c ^ *data++) & 0xFF] ^ (c >> 8);
  return ~c;
}

PngForm ChoosePngForm(const ImageBuffer& source, int width, int height, const PngPalette& palette) {
  const size_t w = static_cast<size_t>(std::max(width, 0));
  if (HasPalette(palette)) {
    const std::vector<uint16_t> first = FirstIndexTable(palette);
    bool indexed = true;
    for (int r = 0; r < height && indexed; ++r) {
      const uint32_t* row = source.Row(r);
      for (size_t c = 0; c < w; ++c) {
        const uint32_t v = row[c] & 0xFFFFFFu;
        if (!IsExpandedKey(v) || first[ColorKeyOf(v)] == kNoIndex) {
          indexed = false;
          break;
        }
      }
    }
    if (indexed) return {PngColorForm::kIndexed, IndexedBitDepth(palette.entries)};
  }
  for (int r = 0; r < height; ++r) {
    const uint32_t* row = source.Row(r);
    for (size_t c = 0; c < w; ++c) {
      const uint32_t v = row[c];
      if (((v >> 16) & 0xFF) != (v & 0xFF) || ((v >> 8) & 0xFF) != (v & 0xFF))
        return {PngColorForm::kTruecolor, 8};
    }
  }
  return {PngColorForm::kGrey, 8};
}

PngWriteError EncodePng(const ImageBuffer& source, int width, int height, const PngPalette& palette,
                        std::vector<uint8_t>& out, PngForm* formUsed) {
  try {
    return Encode(source, width, height, palette, out, formUsed);
  } catch (const std::bad_alloc&) {
    return PngWriteError::kOutOfMemory;
  } catch (const std::length_error&) {
    return PngWriteError::kOutOfMemory;
  }
}

PngWriteError WritePngImage(AtomicFileWriter& out, const ImageBuffer& source, int width, int height,
                            const PngPalette& palette) {
  std::vector<uint8_t> bytes;
  const PngWriteError error = EncodePng(source, width, height, palette, bytes);
  if (error != PngWriteError::kNone) return error;
  return out.Write(bytes.data(), bytes.size()) ? PngWriteError::kNone : PngWriteError::kWriteFailed;
}

}  // namespace kelvaro

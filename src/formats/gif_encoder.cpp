#include "formats/gif_encoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

#include "core/color_key.h"
#include "platform/atomic_file_writer.h"

namespace kelvaro {

namespace {

constexpr int kMaxCodes = 4096;
// The string table as a hash of (prefix code, next index) -> code, open addressing with linear
// probing. 8192 slots keep the table at most half full.
constexpr uint32_t kHashSlots = 8192;

class CodeWriter {
 public:
  explicit CodeWriter(std::vector<uint8_t>& out) : out_(out) {}
  void Put(uint32_t code, int size) {
    bits_ |= uint64_t{code} << count_;
    count_ += size;
    while (count_ >= 8) {
      out_.push_back(static_cast<uint8_t>(bits_));
      bits_ >>= 8;
      count_ -= 8;
    }
  }
  void Finish() {
    if (count_ > 0) out_.push_back(static_cast<uint8_t>(bits_));
    bits_ = 0;
    count_ = 0;
  }

 private:
  std::vector<uint8_t>& out_;
  uint64_t bits_ = 0;
  int count_ = 0;
};

void PutLe16(std::vector<uint8_t>& out, int v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace

const char* GifWriteErrorText(GifWriteError error) {
  switch (error) {
    case GifWriteError::kNone:
      return "no error";
    case GifWriteError::kBadSize:
      return "a GIF side must be 1 to 65535 pixels";
    case GifWriteError::kBadPalette:
      return "a GIF needs a palette of 1 to 256 colours";
    case GifWriteError::kOutOfMemory:
      return "not enough memory to compress the image";
    case GifWriteError::kWriteFailed:
      return "the file could not be written";
  }
  return "unknown error";
}

std::vector<uint8_t> EncodeLzw(const uint8_t* indices, size_t count, int minCodeSize,
                               LzwFullTable full) {
  std::vector<uint8_t> out;
  out.reserve(count / 2 + 16);
  CodeWriter w(out);
  const int clear = 1 << minCodeSize;
  const int end = clear + 1;
  std::vector<uint32_t> keys(kHashSlots);  // (prefix << 8 | index) + 1, 0 for an empty slot
  std::vector<uint16_t> codes(kHashSlots);
  int codeSize = minCodeSize + 1;
  int next = clear + 2;
  auto reset = [&] {
    std::fill(keys.begin(), keys.end(), 0u);
    codeSize = minCodeSize + 1;
    next = clear + 2;
  };
  reset();
  w.Put(static_cast<uint32_t>(clear), codeSize);
  if (count == 0) {
    w.Put(static_cast<uint32_t>(end), codeSize);
    w.Finish();
    return out;
  }
  // The decoder adds a table entry one code later than the encoder, so the code size grows
  // when the encoder's next free code passes 2^size, not when it reaches it.
  auto added = [&] {
    if (next < kMaxCodes) {
      ++next;
      if (next > (1 << codeSize) && codeSize < 12) ++codeSize;
    }
  };
  uint32_t prefix = indices[0];
  for (size_t i = 1; i < count; ++i) {
    const uint32_t k = indices[i];
    const uint32_t key = (prefix << 8 | k) + 1;
    uint32_t slot = (key * 2654435761u) >> 19;  // 13 bits
    while (keys[slot] != 0 && keys[slot] != key) slot = (slot + 1) & (kHashSlots - 1);
    if (keys[slot] == key) {
      prefix = codes[slot];
      continue;
    }
    w.Put(prefix, codeSize);
    if (next < kMaxCodes) {
      keys[slot] = key;
      codes[slot] = static_cast<uint16_t>(next);
      added();
    } else if (full == LzwFullTable::kClear) {
      w.Put(static_cast<uint32_t>(clear), codeSize);
      reset();
    }
    prefix = k;
  }
  w.Put(prefix, codeSize);
  added();
  w.Put(static_cast<uint32_t>(end), codeSize);
  w.Finish();
  return out;
}

GifWriteError EncodeGif(const ImageBuffer& source, int width, int height, const uint32_t* palette,
                        int entries, std::vector<uint8_t>& out) {
  if (width < 1 || height < 1 || width > 65535 || height > 65535) return GifWriteError::kBadSize;
  if (palette == nullptr || entries < 1 || entries > 256) return GifWriteError::kBadPalette;
  try {
    // Index of the first palette entry holding each colorKey; colours not in the palette get the
    // entry count (mod 256), as the 8-bit BMP writer gives them.
    std::vector<uint8_t> firstIndex(kColorKeyCount, static_cast<uint8_t>(entries));
    for (int i = entries - 1; i >= 0; --i)
      if (palette[i] < static_cast<uint32_t>(kColorKeyCount))
        firstIndex[palette[i]] = static_cast<uint8_t>(i);
    const size_t w = static_cast<size_t>(width);
    std::vector<uint8_t> indices(w * static_cast<size_t>(height));
    int largest = entries - 1;
    for (int r = 0; r < height; ++r) {
      const uint32_t* src = source.Row(r);
      uint8_t* dst = indices.data() + static_cast<size_t>(r) * w;
      uint8_t rowLargest = 0;
      for (size_t c = 0; c < w; ++c) {
        dst[c] = firstIndex[ColorKeyOf(src[c])];
        rowLargest = std::max(rowLargest, dst[c]);
      }
      largest = std::max<int>(largest, rowLargest);
    }
    // The table holds every index used: 2^bits entries, the fewest that reach the largest.
    int bits = 1;
    while ((1 << bits) <= largest) ++bits;
    const int tableSize = 1 << bits;
    const int minCodeSize = std::max(2, bits);
    const std::vector<uint8_t> lzw = EncodeLzw(indices.data(), indices.size(), minCodeSize);
    std::vector<uint8_t>().swap(indices);

    out.reserve(out.size() + 13 + 3 * static_cast<size_t>(tableSize) + 11 + lzw.size() +
                lzw.size() / 255 + 3);
    static constexpr char kSignature[] = "GIF87a";
    out.insert(out.end(), kSignature, kSignature + 6);
    // Logical screen descriptor: the image's size, a global colour table of 2^bits entries,
    // 8 bits of colour resolution, background index 0, no aspect ratio.
    PutLe16(out, width);
    PutLe16(out, height);
    out.push_back(static_cast<uint8_t>(0x80 | 7 << 4 | (bits - 1)));
    out.push_back(0);
    out.push_back(0);
    for (int i = 0; i < tableSize; ++i) {
      const uint32_t rgb = ExpandColorKey(palette[i]);
      out.push_back(static_cast<uint8_t>(rgb >> 16));
      out.push_back(static_cast<uint8_t>(rgb >> 8));
      out.push_back(static_cast<uint8_t>(rgb));
    }
    // Image descriptor: the whole screen, no local table, not interlaced.
    out.push_back(0x2C);
    PutLe16(out, 0);
    PutLe16(out, 0);
    PutLe16(out, width);
    PutLe16(out, height);
    out.push_back(0);
    out.push_back(static_cast<uint8_t>(minCodeSize));
    for (size_t at = 0; at < lzw.size(); at += 255) {
      const size_t n = std::min<size_t>(255, lzw.size() - at);
      out.push_back(static_cast<uint8_t>(n));
      out.insert(out.end(), lzw.begin() + static_cast<std::ptrdiff_t>(at),
                 lzw.begin() + static_cast<std::ptrdiff_t>(at + n));
    }
    out.push_back(0);
    out.push_back(0x3B);
  } catch (const std::bad_alloc&) {
    return GifWriteError::kOutOfMemory;
  } catch (const std::length_error&) {
    return GifWriteError::kOutOfMemory;
  }
  return GifWriteError::kNone;
}

GifWriteError WriteGifImage(AtomicFileWriter& out, const ImageBuffer& source, int width, int height,
                            const uint32_t* palette, int entries) {
  std::vector<uint8_t> bytes;
  const GifWriteError error = EncodeGif(source, width, height, palette, entries, bytes);
  if (error != GifWriteError::kNone) return error;
  return out.Write(bytes.data(), bytes.size()) ? GifWriteError::kNone : GifWriteError::kWriteFailed;
}

}  // namespace kelvaro

#include "formats/gif_decoder.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/image_buffers.h"

namespace kelvaro {

namespace {

// Format notes (GIF89a specification). After the 6-byte signature comes the logical screen
// descriptor (section 18: width, height, a packed byte with the global colour table flag and
// size, the background colour index, the aspect ratio), then the global colour table of
// 2^(size + 1) RGB triples. Then blocks, each starting with one byte: 0x21 an extension (a label
// byte and data sub-blocks), 0x2C an image (section 20: left, top, width, height, a packed byte
// with the local colour table flag, the interlace flag and the table size; the local table; the
// LZW minimum code size; the data sub-blocks), 0x3B the trailer. Data sub-blocks are a length
// byte and that many bytes, ended by a length of 0.
constexpr uint8_t kExtension = 0x21;
constexpr uint8_t kImage = 0x2C;
constexpr uint8_t kTrailer = 0x3B;
constexpr uint8_t kGraphicControl = 0xF9;
constexpr int kMaxCodes = 4096;  // codes are at most 12 bits (section 22, appendix F)

inline int Le16(const uint8_t* p) { return p[0] | p[1] << 8; }

void ReadColorTable(const uint8_t* p, int entries, uint32_t* colors) {
  for (int i = 0; i < entries; ++i)
    colors[i] = uint32_t{p[3 * i]} << 16 | uint32_t{p[3 * i + 1]} << 8 | p[3 * i + 2];
}

// Appendix E: the rows of an interlaced image come in four passes.
void InterlacedRows(int h, std::vector<int>& rows) {
  rows.clear();
  static constexpr int kStart[4] = {0, 4, 2, 1};
  static constexpr int kStep[4] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass)
    for (int r = kStart[pass]; r < h; r += kStep[pass]) rows.push_back(r);
}

}  // namespace

const char* GifErrorText(GifError error) {
  switch (error) {
    case GifError::kNone:
      return "no error";
    case GifError::kBadSignature:
      return "not a GIF87a or GIF89a file";
    case GifError::kFileEnded:
      return "the file ends inside a header or colour table";
    case GifError::kNoImage:
      return "the file holds no image";
    case GifError::kBadBlock:
      return "a byte that starts no GIF block";
    case GifError::kBadImageSize:
      return "an image side of 0";
    case GifError::kSizeTooLarge:
      return "the image is larger than the pixel limit";
    case GifError::kOutOfMemory:
      return "not enough memory for the image";
    case GifError::kBadCodeSize:
      return "LZW minimum code size outside 2..11 (codes above 12 bits)";
    case GifError::kBadCode:
      return "LZW code not in the table";
  }
  return "unknown error";
}

GifError GifDecoder::Open(const uint8_t* data, size_t size, int64_t pixelLimit) {
  data_ = data;
  size_ = size;
  pos_ = 0;
  if (!Need(6)) return GifError::kBadSignature;
  if (std::memcmp(data, "GIF87a", 6) != 0 && std::memcmp(data, "GIF89a", 6) != 0)
    return GifError::kBadSignature;
  pos_ = 6;
  if (!Need(7)) return GifError::kFileEnded;
  const uint8_t* screen = data_ + pos_;
  int screenWidth = Le16(screen), screenHeight = Le16(screen + 2);
  const uint8_t packed = screen[4];
  const int backgroundIndex = screen[5];
  pos_ += 7;
  globalColors_.fill(0);
  if (packed & 0x80) {
    const int entries = 2 << (packed & 7);
    if (!Need(static_cast<size_t>(entries) * 3)) return GifError::kFileEnded;
    ReadColorTable(data_ + pos_, entries, globalColors_.data());
    pos_ += static_cast<size_t>(entries) * 3;
    background_ = globalColors_[static_cast<size_t>(backgroundIndex)];
  } else {
    background_ = 0;
  }
  firstBlock_ = pos_;

  // Find the first image descriptor to size the canvas.
  size_t p = pos_;
  for (;;) {
    if (p >= size_) return GifError::kNoImage;
    const uint8_t introducer = data_[p];
    if (introducer == kTrailer) return GifError::kNoImage;
    if (introducer == kImage) break;
    if (introducer != kExtension) return GifError::kBadBlock;
    p += 2;
    while (p < size_ && data_[p] != 0) p += size_t{data_[p]} + 1;
    ++p;
  }
  if (size_ - p < 10) return GifError::kFileEnded;
  const int left = Le16(data_ + p + 1), top = Le16(data_ + p + 3);
  const int w = Le16(data_ + p + 5), h = Le16(data_ + p + 7);
  // A first frame reaching past the logical screen grows the canvas: nothing of it is lost.
  screenWidth = std::max(screenWidth, left + w);
  screenHeight = std::max(screenHeight, top + h);
  if (screenWidth < 1 || screenHeight < 1) return GifError::kBadImageSize;
  if (!ImageSizeAllowed(screenWidth, screenHeight, pixelLimit)) return GifError::kSizeTooLarge;
  width_ = screenWidth;
  height_ = screenHeight;
  try {
    canvas_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_), background_);
  } catch (const std::bad_alloc&) {
    return GifError::kOutOfMemory;
  }
  Rewind();
  return GifError::kNone;
}

void GifDecoder::Rewind() {
  pos_ = firstBlock_;
  std::fill(canvas_.begin(), canvas_.end(), background_);
  disposal_ = disposeWidth_ = disposeHeight_ = 0;
  delay_ = frames_ = 0;
  damage_.clear();
}

GifError GifDecoder::SkipSubBlocks() {
  for (;;) {
    if (!Need(1)) return GifError::kFileEnded;
    const size_t n = data_[pos_++];
    if (n == 0) return GifError::kNone;
    if (!Need(n)) return GifError::kFileEnded;
    pos_ += n;
  }
}

bool GifDecoder::HasAnotherFrame() const {
  size_t p = pos_;
  while (p < size_) {
    const uint8_t introducer = data_[p];
    if (introducer == kImage) return size_ - p >= 10;
    if (introducer != kExtension) return false;
    p += 2;
    while (p < size_ && data_[p] != 0) p += size_t{data_[p]} + 1;
    ++p;
  }
  return false;
}

GifError GifDecoder::NextFrame(bool& ended) {
  ended = false;
  damage_.clear();
  // The previous frame's disposal (section 23): 2 restores the background, 3 the canvas as it
  // was before that frame.
  if (disposal_ == 2 || disposal_ == 3) {
    for (int r = disposeTop_; r < disposeTop_ + disposeHeight_; ++r) {
      uint32_t* row = canvas_.data() + static_cast<size_t>(r) * static_cast<size_t>(width_);
      for (int c = disposeLeft_; c < disposeLeft_ + disposeWidth_; ++c) {
        const size_t i =
            static_cast<size_t>(r) * static_cast<size_t>(width_) + static_cast<size_t>(c);
        row[c] = disposal_ == 2 ? background_ : saved_[i];
      }
    }
  }
  disposal_ = disposeWidth_ = disposeHeight_ = 0;
  return ReadFrame(ended);
}

GifError GifDecoder::ReadFrame(bool& ended) {
  int transparent = -1, disposal = 0, delay = 0;
  for (;;) {
    if (!Need(1)) {
      ended = true;
      return GifError::kNone;
    }
    const uint8_t introducer = data_[pos_++];
    if (introducer == kTrailer) {
      --pos_;  // stay at the trailer: later calls end too
      ended = true;
      return GifError::kNone;
    }
    if (introducer == kExtension) {
      if (!Need(1)) return GifError::kFileEnded;
      const uint8_t label = data_[pos_++];
      // Section 23: block size 4, packed (disposal in bits 2-4, transparency flag in bit 0),
      // delay, transparent colour index.
      if (label == kGraphicControl && Need(6) && data_[pos_] >= 4) {
        const uint8_t* g = data_ + pos_ + 1;
        disposal = (g[0] >> 2) & 7;
        delay = Le16(g + 1);
        transparent = (g[0] & 1) ? g[3] : -1;
      }
      const GifError e = SkipSubBlocks();
      if (e != GifError::kNone) return e;
      continue;
    }
    if (introducer != kImage) return GifError::kBadBlock;
    break;
  }
  if (!Need(9)) return GifError::kFileEnded;
  const uint8_t* d = data_ + pos_;
  const int left = Le16(d), top = Le16(d + 2), w = Le16(d + 4), h = Le16(d + 6);
  const uint8_t packed = d[8];
  pos_ += 9;
  std::array<uint32_t, 2048> local;
  const uint32_t* colors = globalColors_.data();
  if (packed & 0x80) {
    const int entries = 2 << (packed & 7);
    if (!Need(static_cast<size_t>(entries) * 3)) return GifError::kFileEnded;
    local.fill(0);
    ReadColorTable(data_ + pos_, entries, local.data());
    pos_ += static_cast<size_t>(entries) * 3;
    colors = local.data();
  }
  if (disposal == 3) saved_ = canvas_;
  const GifError e = DecodeImageData(left, top, w, h, (packed & 0x40) != 0, colors, transparent);
  if (e != GifError::kNone) return e;
  // The part of the frame on the canvas is what its disposal restores before the next frame.
  disposal_ = disposal;
  disposeLeft_ = std::min(left, width_);
  disposeTop_ = std::min(top, height_);
  disposeWidth_ = std::min(left + w, width_) - disposeLeft_;
  disposeHeight_ = std::min(top + h, height_) - disposeTop_;
  delay_ = delay;
  ++frames_;
  return GifError::kNone;
}

GifError GifDecoder::DecodeImageData(int left, int top, int w, int h, bool interlaced,
                                     const uint32_t* colors, int transparent) {
  if (!Need(1)) return GifError::kFileEnded;
  const int minCodeSize = data_[pos_++];
  // Section 22 asks for at least 2 (also for two-colour images); above 11 the first codes would
  // already take more than 12 bits.
  if (minCodeSize < 2 || minCodeSize > 11) return GifError::kBadCodeSize;
  // The data sub-blocks, joined; a file that ends inside them gives what it holds.
  codeData_.clear();
  bool cut = false;
  for (;;) {
    if (!Need(1)) {
      cut = true;
      break;
    }
    const size_t n = data_[pos_++];
    if (n == 0) break;
    const size_t take = std::min(n, size_ - pos_);
    codeData_.insert(codeData_.end(), data_ + pos_, data_ + pos_ + take);
    pos_ += take;
    if (take < n) {
      cut = true;
      break;
    }
  }

  // Where the pixels go: row by row, or in the four passes of an interlaced image. Pixels off
  // the canvas are decoded and dropped.
  if (interlaced) {
    InterlacedRows(h, rowOrder_);
  } else {
    rowOrder_.resize(static_cast<size_t>(h));
    for (int r = 0; r < h; ++r) rowOrder_[static_cast<size_t>(r)] = r;
  }
  const uint64_t total = uint64_t(static_cast<uint32_t>(w)) * static_cast<uint32_t>(h);
  uint64_t produced = 0;
  int x = 0;
  size_t rowIndex = 0;
  const size_t canvasWidth = static_cast<size_t>(width_);
  auto put = [&](uint32_t index) {
    const int cy = top + rowOrder_[rowIndex];
    const int cx = left + x;
    if (cx < width_ && cy < height_ && static_cast<int>(index) != transparent)
      canvas_[static_cast<size_t>(cy) * canvasWidth + static_cast<size_t>(cx)] = colors[index];
    if (++x == w) {
      x = 0;
      ++rowIndex;
    }
  };

  // Appendix F: variable-length codes, least significant bit first. The clear code is
  // 2^minCodeSize, the end code one more; new strings take the next free code, and the code size
  // grows by one bit whenever the next free code reaches 2^size, up to 12 bits. Once 4096 codes
  // are in use no more are added (an encoder may go on without a clear code).
  const int clear = 1 << minCodeSize;
  const int end = clear + 1;
  int codeSize = minCodeSize + 1;
  int next = clear + 2;
  int previous = -1;
  uint8_t previousFirst = 0;
  for (int i = 0; i < clear; ++i) {
    prefix_[static_cast<size_t>(i)] = 0xFFFF;
    suffix_[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
    length_[static_cast<size_t>(i)] = 1;
  }
  uint64_t bits = 0;
  int bitCount = 0;
  size_t in = 0;
  uint8_t stack[kMaxCodes];
  while (produced < total) {
    while (bitCount < codeSize && in < codeData_.size()) {
      bits |= uint64_t{codeData_[in++]} << bitCount;
      bitCount += 8;
    }
    if (bitCount < codeSize) break;  // the data end before the image
    const int code = static_cast<int>(bits & ((1u << codeSize) - 1));
    bits >>= codeSize;
    bitCount -= codeSize;
    if (code == clear) {
      codeSize = minCodeSize + 1;
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (code == end) break;
    if (previous < 0) {
      // The first code after a clear is a single index.
      if (code > clear) return GifError::kBadCode;
      put(static_cast<uint32_t>(code));
      ++produced;
      previous = code;
      previousFirst = static_cast<uint8_t>(code);
      continue;
    }
    int n;
    uint8_t first;
    if (code < next) {
      // Walk the string back to its first index.
      n = length_[static_cast<size_t>(code)];
      int c = code;
      for (int k = n - 1; k >= 0; --k) {
        stack[k] = suffix_[static_cast<size_t>(c)];
        c = prefix_[static_cast<size_t>(c)];
      }
      first = stack[0];
    } else if (code == next && next < kMaxCodes) {
      // The string of the previous code plus its own first index (the code being defined).
      n = length_[static_cast<size_t>(previous)] + 1;
      int c = previous;
      for (int k = n - 2; k >= 0; --k) {
        stack[k] = suffix_[static_cast<size_t>(c)];
        c = prefix_[static_cast<size_t>(c)];
      }
      stack[n - 1] = previousFirst;
      first = previousFirst;
    } else {
      return GifError::kBadCode;
    }
    if (next < kMaxCodes) {
      prefix_[static_cast<size_t>(next)] = static_cast<uint16_t>(previous);
      suffix_[static_cast<size_t>(next)] = first;
      length_[static_cast<size_t>(next)] =
          static_cast<uint16_t>(length_[static_cast<size_t>(previous)] + 1);
      ++next;
      if (next == 1 << codeSize && codeSize < 12) ++codeSize;
    }
    const int emit =
        static_cast<int>(std::min<uint64_t>(static_cast<uint64_t>(n), total - produced));
    for (int k = 0; k < emit; ++k) put(stack[k]);
    produced += static_cast<uint64_t>(emit);
    previous = code;
    previousFirst = first;
  }
  if (produced < total) {
    damage_ = "the image data end after " + std::to_string(produced) + " of " +
              std::to_string(total) + " pixels" + (cut ? " (the file is cut short)" : "");
  }
  return GifError::kNone;
}

GifError DecodeGifStill(const uint8_t* data, size_t size, GifStill& still, int64_t pixelLimit) {
  GifDecoder decoder;
  GifError e = decoder.Open(data, size, pixelLimit);
  if (e != GifError::kNone) return e;
  bool ended = false;
  e = decoder.NextFrame(ended);
  if (e != GifError::kNone) return e;
  if (ended) return GifError::kNoImage;
  still.width = decoder.width();
  still.height = decoder.height();
  still.canvas = decoder.canvas();
  still.damage = decoder.damage();
  still.animated = decoder.HasAnotherFrame();
  return GifError::kNone;
}

}  // namespace kelvaro

#include "platform/framebuffer_platform.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/font.h"

namespace kelvaro {

namespace {

struct ModeSize {
  int width;
  int height;
};

// Modes 13..21.
constexpr ModeSize kNumberedModes[] = {{320, 200}, {320, 240}, {400, 300},  {512, 384},  {640, 400},
                                       {640, 480}, {800, 600}, {1024, 768}, {1280, 1024}};
constexpr int kFirstNumberedMode = 13;

constexpr unsigned char kEnter = 0x0D;
constexpr unsigned char kBackspace = 0x08;
constexpr unsigned char kEscape = 0x1B;
constexpr unsigned char kExtendedPrefix = 0xFF;
constexpr unsigned char kScanClose = 0x6B;

// Widens an n-bit component to 8 bits by repeating its top bits, so that full scale stays
// full scale (31 -> 255, 63 -> 255).
inline uint32_t Widen5(uint32_t v) { return (v << 3) | (v >> 2); }
inline uint32_t Widen6(uint32_t v) { return (v << 2) | (v >> 4); }

}  // namespace

void NumberedModeSize(int modeNumber, int& width, int& height) {
  // Compared before subtracting: a mode number near INT_MIN must not overflow.
  const int count = static_cast<int>(std::size(kNumberedModes));
  if (modeNumber >= kFirstNumberedMode && modeNumber < kFirstNumberedMode + count) {
    const int index = modeNumber - kFirstNumberedMode;
    width = kNumberedModes[index].width;
    height = kNumberedModes[index].height;
  } else {
    width = kFallbackWidth;
    height = kFallbackHeight;
  }
}

int SupportedDepth(int depth) {
  switch (depth) {
    case 8:
    case 15:
    case 16:
    case 24:
    case 32:
      return depth;
    default:
      return 32;
  }
}

FramebufferPlatform::FramebufferPlatform() {
  // The fixed palette whose layout matches the program's 8-bit packing: 2 bits red, 4 bits
  // green, 2 bits blue.
  for (int i = 0; i < 256; ++i) {
    palette_[i] = static_cast<uint32_t>((i >> 6) * 85) << 16 |
                  static_cast<uint32_t>(((i >> 2) & 15) * 17) << 8 |
                  static_cast<uint32_t>((i & 3) * 85);
  }
  ApplyMode(kFallbackWidth, kFallbackHeight, 32);
}

void FramebufferPlatform::SetMode(int modeNumber, int depth) {
  int width, height;
  NumberedModeSize(modeNumber, width, height);
  ApplyMode(width, height, SupportedDepth(depth));
  ModeChanged();
}

void FramebufferPlatform::SetModeSize(int width, int height, int depth) {
  ApplyMode(std::clamp(width, kMinScreenWidth, kMaxScreenWidth),
            std::clamp(height, kMinScreenHeight, kMaxScreenHeight), SupportedDepth(depth));
  ModeChanged();
}

void FramebufferPlatform::ApplyMode(int width, int height, int depth) {
  width_ = width;
  height_ = height;
  depth_ = depth;
  bytesPerPixel_ = BytesPerPixelOf(depth);
  // A fresh, cleared framebuffer: the program reads the address again after every mode set.
  std::vector<uint8_t>(static_cast<size_t>(width) * height * bytesPerPixel_).swap(framebuffer_);
  int cell = height <= kSmallModeMaxHeight ? 8 : 16;
  ApplyGrid(width / 8, height / cell);
  cursorRow_ = cursorColumn_ = 1;
  lockDepth_ = 0;
  screenDirty_ = true;
}

void FramebufferPlatform::ApplyGrid(int columns, int rows) {
  columns_ = std::clamp(columns, 1, std::max(1, width_ / 8));
  rows_ = std::clamp(rows, 1, height_);
  cellHeight_ = height_ / rows_;
  glyphHeight_ = cellHeight_ < 16 ? 8 : 16;
  cells_.assign(static_cast<size_t>(columns_) * rows_, ' ');
}

uint8_t* FramebufferPlatform::Framebuffer() {
  screenDirty_ = true;
  return framebuffer_.data();
}

void FramebufferPlatform::Lock() {
  ++lockDepth_;
  // The program locks the screen to overwrite all of it with a block copy: what was printed
  // before is gone.
  std::fill(cells_.begin(), cells_.end(), ' ');
  screenDirty_ = true;
}

void FramebufferPlatform::Unlock() {
  if (lockDepth_ > 0) --lockDepth_;
  if (lockDepth_ > 0) return;
  ++presentCount_;
  Present();
}

void FramebufferPlatform::SetPaletteEntry(int index, int red, int green, int blue) {
  if (index < 0 || index > 255) return;
  palette_[index] = static_cast<uint32_t>(red & 0xFF) << 16 |
                    static_cast<uint32_t>(green & 0xFF) << 8 | static_cast<uint32_t>(blue & 0xFF);
  if (depth_ == 8) screenDirty_ = true;
}

uint32_t FramebufferPlatform::PaletteEntry(int index) const {
  return index >= 0 && index <= 255 ? palette_[index] : 0;
}

inline void FramebufferPlatform::PutPixel(int x, int y, uint32_t color) {
  uint8_t* p = framebuffer_.data() + (static_cast<size_t>(y) * width_ + x) * bytesPerPixel_;
  for (int i = 0; i < bytesPerPixel_; ++i) p[i] = static_cast<uint8_t>(color >> (8 * i));
}

uint32_t FramebufferPlatform::PixelAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  const uint8_t* p = framebuffer_.data() + (static_cast<size_t>(y) * width_ + x) * bytesPerPixel_;
  uint32_t v = 0;
  for (int i = 0; i < bytesPerPixel_; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
  return v;
}

uint32_t FramebufferPlatform::PixelRgb(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  uint32_t v = PixelAt(x, y);
  switch (depth_) {
    case 8:
      return palette_[v & 0xFF];
    case 15:
      return Widen5((v >> 10) & 31) << 16 | Widen5((v >> 5) & 31) << 8 | Widen5(v & 31);
    case 16:
      return Widen5((v >> 11) & 31) << 16 | Widen6((v >> 5) & 63) << 8 | Widen5(v & 31);
    default:
      return v & 0xFFFFFF;
  }
}

void FramebufferPlatform::ConvertToXrgb(uint32_t* dst, int dstPitch) const {
  // One specialised loop per depth; the source rows are exactly Pitch() bytes.
  const uint8_t* src = framebuffer_.data();
  for (int y = 0; y < height_; ++y) {
    uint32_t* out = dst + static_cast<size_t>(y) * dstPitch;
    const uint8_t* in = src + static_cast<size_t>(y) * Pitch();
    switch (depth_) {
      case 8:
        for (int x = 0; x < width_; ++x) out[x] = palette_[in[x]];
        break;
      case 15:
        for (int x = 0; x < width_; ++x) {
          uint32_t v = in[2 * x] | in[2 * x + 1] << 8;
          out[x] = Widen5((v >> 10) & 31) << 16 | Widen5((v >> 5) & 31) << 8 | Widen5(v & 31);
        }
        break;
      case 16:
        for (int x = 0; x < width_; ++x) {
          uint32_t v = in[2 * x] | in[2 * x + 1] << 8;
          out[x] = Widen5((v >> 11) & 31) << 16 | Widen6((v >> 5) & 63) << 8 | Widen5(v & 31);
        }
        break;
      case 24:
        for (int x = 0; x < width_; ++x) {
          out[x] = static_cast<uint32_t>(in[3 * x]) | static_cast<uint32_t>(in[3 * x + 1]) << 8 |
                   static_cast<uint32_t>(in[3 * x + 2]) << 16;
        }
        break;
      default:
        for (int x = 0; x < width_; ++x) {
          uint32_t v;
          std::memcpy(&v, in + 4 * x, 4);
          out[x] = v & 0xFFFFFF;
        }
        break;
    }
  }
}

void FramebufferPlatform::DrawLine(int x1, int y1, int x2, int y2, uint32_t color) {
  screenDirty_ = true;
  // Steps along the major axis; the minor coordinate of step i is the exact line's value
  // rounded half up, which is what Bresenham's error term produces. Written in closed form
  // so that only the steps inside the screen are visited, however far outside the
  // end points lie.
  int64_t dx = static_cast<int64_t>(x2) - x1;
  int64_t dy = static_cast<int64_t>(y2) - y1;
  bool xMajor = (dx < 0 ? -dx : dx) >= (dy < 0 ? -dy : dy);
  int64_t a1 = xMajor ? x1 : y1, b1 = xMajor ? y1 : x1;
  int64_t da = xMajor ? dx : dy, db = xMajor ? dy : dx;
  int64_t aLimit = xMajor ? width_ : height_, bLimit = xMajor ? height_ : width_;
  int64_t sa = da < 0 ? -1 : 1, sb = db < 0 ? -1 : 1;
  int64_t n = da * sa, m = db * sb;
  // Steps i with 0 <= a1 + sa * i < aLimit.
  int64_t first, last;
  if (sa > 0) {
    first = std::max<int64_t>(0, -a1);
    last = std::min<int64_t>(n, aLimit - 1 - a1);
  } else {
    first = std::max<int64_t>(0, a1 - (aLimit - 1));
    last = std::min<int64_t>(n, a1);
  }
  for (int64_t i = first; i <= last; ++i) {
    int64_t a = a1 + sa * i;
    // i and m reach 2^32 for end points at the limits of int: the product needs 128 bits.
    int64_t b = n == 0 ? b1
                       : b1 + sb * static_cast<int64_t>((static_cast<__int128>(2) * i * m + n) /
                                                        (static_cast<__int128>(2) * n));
    if (b < 0 || b >= bLimit) continue;
    if (xMajor) {
      PutPixel(static_cast<int>(a), static_cast<int>(b), color);
    } else {
      PutPixel(static_cast<int>(b), static_cast<int>(a), color);
    }
  }
}

void FramebufferPlatform::ClearScreen() {
  std::fill(framebuffer_.begin(), framebuffer_.end(), 0);
  std::fill(cells_.begin(), cells_.end(), ' ');
  cursorRow_ = cursorColumn_ = 1;
  screenDirty_ = true;
}

void FramebufferPlatform::SetTextGrid(int columns, int rows) {
  if (columns < 1 || rows < 1) return;
  ApplyGrid(columns, rows);
  cursorRow_ = cursorColumn_ = 1;
}

namespace {

// The rows of one cell from the half-row pixels; the copy sizes are constants, so each is a
// plain store.
template <int kBytes>
void DrawGlyphRows(uint8_t* p, size_t pitch, const unsigned char* glyph, int glyphHeight,
                   int cellHeight, const uint8_t (*nibblePixels)[16]) {
  for (int r = 0; r < cellHeight; ++r, p += pitch) {
    const unsigned bits = r < glyphHeight ? glyph[r] : 0;
    std::memcpy(p, nibblePixels[bits >> 4], 4 * kBytes);
    std::memcpy(p + 4 * kBytes, nibblePixels[bits & 15], 4 * kBytes);
  }
}

}  // namespace

void FramebufferPlatform::DrawGlyph(int row, int column, unsigned char ch, uint32_t foreground,
                                    uint32_t background) {
  // Callers guarantee 1 <= row <= rows_ and 1 <= column <= columns_, so the cell lies inside
  // the screen.
  cells_[static_cast<size_t>(row - 1) * columns_ + (column - 1)] = ch;
  const unsigned char* glyph = glyphHeight_ == 16 ? &kFont8x16[ch * 16] : &kFont8x8[ch * 8];
  // Menus print thousands of cells per present, mostly in a few colour pairs: the pixels of
  // every 4-bit half row are kept for the last pair, so a glyph row is two copies.
  const int bytes = bytesPerPixel_;
  if (foreground != nibbleForeground_ || background != nibbleBackground_ || bytes != nibbleBytes_) {
    nibbleForeground_ = foreground;
    nibbleBackground_ = background;
    nibbleBytes_ = bytes;
    for (unsigned n = 0; n < 16; ++n) {
      for (int c = 0; c < 4; ++c) {
        const uint32_t color = (n & (8u >> c)) ? foreground : background;
        for (int i = 0; i < bytes; ++i)
          nibblePixels_[n][c * bytes + i] = static_cast<uint8_t>(color >> (8 * i));
      }
    }
  }
  const size_t pitch = static_cast<size_t>(width_) * bytes;
  uint8_t* p = framebuffer_.data() + static_cast<size_t>((row - 1) * cellHeight_) * pitch +
               static_cast<size_t>((column - 1) * 8) * bytes;
  switch (bytes) {
    case 1:
      DrawGlyphRows<1>(p, pitch, glyph, glyphHeight_, cellHeight_, nibblePixels_);
      break;
    case 2:
      DrawGlyphRows<2>(p, pitch, glyph, glyphHeight_, cellHeight_, nibblePixels_);
      break;
    case 3:
      DrawGlyphRows<3>(p, pitch, glyph, glyphHeight_, cellHeight_, nibblePixels_);
      break;
    default:
      DrawGlyphRows<4>(p, pitch, glyph, glyphHeight_, cellHeight_, nibblePixels_);
      break;
  }
}

void FramebufferPlatform::PrintAt(int row, int column, const std::string& text, uint32_t foreground,
                                  uint32_t background) {
  textForeground_ = foreground;
  textBackground_ = background;
  cursorRow_ = row;
  cursorColumn_ = static_cast<int>(std::min<int64_t>(
      static_cast<int64_t>(column) + static_cast<int64_t>(std::min<size_t>(text.size(), 1 << 20)),
      INT_MAX));
  screenDirty_ = true;
  if (row < 1 || row > rows_) return;
  for (size_t i = 0; i < text.size(); ++i) {
    int64_t c = static_cast<int64_t>(column) + static_cast<int64_t>(i);
    if (c > columns_) break;
    if (c >= 1) {
      DrawGlyph(row, static_cast<int>(c), static_cast<unsigned char>(text[i]), foreground,
                background);
    }
  }
}

void FramebufferPlatform::PrintAtCursor(const std::string& text) {
  screenDirty_ = true;
  for (char ch : text) {
    if (ch == '\n') {
      if (cursorRow_ < INT_MAX) ++cursorRow_;
      cursorColumn_ = 1;
      continue;
    }
    if (ch == '\r') {
      cursorColumn_ = 1;
      continue;
    }
    if (cursorColumn_ > columns_) {  // wrap to the next line
      if (cursorRow_ < INT_MAX) ++cursorRow_;
      cursorColumn_ = 1;
    }
    if (cursorRow_ >= 1 && cursorRow_ <= rows_ && cursorColumn_ >= 1) {
      DrawGlyph(cursorRow_, cursorColumn_, static_cast<unsigned char>(ch), textForeground_,
                textBackground_);
    }
    ++cursorColumn_;
  }
}

void FramebufferPlatform::Print(const std::string& text) { PrintAtCursor(text); }

void FramebufferPlatform::SetTextCursor(int row, int column) {
  cursorRow_ = row;
  cursorColumn_ = column;
}

void FramebufferPlatform::SetTextColors(uint32_t foreground, uint32_t background) {
  textForeground_ = foreground;
  textBackground_ = background;
}

std::string FramebufferPlatform::InputLine() {
  PrintAtCursor("? ");
  std::string line;
  int startColumn = cursorColumn_;
  for (;;) {
    WaitForKey(-1);
    KeyCode key = ReadKey();
    if (key.empty()) continue;
    auto first = static_cast<unsigned char>(key[0]);
    if (first == kExtendedPrefix) {
      // The close request ends the input; it stays pending for the main loop.
      if (key.size() == 2 && static_cast<unsigned char>(key[1]) == kScanClose) return {};
      continue;
    }
    if (first == kEnter) break;
    // Esc cancels: the caller gets an empty line, as from Enter on nothing typed.
    if (first == kEscape) {
      line.clear();
      break;
    }
    if (first == kBackspace) {
      if (!line.empty()) {
        line.pop_back();
        cursorColumn_ = startColumn + static_cast<int>(line.size());
        PrintAtCursor(" ");
        cursorColumn_ = startColumn + static_cast<int>(line.size());
      }
      continue;
    }
    if (first < 0x20 || first == 0x7F) continue;
    // The line ends at the right edge of the grid.
    if (startColumn + static_cast<int>(line.size()) > columns_) continue;
    line.push_back(static_cast<char>(first));
    PrintAtCursor(std::string(1, static_cast<char>(first)));
  }
  if (cursorRow_ < INT_MAX) ++cursorRow_;
  cursorColumn_ = 1;
  return line;
}

bool FramebufferPlatform::WriteScreenshotPpm(const std::string& path) const {
  std::vector<uint32_t> xrgb(static_cast<size_t>(width_) * height_);
  ConvertToXrgb(xrgb.data(), width_);
  std::string data = "P6\n" + std::to_string(width_) + " " + std::to_string(height_) + "\n255\n";
  data.reserve(data.size() + xrgb.size() * 3);
  for (uint32_t v : xrgb) {
    data.push_back(static_cast<char>(v >> 16));
    data.push_back(static_cast<char>(v >> 8));
    data.push_back(static_cast<char>(v));
  }
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(data.data(), 1, data.size(), f) == data.size();
  return (std::fclose(f) == 0) && ok;
}

std::string FramebufferPlatform::TextRow(int row) const {
  if (row < 1 || row > rows_) return {};
  const unsigned char* p = &cells_[static_cast<size_t>(row - 1) * columns_];
  return std::string(p, p + columns_);
}

}  // namespace kelvaro

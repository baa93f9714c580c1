// GIF decoder (GIF87a and GIF89a): the logical screen, the global and local colour tables, the
// graphic control extension (delay, transparent index, disposal), interlaced images and the
// variable-length LZW code. Frames are composed one after another on a canvas, so the first
// frame is the still image and the later ones step an animation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/image_buffers.h"

namespace kelvaro {

// Why a GIF could not be read: one value per place where it can fail.
enum class GifError : uint8_t {
  kNone,
  kBadSignature,  // not "GIF87a" or "GIF89a"
  kFileEnded,     // the file ends inside the header, a colour table or a block header
  kNoImage,       // the trailer, or the end of the file, before any image
  kBadBlock,      // a byte that starts no block (not 0x21, 0x2C or 0x3B)
  kBadImageSize,  // an image or screen side of 0 where the canvas needs it
  kSizeTooLarge,  // a canvas above the pixel limit
  kOutOfMemory,   // the canvas could not be had
  kBadCodeSize,   // an LZW minimum code size below 2, or above 11 (codes above 12 bits)
  kBadCode,       // an LZW code that is not in the table yet
};
const char* GifErrorText(GifError error);

// Decodes a GIF file held in memory. Open reads the header; each NextFrame composes one more
// frame on the canvas.
class GifDecoder {
 public:
  // `data` (the whole file, signature included) must outlive the decoder. Reads the header, the
  // logical screen and the global colour table, then looks for the first image descriptor to
  // size the canvas: the logical screen, grown to hold the first frame where that frame reaches
  // past it (a screen of 0 x 0 takes the frame's size). The canvas is then allocated (the pixel
  // limit checked first) and filled with the background colour.
  GifError Open(const uint8_t* data, size_t size, int64_t pixelLimit = kMaxImagePixels);

  // Composes the next frame on the canvas: the previous frame's disposal first, then the frame's
  // pixels (the transparent index leaves the canvas as it is; indices beyond the colour table are
  // black). `ended` is true (and the canvas untouched) when no frame is left. Image data that
  // end early leave the rest of the frame as it was and are noted in damage().
  GifError NextFrame(bool& ended);

  // Back to the state right after Open: a clear canvas before the first frame.
  void Rewind();

  int width() const { return width_; }
  int height() const { return height_; }
  // The canvas, width() x height() pixels, row-major, 0x00RRGGBB.
  const std::vector<uint32_t>& canvas() const { return canvas_; }
  // The delay after the frame just composed, in hundredths of a second (0 when none was given).
  int delay() const { return delay_; }
  // How many frames NextFrame has composed since Open or Rewind.
  int framesDecoded() const { return frames_; }
  // What the last frame was missing, or empty.
  const std::string& damage() const { return damage_; }
  // Whether another image descriptor follows (the blocks are walked, not decoded).
  bool HasAnotherFrame() const;

 private:
  bool Need(size_t n) const { return size_ - pos_ >= n; }
  GifError SkipSubBlocks();
  GifError ReadFrame(bool& ended);
  GifError DecodeImageData(int left, int top, int w, int h, bool interlaced, const uint32_t* colors,
                           int transparent);

  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t pos_ = 0;
  size_t firstBlock_ = 0;  // where the blocks after the global colour table start
  int width_ = 0;
  int height_ = 0;
  uint32_t background_ = 0;
  std::array<uint32_t, 2048> globalColors_{};  // padded with black up to the largest index
  std::vector<uint32_t> canvas_;
  std::vector<uint32_t> saved_;  // the canvas before a frame with disposal 3
  // The previous frame's rectangle and disposal, applied before the next frame.
  int disposeLeft_ = 0, disposeTop_ = 0, disposeWidth_ = 0, disposeHeight_ = 0, disposal_ = 0;
  int delay_ = 0;
  int frames_ = 0;
  std::string damage_;
  std::vector<uint8_t> codeData_;  // the image data sub-blocks joined
  std::vector<int> rowOrder_;      // frame row of each row in stream order
  // The LZW string table: a string is the string of its prefix code plus its suffix index.
  std::array<uint16_t, 4096> prefix_{};
  std::array<uint8_t, 4096> suffix_{};
  std::array<uint16_t, 4096> length_{};
};

// The first frame only, for the loader and batch mode: Open and one NextFrame. Returns the
// failure, or kNone with `damage` empty or saying what the frame was missing.
struct GifStill {
  int width = 0;
  int height = 0;
  std::vector<uint32_t> canvas;
  bool animated = false;  // another image descriptor follows the first frame
  std::string damage;
};
GifError DecodeGifStill(const uint8_t* data, size_t size, GifStill& still,
                        int64_t pixelLimit = kMaxImagePixels);

}  // namespace kelvaro

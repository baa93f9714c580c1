// PNG and GIF round-trip fuzzer: the input describes an image (size, colour form, palette,
// pixels). It goes through our PNG writer and back through our PNG decoder, which must give
// exactly the same pixels; an indexed image also goes through the GIF writer and decoder.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/color_key.h"
#include "core/image_buffers.h"
#include "formats/gif_decoder.h"
#include "formats/gif_encoder.h"
#include "formats/png_decoder.h"
#include "formats/png_encoder.h"
#include "platform/file.h"

namespace {

// Takes bytes from the input, zeros once it is used up.
struct Reader {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in{data, size};
  const int width = 1 + in.Byte() % 96;
  const int height = 1 + in.Byte() % 64;
  const uint8_t form = in.Byte() % 3;  // 0 colour, 1 grey, 2 palette
  const int entries = 1 + in.Byte();   // 1..256
  std::vector<uint32_t> palette(256, 0);
  for (int i = 0; i < entries; ++i)
    palette[static_cast<size_t>(i)] =
        (uint32_t{in.Byte()} << 10 | uint32_t{in.Byte()} << 2 | in.Byte()) & 0x3FFFF;

  kelvaro::ImageBuffer image;
  if (!image.Allocate(width, height)) return 0;
  // Pixels: runs of repeated values and fresh bytes, so that the encoder finds matches.
  uint32_t last = 0;
  for (int r = 0; r < height; ++r) {
    for (int c = 0; c < width; ++c) {
      const uint8_t op = in.Byte();
      if (op & 1) {
        if (form == 2)
          last = kelvaro::ExpandColorKey(palette[in.Byte() % static_cast<size_t>(entries)]);
        else if (form == 1)
          last = in.Byte() * 0x010101u;
        else
          last = uint32_t{in.Byte()} << 16 | uint32_t{in.Byte()} << 8 | in.Byte();
      }
      image.Row(r)[c] = last;
    }
  }

  const kelvaro::PngPalette pngPalette{form == 2 ? palette.data() : nullptr, entries};
  std::vector<uint8_t> png;
  if (kelvaro::EncodePng(image, width, height, pngPalette, png) != kelvaro::PngWriteError::kNone)
    __builtin_trap();
  kelvaro::File file;
  if (!file.OpenMemory(png.data(), png.size())) return 0;
  file.ReadByte();
  file.ReadByte();
  kelvaro::ImageBuffers decoded;
  kelvaro::PngDecoderState state;
  if (!kelvaro::DecodePngImage(file, decoded, state).ok()) __builtin_trap();
  if (decoded.imageWidth != width || decoded.imageHeight != height) __builtin_trap();
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c)
      if ((decoded.image.Row(r)[c] & 0xFFFFFF) != image.Row(r)[c]) __builtin_trap();

  if (form == 2) {
    std::vector<uint8_t> gif;
    if (kelvaro::EncodeGif(image, width, height, palette.data(), entries, gif) !=
        kelvaro::GifWriteError::kNone)
      __builtin_trap();
    kelvaro::GifStill still;
    if (kelvaro::DecodeGifStill(gif.data(), gif.size(), still) != kelvaro::GifError::kNone)
      __builtin_trap();
    for (int r = 0; r < height; ++r)
      for (int c = 0; c < width; ++c)
        if (still.canvas[static_cast<size_t>(r) * static_cast<size_t>(width) +
                         static_cast<size_t>(c)] != image.Row(r)[c])
          __builtin_trap();
  }
  return 0;
}

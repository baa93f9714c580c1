// The reference libraries as oracles: libjpeg-turbo decodes, libpng loads, zlib compression and
// inflation. One definition each, shared by the codec and pipeline tests.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/image_buffers.h"

namespace kelvaro::test {

// How libjpeg decodes.
enum class LibjpegMode {
  // libjpeg's own settings: the colour space from the file's markers, its default transform and
  // interpolated (fancy) chroma upsampling. What any viewer shows for an encoded file.
  kDefault,
  // The closest to this program's decoder: the accurate integer inverse transform, replicated
  // chroma, and three components always taken as YCbCr.
  kLikeOurDecoder,
};

// libjpeg's decode of a JPEG file to RGB. Any error ends the decode with ok false and the
// error's text in `message`; warnings are counted, the first one's text kept in `message`.
struct LibjpegImage {
  bool ok = false;
  long warnings = 0;
  std::string message;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};
LibjpegImage DecodeWithLibjpeg(const std::vector<uint8_t>& file, LibjpegMode mode);

// Loads a PNG file with libpng's simplified reader into `image` as 0x00RRGGBB words (alpha
// dropped). False when libpng refuses the file.
bool LoadPngWithLibpng(const std::string& path, ImageBuffer& image);

// libpng's decode of a PNG file (in memory) to 8-bit RGB, through its low-level reader with
// every check on (CRCs, Adler-32, extra data after the image), to the end of the file. An error
// ends the decode with ok false and its text in `message`; warnings (benign errors included) are
// counted, the first one's text kept in `message`. colorType and bitDepth are the file's.
struct LibpngImage {
  bool ok = false;
  long warnings = 0;
  std::string message;
  int width = 0;
  int height = 0;
  int colorType = -1;
  int bitDepth = 0;
  std::vector<uint8_t> rgb;
};
LibpngImage DecodeWithLibpng(const std::vector<uint8_t>& file);

// giflib's decode of a GIF file (in memory, DGifSlurp): the logical screen size, the number of
// frames, and the first frame as RGB through its colour table (local, else global), frame-sized,
// rows in order (DGifSlurp undoes the interlacing). ok false (and giflib's error text) when giflib
// refuses.
struct GiflibImage {
  bool ok = false;
  std::string message;
  int screenWidth = 0;
  int screenHeight = 0;
  int frames = 0;
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};
GiflibImage DecodeWithGiflib(const std::vector<uint8_t>& file);

// zlib's compression of `data` (a zlib stream) at `level` with `strategy` (Z_DEFAULT_STRATEGY,
// Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED). Fails the test when zlib reports an error.
std::vector<uint8_t> ZlibCompress(const std::vector<uint8_t>& data, int level = 9,
                                  int strategy = Z_DEFAULT_STRATEGY);
// zlib's inflation of a whole zlib stream: true when the stream ends properly, `out` holding
// what zlib produced up to `expectedSize` + 1 bytes (so longer output shows as a mismatch).
bool ZlibInflate(const std::vector<uint8_t>& stream, size_t expectedSize,
                 std::vector<uint8_t>& out);
// zlib's inflation of a stream of any output size, as far as it decodes.
std::vector<uint8_t> ZlibInflateAll(const std::vector<uint8_t>& stream);

}  // namespace kelvaro::test

// The GIF decoder: Pillow's fixtures against Pillow's and giflib's decodes, crafted files for the
// classic traps (a frame larger than the screen, a code size above 12 bits, a table that fills
// at 4096 codes, the transparent index), animation stepping, and damaged files.
#include "formats/gif_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "core/image_buffers.h"
#include "formats/gif_encoder.h"
#include "support/oracles.h"
#include "support/test_support.h"

namespace kelvaro {
namespace {

using Bytes = std::vector<uint8_t>;

std::string Fixture(const std::string& name) {
  return std::string(KELVARO_SOURCE_DIR) + "/tests/data/gif/" + name;
}

// The canvas as RGB bytes, for comparison with the reference decoders.
Bytes CanvasRgb(const std::vector<uint32_t>& canvas) {
  Bytes rgb;
  for (uint32_t p : canvas) {
    rgb.push_back(static_cast<uint8_t>(p >> 16));
    rgb.push_back(static_cast<uint8_t>(p >> 8));
    rgb.push_back(static_cast<uint8_t>(p));
  }
  return rgb;
}

// A GIF built piece by piece: a screen with a global table of 2^bits grey levels (entry i is
// i * 16), then frames.
struct GifBuilder {
  Bytes bytes;
  GifBuilder(int screenWidth, int screenHeight, int bits, int background = 0) {
    const char* sig = "GIF89a";
    bytes.assign(sig, sig + 6);
    Le16(screenWidth);
    Le16(screenHeight);
    bytes.push_back(static_cast<uint8_t>(0x80 | (bits - 1)));
    bytes.push_back(static_cast<uint8_t>(background));
    bytes.push_back(0);
    for (int i = 0; i < (1 << bits); ++i)
      for (int k = 0; k < 3; ++k) bytes.push_back(static_cast<uint8_t>(i * 16));
  }
  void Le16(int v) {
    bytes.push_back(static_cast<uint8_t>(v));
    bytes.push_back(static_cast<uint8_t>(v >> 8));
  }
  void GraphicControl(int disposal, int delay, int transparent) {
    const uint8_t packed = static_cast<uint8_t>(disposal << 2 | (transparent >= 0 ? 1 : 0));
    bytes.insert(bytes.end(), {0x21, 0xF9, 4, packed});
    Le16(delay);
    bytes.push_back(static_cast<uint8_t>(transparent >= 0 ? transparent : 0));
    bytes.push_back(0);
  }
  // An image of w x h indices at (left, top), its data coded as EncodeLzw codes it.
  void Frame(int left, int top, int w, int h, const Bytes& indices, int minCodeSize,
             LzwFullTable full = LzwFullTable::kClear, bool interlaced = false) {
    bytes.push_back(0x2C);
    Le16(left);
    Le16(top);
    Le16(w);
    Le16(h);
    bytes.push_back(interlaced ? 0x40 : 0);
    RawData(minCodeSize, EncodeLzw(indices.data(), indices.size(), minCodeSize, full));
  }
  void RawData(int minCodeSize, const Bytes& lzw) {
    bytes.push_back(static_cast<uint8_t>(minCodeSize));
    for (size_t at = 0; at < lzw.size(); at += 255) {
      const size_t n = std::min<size_t>(255, lzw.size() - at);
      bytes.push_back(static_cast<uint8_t>(n));
      bytes.insert(bytes.end(), lzw.begin() + static_cast<long>(at),
                   lzw.begin() + static_cast<long>(at + n));
    }
    bytes.push_back(0);
  }
  void Trailer() { bytes.push_back(0x3B); }
};

uint32_t Grey(int index) { return static_cast<uint32_t>(index * 16) * 0x010101u; }

TEST(GifDecoder, FixturesMatchPillowAndGiflib) {
  const std::vector<std::string> names = {"still.gif", "interlaced.gif", "two_colors.gif",
                                          "animated.gif"};
  std::vector<std::string> paths;
  for (const std::string& n : names) paths.push_back(Fixture(n));
  const auto pillow = test::DecodeWithPillow(paths);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const Bytes file = test::ReadFileBytes(path);
    ASSERT_FALSE(file.empty());
    GifStill still;
    ASSERT_EQ(DecodeGifStill(file.data(), file.size(), still), GifError::kNone);
    EXPECT_TRUE(still.damage.empty()) << still.damage;
    ASSERT_TRUE(pillow.count(path));
    const test::RgbImage& p = pillow.at(path);
    ASSERT_EQ(still.width, p.width);
    ASSERT_EQ(still.height, p.height);
    EXPECT_EQ(CanvasRgb(still.canvas), p.rgb);
    // giflib: the first frame covers the whole screen in these files.
    const test::GiflibImage g = test::DecodeWithGiflib(file);
    ASSERT_TRUE(g.ok) << g.message;
    ASSERT_EQ(g.width, still.width);
    EXPECT_EQ(CanvasRgb(still.canvas), g.rgb);
    EXPECT_EQ(still.animated, g.frames > 1);
  }
}

TEST(GifDecoder, AnimationStepsThroughTheFramesWithTheirDelays) {
  const std::string path = Fixture("animated.gif");
  const std::vector<test::PillowFrame> frames = test::DecodeFramesWithPillow(path);
  ASSERT_EQ(frames.size(), 3u);
  const Bytes file = test::ReadFileBytes(path);
  GifDecoder decoder;
  ASSERT_EQ(decoder.Open(file.data(), file.size()), GifError::kNone);
  for (int pass = 0; pass < 2; ++pass) {  // the second pass after Rewind
    for (size_t k = 0; k < frames.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "pass " << pass << " frame " << k);
      bool ended = true;
      ASSERT_EQ(decoder.NextFrame(ended), GifError::kNone);
      ASSERT_FALSE(ended);
      EXPECT_EQ(decoder.delay() * 10, frames[k].durationMs);
      EXPECT_EQ(CanvasRgb(decoder.canvas()), frames[k].image.rgb);
      EXPECT_EQ(decoder.framesDecoded(), static_cast<int>(k) + 1);
    }
    bool ended = false;
    EXPECT_EQ(decoder.NextFrame(ended), GifError::kNone);
    EXPECT_TRUE(ended);
    decoder.Rewind();
  }
}

TEST(GifDecoder, TransparentIndexShowsTheBackgroundColour) {
  // Pillow's file: 8 x 8, 4 colours, index 3 transparent on the diagonal, background index 1.
  const Bytes file = test::ReadFileBytes(Fixture("transparent.gif"));
  GifStill still;
  ASSERT_EQ(DecodeGifStill(file.data(), file.size(), still), GifError::kNone);
  const test::GiflibImage g = test::DecodeWithGiflib(file);
  ASSERT_TRUE(g.ok);
  // The palette colour of index 1 as giflib reads it: the pixel at (1, 0) has index 1.
  const uint8_t* one = g.rgb.data() + 3;
  const uint32_t background = uint32_t{one[0]} << 16 | uint32_t{one[1]} << 8 | one[2];
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      SCOPED_TRACE(testing::Message() << x << "," << y);
      const uint8_t* p = g.rgb.data() + (static_cast<size_t>(y) * 8 + x) * 3;
      const uint32_t own = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
      EXPECT_EQ(still.canvas[static_cast<size_t>(y) * 8 + x], x == y ? background : own);
    }
  }
}

TEST(GifDecoder, FrameLargerThanTheScreenGrowsTheCanvas) {
  // A 4 x 3 screen with background index 2 and a 5 x 4 frame at (2, 1): the canvas becomes
  // 7 x 5 and holds the whole frame; the rest is background.
  GifBuilder gif(4, 3, 2, 2);
  Bytes indices;
  for (int i = 0; i < 20; ++i) indices.push_back(static_cast<uint8_t>(i % 4 == 2 ? 3 : i % 4));
  gif.Frame(2, 1, 5, 4, indices, 2);
  gif.Trailer();
  GifStill still;
  ASSERT_EQ(DecodeGifStill(gif.bytes.data(), gif.bytes.size(), still), GifError::kNone);
  ASSERT_EQ(still.width, 7);
  ASSERT_EQ(still.height, 5);
  for (int y = 0; y < 5; ++y) {
    for (int x = 0; x < 7; ++x) {
      const bool inFrame = x >= 2 && y >= 1;
      const uint32_t want =
          inFrame ? Grey(indices[static_cast<size_t>((y - 1) * 5 + x - 2)]) : Grey(2);
      EXPECT_EQ(still.canvas[static_cast<size_t>(y) * 7 + x], want) << x << "," << y;
    }
  }
}

// Minimum code sizes 2..11 give codes of at most 12 bits. Size 1 is refused too: the GIF
// standard asks for 2 even for two-colour images, and decoders disagree on when its codes grow.
TEST(GifDecoder, CodeSizeAbove12BitsIsRefused) {
  struct Case {
    int minCodeSize;
    GifError want;
  } cases[] = {{0, GifError::kBadCodeSize},  {1, GifError::kBadCodeSize},
               {12, GifError::kBadCodeSize}, {13, GifError::kBadCodeSize},
               {11, GifError::kNone},        {2, GifError::kNone}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.minCodeSize);
    GifBuilder gif(3, 1, 1);
    const Bytes indices = {1, 0, 1};
    gif.Frame(0, 0, 3, 1, indices, c.minCodeSize);
    gif.Trailer();
    GifStill still;
    EXPECT_EQ(DecodeGifStill(gif.bytes.data(), gif.bytes.size(), still), c.want);
    if (c.want == GifError::kNone) {
      EXPECT_EQ(still.canvas, (std::vector<uint32_t>{Grey(1), Grey(0), Grey(1)}));
    }
  }
}

TEST(GifDecoder, TableFullAt4096CodesWithAndWithoutAClearCode) {
  // Noise fills the table many times over; codes stay at 12 bits once it is full. One stream
  // clears the table when it fills (as encoders do), the other goes on with the full table.
  const int w = 300, h = 200;
  std::mt19937 rng(9);
  Bytes indices(static_cast<size_t>(w) * h);
  for (size_t i = 0; i < indices.size(); ++i)
    indices[i] = static_cast<uint8_t>(i % 97 < 40 ? rng() % 16 : (i / 7) % 16);
  for (LzwFullTable full : {LzwFullTable::kClear, LzwFullTable::kKeep}) {
    SCOPED_TRACE(full == LzwFullTable::kClear ? "clear" : "keep");
    GifBuilder gif(w, h, 4);
    gif.Frame(0, 0, w, h, indices, 4, full);
    gif.Trailer();
    GifStill still;
    ASSERT_EQ(DecodeGifStill(gif.bytes.data(), gif.bytes.size(), still), GifError::kNone);
    EXPECT_TRUE(still.damage.empty()) << still.damage;
    std::vector<uint32_t> want;
    for (uint8_t i : indices) want.push_back(Grey(i));
    EXPECT_EQ(still.canvas, want);
    // giflib reads the same stream to the same pixels.
    const test::GiflibImage g = test::DecodeWithGiflib(gif.bytes);
    ASSERT_TRUE(g.ok) << g.message;
    EXPECT_EQ(g.rgb, CanvasRgb(want));
  }
}

TEST(GifDecoder, InterlacedRowsComeInFourPasses) {
  const int w = 3, h = 11;
  Bytes rowsInFileOrder;
  const int order[] = {0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9};
  for (int r : order)
    for (int c = 0; c < w; ++c) rowsInFileOrder.push_back(static_cast<uint8_t>(r));
  GifBuilder gif(w, h, 4);
  gif.Frame(0, 0, w, h, rowsInFileOrder, 4, LzwFullTable::kClear, true);
  gif.Trailer();
  GifStill still;
  ASSERT_EQ(DecodeGifStill(gif.bytes.data(), gif.bytes.size(), still), GifError::kNone);
  for (int r = 0; r < h; ++r) EXPECT_EQ(still.canvas[static_cast<size_t>(r) * w], Grey(r)) << r;
}

TEST(GifDecoder, DisposalRestoresBackgroundOrThePreviousCanvas) {
  // Frame 1 fills the 2 x 1 screen with 1s; frame 2 puts a 5 at (0, 0) with disposal k; frame 3
  // puts a 7 at (1, 0). Before frame 3 the pixel (0, 0) is kept (1), cleared to the background
  // (2), or restored to what it was before frame 2 (3).
  struct Case {
    int disposal;
    uint32_t after;
  } cases[] = {{1, Grey(5)}, {2, Grey(3)}, {3, Grey(1)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.disposal);
    GifBuilder gif(2, 1, 3, 3);
    gif.Frame(0, 0, 2, 1, {1, 1}, 3);
    gif.GraphicControl(c.disposal, 7, -1);
    gif.Frame(0, 0, 1, 1, {5}, 3);
    gif.Frame(1, 0, 1, 1, {7}, 3);
    gif.Trailer();
    GifDecoder d;
    ASSERT_EQ(d.Open(gif.bytes.data(), gif.bytes.size()), GifError::kNone);
    bool ended = false;
    ASSERT_EQ(d.NextFrame(ended), GifError::kNone);
    ASSERT_EQ(d.NextFrame(ended), GifError::kNone);
    EXPECT_EQ(d.delay(), 7);
    EXPECT_EQ(d.canvas(), (std::vector<uint32_t>{Grey(5), Grey(1)}));
    ASSERT_EQ(d.NextFrame(ended), GifError::kNone);
    EXPECT_EQ(d.canvas(), (std::vector<uint32_t>{c.after, Grey(7)}));
  }
}

TEST(GifDecoder, DamagedFilesGiveAReasonAndCutDataLoadsWhatItHolds) {
  GifBuilder base(20, 10, 4);
  Bytes indices(200);
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = static_cast<uint8_t>(i % 13);
  base.Frame(0, 0, 20, 10, indices, 4);
  base.Trailer();

  struct Case {
    std::string name;
    Bytes bytes;
    GifError want;
  };
  std::vector<Case> cases;
  cases.push_back({"not a GIF", {'G', 'I', 'F', '8', '8', 'a', 0, 0}, GifError::kBadSignature});
  cases.push_back(
      {"header only", Bytes(base.bytes.begin(), base.bytes.begin() + 10), GifError::kFileEnded});
  cases.push_back({"cut in the colour table", Bytes(base.bytes.begin(), base.bytes.begin() + 20),
                   GifError::kFileEnded});
  Bytes noImage(base.bytes.begin(), base.bytes.begin() + 13 + 48);
  noImage.push_back(0x3B);
  cases.push_back({"trailer before any image", noImage, GifError::kNoImage});
  Bytes badBlock(base.bytes.begin(), base.bytes.begin() + 13 + 48);
  badBlock.push_back(0x99);
  cases.push_back({"unknown block", badBlock, GifError::kBadBlock});
  // The first code after the clear code names a string not in the table: 4-bit indices, code
  // size 5, clear 16, then code 30.
  GifBuilder badCode(2, 1, 4);
  badCode.bytes.insert(badCode.bytes.end(), {0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0});
  badCode.RawData(4, {static_cast<uint8_t>(16 | 30 << 5), static_cast<uint8_t>(30 >> 3)});
  cases.push_back({"code not in the table", badCode.bytes, GifError::kBadCode});
  GifBuilder zero(0, 0, 1);
  zero.Frame(0, 0, 0, 0, {}, 2);
  cases.push_back({"sides of 0", zero.bytes, GifError::kBadImageSize});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GifStill still;
    EXPECT_EQ(DecodeGifStill(c.bytes.data(), c.bytes.size(), still), c.want);
    EXPECT_NE(std::string(GifErrorText(c.want)), "");
  }

  // Cut inside the image data: the pixels decoded so far, the rest background, the damage said.
  const size_t cut = base.bytes.size() - 40;
  GifStill still;
  ASSERT_EQ(DecodeGifStill(base.bytes.data(), cut, still), GifError::kNone);
  ASSERT_FALSE(still.damage.empty());
  EXPECT_NE(still.damage.find("of 200 pixels"), std::string::npos) << still.damage;
  EXPECT_EQ(still.canvas[0], Grey(0));
  EXPECT_EQ(still.canvas[199], Grey(0));  // background index 0
  EXPECT_EQ(still.canvas[5], Grey(5));

  // Every cut of the file ends in a result, never out of bounds (run under ASan in CI).
  for (size_t n = 0; n <= base.bytes.size(); ++n) {
    GifStill s;
    DecodeGifStill(base.bytes.data(), n, s);
  }
}

TEST(GifDecoder, RefusesACanvasAboveThePixelLimitBeforeAllocating) {
  GifBuilder gif(65535, 65535, 1);
  gif.Frame(0, 0, 1, 1, {1}, 2);
  gif.Trailer();
  GifStill still;
  EXPECT_EQ(DecodeGifStill(gif.bytes.data(), gif.bytes.size(), still), GifError::kSizeTooLarge);
}

}  // namespace
}  // namespace kelvaro

/*
 * Pins down the area-averaging resamplers and the scaled view that draws with them. Three
 * resamplers share one signature, so a parameterised suite runs each through fixed cases whose
 * expected values come from the integer arithmetic: the step is (source << 9) / output and the
 * norm is (output << 9) / source, per axis. Further tests compare ResampleArea with the
 * real-valued area mean, check the packed bytes at each screen depth, and require the two faster
 * resamplers to equal the plain one byte for byte. The ScrollView tests check that moving drawn
 * pixels and resampling only the new band leaves the same back buffer as a full redraw.
 */
#include "pipeline/resample.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "pipeline/view.h"

namespace kelvaro {
namespace {

using ResampleFn = void (*)(const ImageBuffer&, int, int, int, int, const ResampleRange&,
                            const ResampleTarget&);

// The callback takes (column, row), so the lambdas below read their first argument as x.
ImageBuffer Filled(int w, int h, const std::function<uint32_t(int, int)>& pixel) {
  ImageBuffer b;
  EXPECT_TRUE(b.Allocate(w, h));
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) b.Row(r)[c] = pixel(c, r);
  return b;
}

// Repeats the 0..255 level in the blue, green and red bytes.
uint32_t Grey(int v) { return static_cast<uint32_t>(v) * 0x010101u; }

// Resamples the whole source to outW x outH into a 32-bit image.
ImageBuffer Resample(ResampleFn fn, const ImageBuffer& src, int outW, int outH) {
  ImageBuffer out;
  EXPECT_TRUE(out.Allocate(outW, outH));
  // Any pixel the resampler fails to write keeps this marker and fails the value checks.
  std::fill(out.pixels.data(), out.pixels.data() + out.pixels.size(), 0xDEADBEEFu);
  fn(src, src.width, src.height, outW, outH, ResampleRange{0, outW - 1, 0, outH - 1},
     ImageTarget(out));
  return out;
}

class ResampleCheckValues : public testing::TestWithParam<ResampleFn> {};

TEST_P(ResampleCheckValues, AlternatingColumnsHalve) {
  const ImageBuffer src = Filled(4, 4, [](int c, int) { return Grey(c % 2 ? 255 : 0); });
  const ImageBuffer out = Resample(GetParam(), src, 2, 2);
  // The true mean is 127.5; the resampler rounds down, so 127 is expected.
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(out.pixels[i], Grey(127)) << i;
}

TEST_P(ResampleCheckValues, EnlargeTwoColumns) {
  const ImageBuffer src = Filled(2, 2, [](int c, int) { return Grey(c ? 255 : 0); });
  const ImageBuffer four = Resample(GetParam(), src, 4, 4);
  // 2 -> 3 columns: step 1024 / 3 = 341, norm 1536 / 2 = 768, product 261888 < 2^18, so even a
  // full white span loses a little on each axis.
  const ImageBuffer three = Resample(GetParam(), src, 3, 3);
  for (int r = 0; r < 4; ++r) {
    const int expected[] = {0, 0, 255, 255};
    for (int c = 0; c < 4; ++c) EXPECT_EQ(four.Row(r)[c], Grey(expected[c])) << r << "," << c;
  }
  for (int r = 0; r < 3; ++r) {
    // The middle span [341, 682) takes 171 units of black and 170 of white, giving 126. The last
    // span lies wholly in white, and its two floors give 255 -> 254 -> 253.
    const int expected[] = {0, 126, 253};
    for (int c = 0; c < 3; ++c) EXPECT_EQ(three.Row(r)[c], Grey(expected[c])) << r << "," << c;
  }
}

TEST_P(ResampleCheckValues, WhiteReductions) {
  struct Case {
    int w, h, outW, outH, value;
  };
  // Worked through: 4 -> 2 gives step 1024 times norm 256 = 2^18 exactly, so 255 survives. 1000 ->
  // 8 gives 64000 * 4 / 2^18 = 0.977, so 255 -> 249 -> 243. 1000 -> 3 gives 170666 * 1 / 2^18, so
  // 255 -> 166. A reduction beyond 512:1 makes the norm 0, so the result is black; exactly 512:1
  // (1024 -> 2) keeps the norm at 1.
  const Case cases[] = {{3, 3, 2, 2, 253},    {4, 4, 2, 2, 255},    {1000, 1000, 8, 8, 243},
                        {1000, 8, 3, 8, 166}, {2000, 4, 2, 4, 0},   {4, 1100, 4, 2, 0},
                        {1026, 2, 2, 2, 0},   {1024, 2, 2, 2, 255}, {70000, 2, 2, 2, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " -> " << c.outW << "x" << c.outH);
    const ImageBuffer src = Filled(c.w, c.h, [](int, int) { return Grey(255); });
    const ImageBuffer out = Resample(GetParam(), src, c.outW, c.outH);
    for (size_t i = 0; i < out.pixels.size(); ++i) ASSERT_EQ(out.pixels[i], Grey(c.value)) << i;
  }
}

TEST_P(ResampleCheckValues, OutputBelowTwoDrawsNothing) {
  const ImageBuffer src = Filled(4, 4, [](int, int) { return Grey(255); });
  // Each pair has a width or height below 2, and (0, 3) is an empty output; every pixel must stay
  // 0.
  for (auto [w, h] : {std::pair{1, 4}, {4, 1}, {1, 1}, {0, 3}}) {
    ImageBuffer out;
    ASSERT_TRUE(out.Allocate(4, 4));
    GetParam()(src, 4, 4, w, h, ResampleRange{0, 3, 0, 3}, ImageTarget(out));
    for (size_t i = 0; i < out.pixels.size(); ++i) EXPECT_EQ(out.pixels[i], 0u);
  }
}

// Sources wider than 65535 pixels: 100:1 blocks of a ramp, checked against the arithmetic done by
// hand: xStep = 51200, xNorm = 5, so a row average is (sum of 100 pixels * 512 * 5) >> 18, and the
// 1:1 vertical pass keeps it.
TEST_P(ResampleCheckValues, WideSourceUsesWideArithmetic) {
  // (100000 << 9) / 1000 = 51200. That is the step, and the norm is (1000 << 9) / 100000 = 5.
  const int w = 100000;
  const ImageBuffer src = Filled(w, 2, [](int c, int r) { return Grey((c * 7 + r) % 256); });
  const ImageBuffer out = Resample(GetParam(), src, w / 100, 2);
  for (int r = 0; r < 2; ++r) {
    for (int c = 0; c < w / 100; c += 97) {
      uint64_t sum = 0;
      for (int k = 0; k < 100; ++k) sum += static_cast<uint64_t>(((c * 100 + k) * 7 + r) % 256);
      // The expected value is computed in 64 bits. Every 97th output column is checked to keep the
      // test short.
      const uint32_t v = static_cast<uint32_t>((sum * 512 * 5) >> 18);
      ASSERT_EQ(out.Row(r)[c], Grey(static_cast<int>(v))) << r << "," << c;
    }
  }
}

// The third name, Fast, stands for ResampleArea itself.
INSTANTIATE_TEST_SUITE_P(All, ResampleCheckValues,
                         testing::Values(&ResampleAreaPlain, &ResampleAreaSeparable, &ResampleArea),
                         [](const testing::TestParamInfo<ResampleFn>& info) {
                           return info.param == &ResampleAreaPlain       ? std::string("Plain")
                                  : info.param == &ResampleAreaSeparable ? std::string("Separable")
                                                                         : std::string("Fast");
                         });

// Against the area mean in real numbers over the same spans: never brighter, and at most 2 levels
// below the mean scaled by the two truncation factors step * norm / 2^18 (one floor per axis).
TEST(ResampleArea, NeverBrighterThanTheAreaMean) {
  std::mt19937 rng(5);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int trial = 0; trial < 40; ++trial) {
    const int w = uniform(2, 60), h = uniform(2, 60), outW = uniform(2, 90), outH = uniform(2, 90);
    SCOPED_TRACE(testing::Message() << w << "x" << h << " -> " << outW << "x" << outH);
    const ImageBuffer src = Filled(w, h, [&](int, int) { return rng() & 0xFFFFFF; });
    const ImageBuffer out = Resample(&ResampleArea, src, outW, outH);
    // The step and norm are recomputed exactly as the resampler's arithmetic forms them. fx and fy
    // are the fraction of a full weight that survives the truncations on each axis.
    const uint64_t xStep = (uint64_t{static_cast<uint32_t>(w)} << 9) / outW;
    const uint64_t yStep = (uint64_t{static_cast<uint32_t>(h)} << 9) / outH;
    const double fx =
        static_cast<double>(xStep * ((uint64_t{static_cast<uint32_t>(outW)} << 9) / w)) / 262144;
    const double fy =
        static_cast<double>(yStep * ((uint64_t{static_cast<uint32_t>(outH)} << 9) / h)) / 262144;
    for (int r = 0; r < outH; ++r) {
      for (int c = 0; c < outW; ++c) {
        for (int shift : {0, 8, 16}) {
          // Overlap of the span [c * xStep, (c + 1) * xStep) with each source pixel, in 1/512.
          double sum = 0;
          for (int sy = 0; sy < h; ++sy) {
            const double oy = std::max(0.0, std::min<double>((r + 1) * yStep, (sy + 1) * 512.0) -
                                                std::max<double>(r * yStep, sy * 512.0));
            if (oy == 0) continue;
            for (int sx = 0; sx < w; ++sx) {
              const double ox = std::max(0.0, std::min<double>((c + 1) * xStep, (sx + 1) * 512.0) -
                                                  std::max<double>(c * xStep, sx * 512.0));
              sum += ox * oy * (src.Row(sy)[sx] >> shift & 0xFF);
            }
          }
          // This divides by the span area, not by 512^2, so the bound allows for spans shorter
          // than the source.
          const double mean = sum / (static_cast<double>(xStep) * static_cast<double>(yStep));
          const double v = out.Row(r)[c] >> shift & 0xFF;
          ASSERT_LE(v, mean + 1e-9) << r << "," << c;
          // Taking both factors, plus 2 levels for the floors, covers the shortfall seen in the
          // fixed cases, for example 253 for white at 3 -> 2.
          ASSERT_GE(v, mean * fx * fy - 2 - 1e-9) << r << "," << c;
        }
      }
    }
  }
}

// Screen targets get the packing of their depth, byte for byte in memory order, at the drawn
// offset; pixels outside the output are left alone.
TEST(ResampleArea, PacksForEachScreenDepth) {
  // A 4 -> 2 reduction has an exact 2^18 product on both axes, so every output pixel is exactly
  // this colour before packing.
  const ImageBuffer src = Filled(4, 4, [](int, int) { return 0xC86432u; });  // (200, 100, 50)
  const struct {
    int depth;
    std::vector<uint8_t> bytes;
  } cases[] = {{8, {0xD8}},
               {15, {0x86, 0x65}},
               {16, {0x26, 0xCB}},
               {24, {0x32, 0x64, 0xC8}},
               {32, {0x32, 0x64, 0xC8, 0x00}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "depth " << c.depth);
    // The 5x4 screen is filled with 0xEE, so a write outside the 2x2 output drawn at (3, 1) would
    // show up.
    const ScreenInfo s = MakeScreenInfo(5, 4, c.depth);
    std::vector<uint8_t> bb(static_cast<size_t>(s.pitch) * s.screenHeight, 0xEE);
    // Worked example at depth 15: 200 >> 3 = 25, 100 >> 3 = 12 and 50 >> 3 = 6 pack to 0x6586,
    // stored low byte first as 0x86, 0x65. At depth 16, green keeps 6 bits (25), which gives
    // 0xCB26.
    ResampleArea(src, 4, 4, 2, 2, ResampleRange{0, 1, 0, 1}, ScreenTarget(s, bb.data(), 3, 1));
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 5; ++x) {
        const bool inside = x >= 3 && y >= 1 && y <= 2;
        for (int i = 0; i < s.bytesPerPixel; ++i) {
          const uint8_t got =
              bb[static_cast<size_t>(y) * s.pitch + static_cast<size_t>(x) * s.bytesPerPixel + i];
          ASSERT_EQ(got, inside ? c.bytes[i] : 0xEE) << x << "," << y << " byte " << i;
        }
      }
    }
  }
}

// The separable and SSE2 resamplers equal the plain one bit for bit: random images, reductions
// (up to 600:1, beyond the 16-bit lane limit) and enlargements of each axis, random ranges,
// every screen depth, origins partly off the target.
TEST(ResampleArea, FastEqualsPlainOnRandomCases) {
  std::mt19937 rng(12345);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int depths[] = {8, 15, 16, 24, 32};
  for (int trial = 0; trial < 300; ++trial) {
    // Every tenth trial uses a wide source with an output of 1..4 columns, forcing reductions of
    // hundreds to one.
    const bool wide = trial % 10 == 9;
    const int w = wide ? uniform(200, 1300) : uniform(1, 90), h = uniform(1, 90);
    ImageBuffer src;
    // The buffer can be up to 3 columns and 2 rows larger than the w x h passed in, so the row
    // stride differs from the width used.
    ASSERT_TRUE(src.Allocate(w + uniform(0, 3), h + uniform(0, 2)));
    for (size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = rng() & 0xFFFFFF;
    // Output sizes of 1..4 also cover the below-two case that draws nothing. Sizes up to about 3w
    // cover enlargement.
    const int outW = wide || uniform(0, 3) == 0 ? uniform(1, 4) : uniform(2, 3 * w + 5);
    const int outH = uniform(0, 3) == 0 ? uniform(1, 4) : uniform(2, 3 * h + 5);
    const ScreenInfo screen = MakeScreenInfo(uniform(1, 70), uniform(1, 60), depths[trial % 5]);
    const int ox = uniform(-outW, screen.screenWidth), oy = uniform(-outH, screen.screenHeight);
    // Range ends may be negative, or may pass the output edge by up to 3.
    ResampleRange range{uniform(-3, outW), uniform(-3, outW + 3), uniform(-3, outH),
                        uniform(-3, outH + 3)};
    SCOPED_TRACE(testing::Message() << "trial " << trial << " " << w << "x" << h << " -> " << outW
                                    << "x" << outH << " depth " << screen.screenDepth);
    // All three buffers start at 0x5A, so bytes a resampler leaves alone are compared too.
    std::vector<uint8_t> plain(static_cast<size_t>(screen.pitch) * screen.screenHeight, 0x5A);
    std::vector<uint8_t> fast = plain, separable = plain;
    ResampleAreaPlain(src, w, h, outW, outH, range, ScreenTarget(screen, plain.data(), ox, oy));
    ResampleArea(src, w, h, outW, outH, range, ScreenTarget(screen, fast.data(), ox, oy));
    ResampleAreaSeparable(src, w, h, outW, outH, range,
                          ScreenTarget(screen, separable.data(), ox, oy));
    ASSERT_EQ(plain, fast);
    ASSERT_EQ(plain, separable);
  }
}

// Scrolling a scaled view (moving the drawn pixels and resampling the new band) leaves the same
// BackBuffer as a full redraw at the new offsets.
TEST(ScrollView, EqualsFullRedraw) {
  std::mt19937 rng(99);
  auto uniform = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  ImageBuffer src;
  ASSERT_TRUE(src.Allocate(37, 29));
  for (size_t i = 0; i < src.pixels.size(); ++i) src.pixels[i] = rng() & 0xFFFFFF;
  const float scales[][2] = {{2, 1}, {1.5f, 1.3f}, {0.7f, 1}, {3.1f, 0.4f}};
  const int depths[] = {8, 15, 16, 24, 32};
  const uint32_t background = 0x00123456;
  for (int depth : depths) {
    const ScreenInfo s = MakeScreenInfo(48, 36, depth);
    const uint32_t bg = PackPixel(depth, background);
    for (const auto& sa : scales) {
      ViewState v;
      v.scale = sa[0];
      v.aspect = sa[1];
      ComputeDisplaySize(v, 37, 29);
      ComputeVisibleArea(v, s);
      std::vector<uint8_t> bb(static_cast<size_t>(s.pitch) * s.screenHeight, 0);
      ResampleView(v, s, bb.data(), src, 37, 29);
      FillBorders(v, s, bb.data(), bg);
      for (int step = 0; step < 40; ++step) {
        // Kind 1 moves only vertically, kind 2 only horizontally, and kinds 0 and 3 move both
        // ways.
        const int kind = uniform(0, 3);
        const int dx = kind == 1 ? 0 : uniform(-70, 70);
        const int dy = kind == 2 ? 0 : uniform(-70, 70);
        SCOPED_TRACE(testing::Message() << "depth " << depth << " scale " << sa[0] << " step "
                                        << step << " move " << dx << "," << dy);
        v.offsetX += dx;
        v.offsetY += dy;
        ClampView(v, s);
        ClampOffsetsBelow(v);
        // A single scroll moves at most the screen size minus one (47 of 48, 35 of 36) from the
        // drawn offset. The scroll functions clamp the offset to this range.
        const int expectedX = std::clamp(v.offsetX, v.drawnOffsetX - 47, v.drawnOffsetX + 47);
        const int expectedY = std::clamp(v.offsetY, v.drawnOffsetY - 35, v.drawnOffsetY + 35);
        if (v.offsetX != v.drawnOffsetX) ScrollViewX(v, s, bb.data(), src, 37, 29);
        if (v.offsetY != v.drawnOffsetY) ScrollViewY(v, s, bb.data(), src, 37, 29);
        FillBorders(v, s, bb.data(), bg);
        ASSERT_EQ(v.offsetX, expectedX);
        ASSERT_EQ(v.offsetY, expectedY);
        ASSERT_EQ(v.drawnOffsetX, v.offsetX);
        ASSERT_EQ(v.drawnOffsetY, v.offsetY);

        // The full redraw starts from a copy of the scrolled state with the visible area
        // recomputed, on a zeroed buffer.
        ViewState full = v;
        ComputeVisibleArea(full, s);
        std::vector<uint8_t> expected(bb.size(), 0);
        ResampleView(full, s, expected.data(), src, 37, 29);
        FillBorders(full, s, expected.data(), bg);
        ASSERT_EQ(bb, expected);
      }
    }
  }
}

// Scrolling down by 8 rows while the image's bottom edge stays on the screen only moves rows: a
// black source proves nothing is resampled, and the 8 rows below become background.
TEST(ScrollView, SmallScrollMovesWithoutResampling) {
  const ScreenInfo s = MakeScreenInfo(40, 40, 32);
  ImageBuffer src, black;
  ASSERT_TRUE(src.Allocate(10, 10));
  ASSERT_TRUE(black.Allocate(10, 10));
  for (size_t i = 0; i < src.pixels.size(); ++i)
    src.pixels[i] = 0x102030u + static_cast<uint32_t>(i) * 0x010101u;
  ViewState v;
  v.scale = 2;
  v.offsetX = 5;
  v.offsetY = -10;  // rows 0..9 of the displayed image lie above the screen; bottom at row 9
  ComputeDisplaySize(v, 10, 10);
  ComputeVisibleArea(v, s);
  std::vector<uint8_t> bb(static_cast<size_t>(s.pitch) * s.screenHeight, 0);
  ResampleView(v, s, bb.data(), src, 10, 10);
  FillBorders(v, s, bb.data(), 0xFFFFFF);
  // The displayed image is 20 rows tall at scale 2. Moving 8 more rows up leaves its bottom edge
  // on the screen.
  v.offsetY -= 8;
  // With a black source, any resampled band would turn black and differ from the redraw made from
  // src.
  ScrollViewY(v, s, bb.data(), black, 10, 10);
  FillBorders(v, s, bb.data(), 0xFFFFFF);

  ViewState full = v;
  ComputeVisibleArea(full, s);
  std::vector<uint8_t> expected(bb.size(), 0);
  ResampleView(full, s, expected.data(), src, 10, 10);
  FillBorders(full, s, expected.data(), 0xFFFFFF);
  EXPECT_EQ(bb, expected);
  uint32_t below;
  std::memcpy(&below, bb.data() + 5 * s.pitch + 6 * 4, 4);  // row 5: was image, now below it
  EXPECT_EQ(below, 0xFFFFFFu);
}

TEST(ScrollView, JumpLimitedToScreenSizeMinusOne) {
  const ScreenInfo s = MakeScreenInfo(30, 20, 16);
  ImageBuffer src;
  ASSERT_TRUE(src.Allocate(100, 100));
  ViewState v;
  v.scale = 1.5f;
  ComputeDisplaySize(v, 100, 100);
  ComputeVisibleArea(v, s);
  std::vector<uint8_t> bb(static_cast<size_t>(s.pitch) * s.screenHeight, 0);
  // The source is allocated but never filled; only the offsets are checked here.
  v.offsetY = -100;
  v.offsetX = -100;
  ScrollViewX(v, s, bb.data(), src, 100, 100);
  ScrollViewY(v, s, bb.data(), src, 100, 100);
  // The drawn offset was 0, so a jump to -100 is cut to -(30 - 1) and -(20 - 1).
  EXPECT_EQ(v.offsetX, -29);
  EXPECT_EQ(v.offsetY, -19);
  EXPECT_EQ(v.drawnOffsetY, -19);
}

}  // namespace
}  // namespace kelvaro

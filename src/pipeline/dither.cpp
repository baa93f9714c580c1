/*
 * Dithers a pixel area in place before each pixel is mapped to a colour set through a
 * ColorMatcher. Ordered dithering adds an offset to each channel before matching. The offset comes
 * from the pixel's rank in a tiled threshold map (recursive Bayer or void-and-cluster blue noise)
 * and is scaled by a per-channel spread and a 0..100 strength. Error diffusion instead spreads
 * each pixel's matching error to later neighbours through a kernel of weighted taps. Pattern
 * dithering picks, by threshold rank, one entry from a luma-sorted list of palette candidates
 * built per colour. The threshold maps are function-local statics, built on first use and then
 * shared by every call.
 */
#include "pipeline/dither.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "core/color_params.h"
#include "core/options.h"

namespace kelvaro {

namespace {

// Floor division for any combination of signs (d must not be 0): -7 / 2 gives q = -3 with
// remainder -1, and since the signs differ the result becomes -4. RoundDiv builds on it, so its
// half-up rounding also holds for negative errors: RoundDiv(-3, 2) = FloorDiv(-4, 4) = -1.
int64_t FloorDiv(int64_t a, int64_t d) {
  const int64_t q = a / d;
  return (a % d != 0 && ((a < 0) != (d < 0))) ? q - 1 : q;
}

// a / d rounded half up (d > 0).
int64_t RoundDiv(int64_t a, int64_t d) { return FloorDiv(2 * a + d, 2 * d); }

// Works on 64-bit input, so sums of a channel and a large offset or error are clamped without
// overflowing first.
int ClampChannel(int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, 255)); }

// Word layout shared with ColorQuantizer::QuantizeWord: red << 16 | green << 8 | blue, with the
// fourth byte 0. ChannelOf uses the same order, so channel 0 is blue and channel 2 is red.
uint32_t Pack(int blue, int green, int red) {
  return static_cast<uint32_t>(red) << 16 | static_cast<uint32_t>(green) << 8 |
         static_cast<uint32_t>(blue);
}
int ChannelOf(uint32_t w, int ch) { return static_cast<int>((w >> (8 * ch)) & 0xFF); }

// Only these three kinds use a threshold map; every other kind takes the diffusion paths.
bool IsOrdered(DitherKind k) {
  return k == DitherKind::kBayer4 || k == DitherKind::kBayer8 || k == DitherKind::kBlueNoise;
}

// Any kind other than the two Bayer kinds gets the blue-noise map, so callers pass only ordered
// kinds here.
const ThresholdMap& MapOf(DitherKind kind) {
  static const ThresholdMap bayer4 = BayerMap(4);
  static const ThresholdMap bayer8 = BayerMap(8);
  if (kind == DitherKind::kBayer4) return bayer4;
  if (kind == DitherKind::kBayer8) return bayer8;
  return BlueNoiseMap();
}

// Strength is a percentage: each offset or error share is multiplied by it and later divided by
// 100.
int Strength(const DitherSettings& s) { return std::clamp(s.strength, 0, 100); }

// Clamps the area to the buffer; false when nothing is left to do.
bool ClampArea(const ImageBuffer& image, int& width, int& height) {
  width = std::min(width, image.width);
  height = std::min(height, image.height);
  return width > 0 && height > 0;
}

}  // namespace

// Gives kNone, and any value that is none of the listed enumerators, the same result.
const char* DitherKindName(DitherKind kind) {
  switch (kind) {
    case DitherKind::kNone:
      return "";
    case DitherKind::kBayer4:
      return "bayer4";
    case DitherKind::kBayer8:
      return "bayer8";
    case DitherKind::kBlueNoise:
      return "bluenoise";
    case DitherKind::kFloydSteinberg:
      return "floyd";
    case DitherKind::kAtkinson:
      return "atkinson";
    case DitherKind::kSierraLite:
      return "sierralite";
    case DitherKind::kJarvisJudiceNinke:
      return "jjn";
  }
  return "";
}

// Numbers outside 0..kDitherKindCount-1 give kNone; numbers inside are cast directly.
DitherKind DitherKindOf(int number) {
  return number >= 0 && number < kDitherKindCount ? static_cast<DitherKind>(number)
                                                  : DitherKind::kNone;
}

// Builds the map by doubling: each step tiles the previous ranks times 4 into four quadrants
// offset by 0, 2, 3 and 1. From side 1 the first step gives {0, 2; 3, 1}. The side reached is the
// smallest power of two not below `side` (1 for side <= 1), and each rank 0..side*side-1 occurs
// exactly once.
ThresholdMap BayerMap(int side) {
  ThresholdMap m;
  m.side = 1;
  m.rank = {0};
  while (m.side < side) {
    const int s = m.side, n = 2 * s;
    std::vector<uint16_t> next(static_cast<size_t>(n) * n);
    constexpr int kQuadrant[2][2] = {{0, 2}, {3, 1}};
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x)
        next[static_cast<size_t>(y) * n + x] = static_cast<uint16_t>(
            4 * m.rank[static_cast<size_t>(y % s) * s + x % s] + kQuadrant[y / s][x / s]);
    m.side = n;
    m.rank = std::move(next);
  }
  return m;
}

// Ulichney, "The void-and-cluster method for dither array generation" (1993). The energy of a
// point is the sum of a Gaussian of the toroidal distance to every set point; the tightest
// cluster is the set point of highest energy, the largest void the empty point of lowest.
// Ties go to the lowest index, so the map is the same on every run.
ThresholdMap VoidAndClusterMap(int side) {
  // The map holds n = side * side ranks in uint16_t, so side may be at most 256.
  const int n = side * side;
  constexpr double kSigma = 1.5;  // Ulichney's choice: smaller gives grainier, larger blotchier
  std::vector<double> kernel(static_cast<size_t>(n));
  for (int dy = 0; dy < side; ++dy)
    for (int dx = 0; dx < side; ++dx) {
      // Toroidal distance on each axis, so the map tiles without seams: with side 64, dx = 60
      // counts as 4.
      const int ty = std::min(dy, side - dy), tx = std::min(dx, side - dx);
      kernel[static_cast<size_t>(dy) * side + dx] =
          std::exp(-(tx * tx + ty * ty) / (2 * kSigma * kSigma));
    }
  std::vector<uint8_t> pattern(static_cast<size_t>(n), 0);
  std::vector<double> energy(static_cast<size_t>(n), 0.0);
  // Sets or clears one point and adds or removes its kernel from the energy of every point. Each
  // call therefore costs n steps, which keeps `energy` equal to the sum over the set points.
  auto toggle = [&](int at, bool on) {
    pattern[static_cast<size_t>(at)] = on ? 1 : 0;
    const int ay = at / side, ax = at % side;
    const double sign = on ? 1.0 : -1.0;
    for (int y = 0; y < side; ++y) {
      const int dy = (y - ay + side) % side;
      for (int x = 0; x < side; ++x) {
        const int dx = (x - ax + side) % side;
        energy[static_cast<size_t>(y) * side + x] += sign * kernel[static_cast<size_t>(dy) * side + dx];
      }
    }
  };
  // Returns the index of the highest-energy set point (highest) or the lowest-energy empty point.
  // Strict comparisons keep the lowest index on ties, and the result is -1 when no point has
  // `value`.
  auto extreme = [&](uint8_t value, bool highest) {
    int best = -1;
    for (int i = 0; i < n; ++i) {
      if (pattern[static_cast<size_t>(i)] != value) continue;
      if (best < 0 || (highest ? energy[static_cast<size_t>(i)] > energy[static_cast<size_t>(best)]
                               : energy[static_cast<size_t>(i)] < energy[static_cast<size_t>(best)]))
        best = i;
    }
    return best;
  };
  // Initial pattern: a tenth of the points from a fixed linear congruential sequence.
  const int ones = std::max(1, n / 10);
  // A fixed seed makes the initial pattern, and with it the map, the same on every run.
  uint32_t seed = 12345;
  for (int placed = 0; placed < ones;) {
    seed = seed * 1103515245u + 12345u;
    const int at = static_cast<int>((seed >> 8) % static_cast<uint32_t>(n));
    if (!pattern[static_cast<size_t>(at)]) {
      toggle(at, true);
      ++placed;
    }
  }
  // Spread it: move the tightest cluster into the largest void until that changes nothing.
  for (int guard = 0; guard < 4 * n; ++guard) {
    // Removing before searching for the void lets the removed point itself be found as the largest
    // void; that is the stop condition checked below.
    const int cluster = extreme(1, true);
    toggle(cluster, false);
    const int gap = extreme(0, false);
    toggle(gap, true);
    // When the void found is the point just removed, the pattern is stable. guard caps the loop at
    // 4 * n moves in case it never settles.
    if (gap == cluster) break;
  }
  ThresholdMap m;
  m.side = side;
  m.rank.assign(static_cast<size_t>(n), 0);
  // Both phases start from the same settled pattern: phase 1 empties a copy, and phase 2 needs the
  // original set points and their energy back.
  const std::vector<uint8_t> initial = pattern;
  const std::vector<double> initialEnergy = energy;
  // Phase 1: ranks below `ones`, removing the tightest cluster each time.
  for (int rank = ones - 1; rank >= 0; --rank) {
    const int cluster = extreme(1, true);
    toggle(cluster, false);
    m.rank[static_cast<size_t>(cluster)] = static_cast<uint16_t>(rank);
  }
  // Phases 2 and 3: the remaining ranks, filling the largest void each time.
  pattern = initial;
  // Phase 1 ranked exactly the `ones` set points and this phase ranks the n - ones empty ones, so
  // every point gets one rank.
  energy = initialEnergy;
  for (int rank = ones; rank < n; ++rank) {
    const int gap = extreme(0, false);
    toggle(gap, true);
    m.rank[static_cast<size_t>(gap)] = static_cast<uint16_t>(rank);
  }
  return m;
}

// C++ initialises a function-local static once, even when several threads call this first.
const ThresholdMap& BlueNoiseMap() {
  // 64 x 64 repeats seldom enough to show no pattern on photographs; building it costs
  // 4096 energy updates of 4096 points (a few tens of milliseconds), once.
  static const ThresholdMap map = VoidAndClusterMap(64);
  return map;
}

// Each tap is dx, dy and weight, and shares are divided by the divisor. Floyd-Steinberg, Sierra
// Lite and Jarvis-Judice-Ninke weights add up to their divisor; Atkinson's add up to 6 of 8.
DiffusionKernel DiffusionKernelOf(DitherKind kind) {
  switch (kind) {
    case DitherKind::kFloydSteinberg:  // Floyd and Steinberg (1976)
      return {{{1, 0, 7}, {-1, 1, 3}, {0, 1, 5}, {1, 1, 1}}, 16};
    case DitherKind::kAtkinson:  // Bill Atkinson (Apple): 6/8 of the error, the rest dropped
      return {{{1, 0, 1}, {2, 0, 1}, {-1, 1, 1}, {0, 1, 1}, {1, 1, 1}, {0, 2, 1}}, 8};
    case DitherKind::kSierraLite:  // Frankie Sierra's two-row "Sierra Lite" (1990)
      return {{{1, 0, 2}, {-1, 1, 1}, {0, 1, 1}}, 4};
    case DitherKind::kJarvisJudiceNinke:  // Jarvis, Judice and Ninke (1976)
      return {{{1, 0, 7},
               {2, 0, 5},
               {-2, 1, 3},
               {-1, 1, 5},
               {0, 1, 7},
               {1, 1, 5},
               {2, 1, 3},
               {-2, 2, 1},
               {-1, 2, 3},
               {0, 2, 5},
               {1, 2, 3},
               {2, 2, 1}},
              48};
    // Non-diffusion kinds get a kernel with no taps.
    default:
      return {};
  }
}

// The same arithmetic as DitherImage, written directly: offsets are computed per pixel and the
// error is kept for the whole area in 64 bits, not in a ring of rows.
void DitherImagePlain(ImageBuffer& image, int width, int height, const DitherSettings& settings,
                      const ColorMatcher& matcher, const DitherSpread& spread) {
  if (!ClampArea(image, width, height)) return;
  const int strength = Strength(settings);
  if (IsOrdered(settings.kind)) {
    const ThresholdMap& map = MapOf(settings.kind);
    // Offset formula: (2t + 1 - n) / (2n) runs over about -1/2..1/2, and it is scaled by spread
    // and strength / 100. With n = 16, spread 32 and strength 100, rank 0 gives FloorDiv(-15 *
    // 3200, 3200) = -15 and rank 15 gives +15.
    const int64_t n = static_cast<int64_t>(map.side) * map.side;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        uint32_t& px = image.Row(y)[x];
        const int64_t t = map.rank[static_cast<size_t>(y % map.side) * map.side + x % map.side];
        int v[3];
        for (int ch = 0; ch < 3; ++ch)
          v[ch] = ClampChannel(ChannelOf(px, ch) +
                               FloorDiv((2 * t + 1 - n) * spread[ch] * strength, 200 * n));
        px = (px & 0xFF000000u) | matcher.Match(Pack(v[0], v[1], v[2]));
      }
    return;
  }
  const DiffusionKernel kernel = DiffusionKernelOf(settings.kind);
  // Error is stored in units of 1 / (divisor * 100), so shares need no division until they are
  // used. A Floyd-Steinberg right tap with error 16 at strength 100 adds 11200, which
  // RoundDiv(11200, 1600) turns into 7.
  std::vector<int64_t> error(static_cast<size_t>(width) * height * 3, 0);
  const int64_t divisor = static_cast<int64_t>(kernel.divisor) * 100;
  for (int y = 0; y < height; ++y) {
    // Serpentine: odd rows run right to left, and the tap dx values are mirrored to match.
    const bool reverse = settings.serpentine && (y & 1);
    for (int i = 0; i < width; ++i) {
      const int x = reverse ? width - 1 - i : i;
      uint32_t& px = image.Row(y)[x];
      int v[3];
      // The error is taken from the clamped value v, so any part of the error pushed past 0..255
      // is lost.
      for (int ch = 0; ch < 3; ++ch)
        v[ch] = ClampChannel(ChannelOf(px, ch) +
                             RoundDiv(error[(static_cast<size_t>(y) * width + x) * 3 + ch], divisor));
      const uint32_t q = matcher.Match(Pack(v[0], v[1], v[2]));
      px = (px & 0xFF000000u) | q;
      // Taps that fall outside the area are skipped, and dy is never negative, so only the lower
      // edge and the sides need checks.
      for (const DiffusionTap& tap : kernel.taps) {
        const int tx = x + (reverse ? -tap.dx : tap.dx), ty = y + tap.dy;
        if (tx < 0 || tx >= width || ty >= height) continue;
        for (int ch = 0; ch < 3; ++ch)
          error[(static_cast<size_t>(ty) * width + tx) * 3 + ch] +=
              static_cast<int64_t>(v[ch] - ChannelOf(q, ch)) * strength * tap.weight;
      }
    }
  }
}

namespace {

// Precomputes the offsets for each rank and channel, so the per-pixel work is three adds, three
// clamps and one Match.
void OrderedDither(ImageBuffer& image, int width, int height, const ThresholdMap& map,
                   int strength, const ColorMatcher& matcher, const DitherSpread& spread) {
  // Offsets per rank and channel, computed once: the loop below only adds and clamps.
  const int side = map.side;
  const int64_t n = static_cast<int64_t>(side) * side;
  std::vector<std::array<int, 3>> offset(static_cast<size_t>(n));
  for (int64_t t = 0; t < n; ++t)
    for (int ch = 0; ch < 3; ++ch)
      offset[static_cast<size_t>(t)][ch] =
          static_cast<int>(FloorDiv((2 * t + 1 - n) * spread[ch] * strength, 200 * n));
  for (int y = 0; y < height; ++y) {
    uint32_t* row = image.Row(y);
    const uint16_t* ranks = map.rank.data() + static_cast<size_t>(y % side) * side;
    // mx follows x % side with a wrap in place of a division.
    for (int x = 0, mx = 0; x < width; ++x, mx = mx + 1 == side ? 0 : mx + 1) {
      const std::array<int, 3>& o = offset[ranks[mx]];
      const uint32_t w = row[x];
      const int b = std::clamp(static_cast<int>(w & 0xFF) + o[0], 0, 255);
      const int g = std::clamp(static_cast<int>((w >> 8) & 0xFF) + o[1], 0, 255);
      const int r = std::clamp(static_cast<int>((w >> 16) & 0xFF) + o[2], 0, 255);
      row[x] = (w & 0xFF000000u) | matcher.Match(Pack(b, g, r));
    }
  }
}

// Error rows as a ring of kRows rows, each padded by kPad entries on both sides so that the
// taps (|dx| <= 2, dy <= 2) never need a bounds check; the padding collects the error that
// falls outside the image and is cleared with its row.
void DiffuseDither(ImageBuffer& image, int width, int height, const DiffusionKernel& kernel,
                   bool serpentine, int strength, const ColorMatcher& matcher) {
  // Taps reach at most two rows down, so three rows cover the current row and its two targets. Row
  // y uses slot y % 3. The slot is cleared after the row is done and is reused for row y + 3.
  constexpr int kRows = 3, kPad = 2;
  const int stride = width + 2 * kPad;
  std::vector<int32_t> error(static_cast<size_t>(kRows) * stride * 3, 0);
  // Each slot holds stride pixels of three channels; pixel x sits at offset (x + kPad) * 3.
  auto rowOf = [&](int y) { return error.data() + static_cast<size_t>(y % kRows) * stride * 3; };
  // Shares are weight * strength * error, so dividing by divisor * 100 gives the same units as in
  // DitherImagePlain.
  const int32_t divisor = kernel.divisor * 100;
  // Shares are error * strength * weight: at most 255 * 100 * 7 each and at most the divisor's
  // worth per pixel (255 * 100 * 48 at most), well inside 32 bits.
  struct Tap {
    int dx, dy;
    int32_t weight;
  };
  // Taps beyond 16 are dropped; the largest kernel here has 12.
  std::array<Tap, 16> taps{};
  const int tapCount = static_cast<int>(std::min<size_t>(kernel.taps.size(), taps.size()));
  for (int i = 0; i < tapCount; ++i)
    taps[i] = {kernel.taps[i].dx, kernel.taps[i].dy, kernel.taps[i].weight * strength};
  for (int y = 0; y < height; ++y) {
    const bool reverse = serpentine && (y & 1);
    int32_t* current = rowOf(y);
    // Indexed by a tap's dy. Rows past the last one land in slots that are never read.
    int32_t* below[3] = {current, rowOf(y + 1), rowOf(y + 2)};
    uint32_t* row = image.Row(y);
    for (int i = 0; i < width; ++i) {
      const int x = reverse ? width - 1 - i : i;
      int32_t* e = current + (x + kPad) * 3;
      const uint32_t w = row[x];
      int v[3];
      // FloorDiv(2e + D, 2D) is RoundDiv(e, D), rounding half up just like the plain version.
      for (int ch = 0; ch < 3; ++ch)
        v[ch] = ClampChannel(ChannelOf(w, ch) + static_cast<int64_t>(
                                                    FloorDiv(2 * static_cast<int64_t>(e[ch]) + divisor,
                                                             2 * static_cast<int64_t>(divisor))));
      const uint32_t q = matcher.Match(Pack(v[0], v[1], v[2]));
      row[x] = (w & 0xFF000000u) | q;
      // Error of the clamped value against the match; the caller's strength is already folded into
      // each tap weight.
      const int d[3] = {v[0] - ChannelOf(q, 0), v[1] - ChannelOf(q, 1), v[2] - ChannelOf(q, 2)};
      for (int k = 0; k < tapCount; ++k) {
        const Tap& t = taps[k];
        // x + dx + kPad stays within 0..width + 3 for |dx| <= 2, inside the stride width + 4, so
        // no check is needed.
        int32_t* target = below[t.dy] + (x + (reverse ? -t.dx : t.dx) + kPad) * 3;
        target[0] += d[0] * t.weight;
        target[1] += d[1] * t.weight;
        target[2] += d[2] * t.weight;
      }
    }
    // Clearing here also removes the padding, which collected error that fell off the edges.
    std::fill(current, current + static_cast<size_t>(stride) * 3, 0);
  }
}

}  // namespace

// Dispatches on the kind: ordered kinds get the threshold offsets, and every other kind goes to
// DiffuseDither with its kernel.
void DitherImage(ImageBuffer& image, int width, int height, const DitherSettings& settings,
                 const ColorMatcher& matcher, const DitherSpread& spread) {
  if (!ClampArea(image, width, height)) return;
  const int strength = Strength(settings);
  if (IsOrdered(settings.kind)) {
    OrderedDither(image, width, height, MapOf(settings.kind), strength, matcher, spread);
    return;
  }
  DiffuseDither(image, width, height, DiffusionKernelOf(settings.kind), settings.serpentine,
                strength, matcher);
}

// An empty palette becomes a single black entry, so Index always has an entry to return. The
// fourth byte of each entry is masked off.
PaletteMatcher::PaletteMatcher(const std::vector<uint32_t>& colors)
    : colors_(colors), memo_(size_t{1} << kMemoBits) {
  if (colors_.empty()) colors_.push_back(0);
  for (uint32_t& c : colors_) c &= 0xFFFFFFu;
  bgr_.reserve(colors_.size() * 3);
  for (uint32_t c : colors_) {
    bgr_.push_back(static_cast<uint8_t>(c & 0xFF));
    bgr_.push_back(static_cast<uint8_t>((c >> 8) & 0xFF));
    bgr_.push_back(static_cast<uint8_t>((c >> 16) & 0xFF));
  }
  // Build keeps a pointer into bgr_, so bgr_ is complete (reserved and filled) before this call
  // and is not changed afterwards.
  nearest_.Build(bgr_.data(), static_cast<int>(colors_.size()));
}

// Returns the first palette index at the smallest squared distance, the same choice as a linear
// scan.
int PaletteMatcher::Index(uint32_t rgb) const {
  rgb &= 0xFFFFFFu;
  // Bit 24 in the key means no key is 0, so a zero-filled slot never counts as a hit. The top
  // kMemoBits bits of the multiplied key choose the slot.
  const uint32_t key = 1u << 24 | rgb;
  auto& slot = memo_[(key * 2654435761u) >> (32 - kMemoBits)];
  if (slot[0] == key) return static_cast<int>(slot[1]);
  const int i = nearest_.Find(static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                              static_cast<int>((rgb >> 16) & 0xFF));
  slot = {key, static_cast<uint32_t>(i)};
  return i;
}

// Spread for a palette is the mean distance from each colour to its nearest other colour, rounded,
// and the same for all three channels. Black and white give about 441.67 each, so the spread is
// 442. Duplicate colours count as distance 0. The cost grows with the square of the palette size.
DitherSpread PaletteSpread(const std::vector<uint32_t>& colors) {
  // With fewer than two colours there is no neighbour distance, so no offset is added.
  if (colors.size() < 2) return {0, 0, 0};
  double sum = 0;
  for (size_t i = 0; i < colors.size(); ++i) {
    int64_t best = std::numeric_limits<int64_t>::max();
    for (size_t j = 0; j < colors.size(); ++j) {
      if (j == i) continue;
      int64_t d = 0;
      for (int ch = 0; ch < 3; ++ch) {
        const int64_t diff = ChannelOf(colors[i], ch) - ChannelOf(colors[j], ch);
        d += diff * diff;
      }
      best = std::min(best, d);
    }
    sum += std::sqrt(static_cast<double>(best));
  }
  const int s = static_cast<int>(std::lround(sum / static_cast<double>(colors.size())));
  return {s, s, s};
}

namespace {

// The weights add up to 1000, so the result is 1000 times a weighted mean of the channels; it is
// used only for ordering.
int Luma(uint32_t c) {
  return 299 * ChannelOf(c, 2) + 587 * ChannelOf(c, 1) + 114 * ChannelOf(c, 0);
}

// The candidate list of one colour, sorted by luma; `nearest` maps a word to a palette index.
template <typename Nearest>
std::array<uint16_t, kPatternCandidates> PatternCandidates(uint32_t rgb, int strength,
                                                           const std::vector<uint32_t>& colors,
                                                           const Nearest& nearest) {
  // Each step matches the colour plus the running error (scaled by strength) and then adds the
  // colour minus the chosen entry to that error. The list thus averages toward the colour, and
  // entries may repeat.
  std::array<uint16_t, kPatternCandidates> list{};
  int error[3] = {0, 0, 0};
  for (int i = 0; i < kPatternCandidates; ++i) {
    int goal[3];
    for (int ch = 0; ch < 3; ++ch)
      goal[ch] = ClampChannel(ChannelOf(rgb, ch) + FloorDiv(static_cast<int64_t>(error[ch]) * strength, 100));
    const int index = nearest(Pack(goal[0], goal[1], goal[2]));
    list[static_cast<size_t>(i)] = static_cast<uint16_t>(index);
    for (int ch = 0; ch < 3; ++ch)
      error[ch] += ChannelOf(rgb, ch) - ChannelOf(colors[static_cast<size_t>(index)], ch);
  }
  // Sorting by luma (index breaks ties) makes low ranks take the darker candidates. The ties keep
  // the order fixed for equal lumas.
  std::stable_sort(list.begin(), list.end(), [&](uint16_t a, uint16_t b) {
    const int la = Luma(colors[a]), lb = Luma(colors[b]);
    return la != lb ? la < lb : a < b;
  });
  return list;
}

}  // namespace

// Reference form of PatternDither: a linear nearest search (first minimum) and no memo.
void PatternDitherPlain(ImageBuffer& image, int width, int height, DitherKind kind, int strength,
                        const std::vector<uint32_t>& colors) {
  if (!ClampArea(image, width, height) || colors.empty()) return;
  strength = std::clamp(strength, 0, 100);
  auto nearest = [&](uint32_t rgb) {
    int best = 0;
    int64_t bestDistance = std::numeric_limits<int64_t>::max();
    for (size_t j = 0; j < colors.size(); ++j) {
      int64_t d = 0;
      for (int ch = 0; ch < 3; ++ch) {
        const int64_t diff = ChannelOf(rgb, ch) - ChannelOf(colors[j], ch);
        d += diff * diff;
      }
      if (d < bestDistance) bestDistance = d, best = static_cast<int>(j);
    }
    return best;
  };
  const ThresholdMap& map = MapOf(kind);
  const int n = map.side * map.side;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t& px = image.Row(y)[x];
      const auto list = PatternCandidates(px & 0xFFFFFFu, strength, colors, nearest);
      const int t = map.rank[static_cast<size_t>(y % map.side) * map.side + x % map.side];
      // Rank t takes candidate t * kPatternCandidates / n, so each candidate covers an equal share
      // of the map's ranks whenever kPatternCandidates divides n.
      px = (px & 0xFF000000u) | colors[list[static_cast<size_t>(t * kPatternCandidates / n)]];
    }
}

void PatternDither(ImageBuffer& image, int width, int height, DitherKind kind, int strength,
                   const PaletteMatcher& matcher) {
  if (!ClampArea(image, width, height)) return;
  strength = std::clamp(strength, 0, 100);
  const std::vector<uint32_t>& colors = matcher.colors();
  // Uses the matcher's colours, which are masked and never empty.
  auto nearest = [&](uint32_t rgb) { return matcher.Index(rgb); };
  const ThresholdMap& map = MapOf(kind);
  const int side = map.side, n = side * side;
  // Which candidate each rank takes, computed once.
  std::vector<uint8_t> slot(static_cast<size_t>(n));
  // Stored as uint8_t, so this holds while kPatternCandidates is at most 256.
  for (int t = 0; t < n; ++t) slot[static_cast<size_t>(t)] = static_cast<uint8_t>(t * kPatternCandidates / n);
  // Direct-mapped memo of candidate lists per colour: 4096 lists (about 160 KiB) catch the
  // repeated colours of photographs and flat areas; a miss costs kPatternCandidates searches.
  constexpr int kMemoBits = 12;
  // The memo lives for one call, so its lists always match this call's strength and palette.
  struct Entry {
    uint32_t key = 0;  // colour | 1 << 24; 0 = empty
    std::array<uint16_t, kPatternCandidates> list{};
  };
  std::vector<Entry> memo(size_t{1} << kMemoBits);
  for (int y = 0; y < height; ++y) {
    uint32_t* row = image.Row(y);
    const uint16_t* ranks = map.rank.data() + static_cast<size_t>(y % side) * side;
    for (int x = 0, mx = 0; x < width; ++x, mx = mx + 1 == side ? 0 : mx + 1) {
      const uint32_t w = row[x];
      // Bit 24 keeps every key apart from the empty value 0.
      const uint32_t key = (w & 0xFFFFFFu) | 1u << 24;
      Entry& e = memo[(key * 2654435761u) >> (32 - kMemoBits)];
      if (e.key != key) {
        e.key = key;
        e.list = PatternCandidates(w & 0xFFFFFFu, strength, colors, nearest);
      }
      row[x] = (w & 0xFF000000u) | colors[e.list[slot[ranks[mx]]]];
    }
  }
}

void ApplyPaletteColors(ImageBuffer& image, int width, int height,
                        const std::vector<uint32_t>& colors, const DitherSettings& settings) {
  // Built once; both paths reuse its nearest-colour grid and memo.
  const PaletteMatcher matcher(colors);
  // Candidate lists hold 16-bit indices; a larger palette (only stale tables are) gets the
  // nearest colour.
  if (IsOrdered(settings.kind) && colors.size() <= 65536) {
    // The strength passed here is already clamped to 0..100.
    PatternDither(image, width, height, settings.kind, Strength(settings), matcher);
    return;
  }
  // Error diffusion has no threshold, so no spread.
  DitherImage(image, width, height, settings, matcher, {0, 0, 0});
}

namespace {

// Adapts ColorQuantizer to ColorMatcher. The quantizer's candidate set (levels, intensity or
// custom map) becomes the colour set of the dither.
class QuantizerMatcher : public ColorMatcher {
 public:
  explicit QuantizerMatcher(const ColorReduction& p) : q_(p) {}
  uint32_t Match(uint32_t rgb) const override { return q_.QuantizeWord(rgb); }
  const ColorQuantizer& quantizer() const { return q_; }

 private:
  ColorQuantizer q_;
};

class GreyMatcher : public ColorMatcher {
 public:
  explicit GreyMatcher(int step) : step_(step) {}
  // Reads the blue byte only: the caller has made all three channels equal, and with equal spreads
  // every offset and error keeps them equal.
  uint32_t Match(uint32_t rgb) const override {
    // Rounds to the nearest multiple of step, upper on a tie for odd steps: step 85 maps 43 to (43
    // + 42) / 85 * 85 = 85.
    int q = (static_cast<int>(rgb & 0xFF) + step_ / 2) / step_ * step_;
    // With step 2, 255 rounds to 256 and is brought back to 254.
    if (q > 255) q -= step_;
    return static_cast<uint32_t>(q) * 0x010101u;
  }

 private:
  int step_;
};

}  // namespace

// ReduceColorSpace with dithering by settings in place of its checkerboard or Floyd-Steinberg
// flags, using the same candidate sets and the same greyscale conversion.
void ReduceColorSpaceDithered(ImageBuffer& image, int width, int height, const ColorReduction& p,
                              const DitherSettings& settings) {
  if (!ClampArea(image, width, height)) return;
  if (p.optionFlags & kGreyscale) {
    // Same level count as GreyLevels in color_reduce.cpp: the largest component count, used as
    // 2..256.
    const int levels = std::clamp(std::max({p.redLevels, p.greenLevels, p.blueLevels}), 2, 256);
    const int step = 255 / (levels - 1);
    for (int y = 0; y < height; ++y) {
      uint32_t* row = image.Row(y);
      for (int x = 0; x < width; ++x) {
        const uint32_t w = row[x];
        // The same weights and shift as GreyOf in color_reduce.cpp.
        const int grey = (30 * static_cast<int>(w & 0xFF) + 149 * static_cast<int>((w >> 8) & 0xFF) +
                          77 * static_cast<int>((w >> 16) & 0xFF)) >>
                         8;
        row[x] = (w & 0xFF000000u) | static_cast<uint32_t>(grey) * 0x010101u;
      }
    }
    // A spread of one level step lets the offsets span about one step around each value.
    DitherImage(image, width, height, settings, GreyMatcher(step), {step, step, step});
    return;
  }
  const bool useMap = (p.optionFlags & kUseCustomColorMap) != 0;
  // The same count as MapCount in color_reduce.cpp.
  const int mapCount = p.colorMap ? std::clamp(p.colorMapCount, 0, kColorMapCapacity) : 0;
  if (useMap && mapCount == 0) return;  // no candidate at all, as in ReduceColorSpace
  // On the heap, as in ReduceColorSpace, because of the size of the quantizer's tables.
  const auto matcher = std::make_unique<QuantizerMatcher>(p);
  DitherSpread spread;
  // Spread comes from the map's nearest-neighbour distances when a custom map is used, and
  // otherwise from the level steps.
  if (useMap) {
    std::vector<uint32_t> colors(static_cast<size_t>(mapCount));
    for (int i = 0; i < mapCount; ++i)
      colors[static_cast<size_t>(i)] = Pack(p.colorMap[3 * i], p.colorMap[3 * i + 1],
                                            p.colorMap[3 * i + 2]);
    // The mean nearest-neighbour distance is quadratic in the entries; a large map is sampled.
    if (colors.size() > 4096) colors.resize(4096);
    spread = PaletteSpread(colors);
  } else {
    const ColorQuantizer& q = matcher->quantizer();
    // Capped at 255 because a single level has step 510.
    spread = {std::min(q.Step(0), 255), std::min(q.Step(1), 255), std::min(q.Step(2), 255)};
  }
  DitherImage(image, width, height, settings, *matcher, spread);
}

}  // namespace kelvaro

#include "pipeline/color_reduce.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <type_traits>

#ifdef __SSE2__
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "core/color_params.h"
#include "core/options.h"

namespace kelvaro {

#ifdef __SSE2__
// How far ahead of the vector loop to prefetch. The loop is too long for the out-of-order core
// to keep many cache lines in flight by itself; 1 KiB (16 lines) ahead cut the in-place pass
// over the 12 MP photo from about 3.5x the time of a memcpy of it to about 1.1x on the
// development machine (bench/pipeline/color_bench.cpp).
constexpr int kPrefetchBytes = 1024;
#endif

namespace {

constexpr int kLargestDistance = 200000;  // more than 3 * 255 * 255

// Level count used for one component: the working range 1..256, or 1..128 with the intensity
// bit, so that no step comes out 0.
int ColorLevels(int levels, bool intensity) { return std::clamp(levels, 1, intensity ? 128 : 256); }

// stepC: 510 for a single level (the upper corner never fits, so the level is 0), otherwise
// (255 / (m * levels - 1)) * m.
int ColorStep(int levels, bool intensity) {
  const int m = intensity ? 2 : 1;
  const int l = ColorLevels(levels, intensity);
  if (l <= 1) return 510;
  return (255 / (m * l - 1)) * m;
}

struct ColorSteps {
  int blue, green, red, increment;
};

ColorSteps StepsOf(const ColorReduction& p) {
  const bool intensity = (p.optionFlags & kIntensityBit) != 0;
  ColorSteps s;
  s.blue = ColorStep(p.blueLevels, intensity);
  s.green = ColorStep(p.greenLevels, intensity);
  s.red = ColorStep(p.redLevels, intensity);
  s.increment = s.green >> 1;
  return s;
}

int MapCount(const ColorReduction& p) {
  if (p.colorMap == nullptr) return 0;
  return std::clamp(p.colorMapCount, 0, kColorMapCapacity);
}

uint8_t ClampByte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Grey levels: L is the largest count, used as 2..256.
struct GreyLevels {
  int step, quarter, half, threeQuarter;
  explicit GreyLevels(const ColorReduction& p) {
    const int l = std::clamp(std::max({p.redLevels, p.greenLevels, p.blueLevels}), 2, 256);
    step = 255 / (l - 1);
    quarter = step >> 2;
    half = step >> 1;
    threeQuarter = half + quarter;
  }
  // ((v + o) / step) * step, brought back below 256 by one step when it passes 255.
  int Round(int v, int offset) const {
    int q = (v + offset) / step * step;
    if (q > 255) q -= step;
    return q;
  }
};

int GreyOf(uint32_t w) {
  return (30 * static_cast<int>(w & 0xFF) + 149 * static_cast<int>((w >> 8) & 0xFF) +
          77 * static_cast<int>((w >> 16) & 0xFF)) >>
         8;
}

// Floyd-Steinberg: spreads error e of one channel (byte offset 0 blue, 1 green, 2 red) from
// pixel x of `row` to its right neighbour and to the three neighbours in `next` (null on the
// last row). Each share is e * weight >> 4 (arithmetic, rounding down); each neighbour byte is
// clamped, so error beyond 0..255 is lost.
inline void DiffuseError(uint8_t* row, uint8_t* next, int x, int width, int channel, int e) {
  const int at = 4 * x + channel;
  if (x + 1 < width) row[at + 4] = ClampByte(row[at + 4] + ((7 * e) >> 4));
  if (next == nullptr) return;
  if (x > 0) next[at - 4] = ClampByte(next[at - 4] + ((3 * e) >> 4));
  next[at] = ClampByte(next[at] + ((5 * e) >> 4));
  if (x + 1 < width) next[at + 4] = ClampByte(next[at + 4] + (e >> 4));
}

uint8_t* ByteRow(ImageBuffer& image, int r) { return reinterpret_cast<uint8_t*>(image.Row(r)); }

void ReduceGrey(ImageBuffer& image, int width, int height, const ColorReduction& p) {
  const GreyLevels g(p);
  const bool dithering = (p.optionFlags & kDithering) != 0;
  const bool diffusion = dithering && (p.optionFlags & kFloydSteinberg) != 0;
  if (!diffusion) {
    // Grey word per Y for the even and the odd cells.
    std::array<std::array<uint32_t, 256>, 2> table;
    for (int y = 0; y < 256; ++y) {
      const int even = g.Round(y, dithering ? g.threeQuarter : g.half);
      const int odd = g.Round(y, dithering ? g.quarter : g.half);
      table[0][y] = static_cast<uint32_t>(even) * 0x010101u;
      table[1][y] = static_cast<uint32_t>(odd) * 0x010101u;
    }
    for (int r = 0; r < height; ++r) {
      uint32_t* row = image.Row(r);
      for (int c = 0; c < width; ++c) {
        const uint32_t w = row[c];
        row[c] = (w & 0xFF000000u) | table[(r + c) & 1][GreyOf(w)];
      }
    }
    return;
  }
  // First pass: Y into the blue byte only. Second pass: round the blue byte (Y plus the errors
  // that reached it), write the grey, spread the error over the blue bytes.
  for (int r = 0; r < height; ++r) {
    uint32_t* row = image.Row(r);
    for (int c = 0; c < width; ++c)
      row[c] = (row[c] & 0xFFFFFF00u) | static_cast<uint32_t>(GreyOf(row[c]));
  }
  for (int r = 0; r < height; ++r) {
    uint8_t* row = ByteRow(image, r);
    uint8_t* next = r + 1 < height ? ByteRow(image, r + 1) : nullptr;
    for (int c = 0; c < width; ++c) {
      uint8_t* px = row + 4 * c;
      const int v = px[0];
      const int q = g.Round(v, g.half);
      px[0] = px[1] = px[2] = static_cast<uint8_t>(q);
      DiffuseError(row, next, c, width, 0, v - q);
    }
  }
}

}  // namespace

void NearestColorIndex::Build(const uint8_t* bgr, int count) {
  bgr_ = bgr;
  count_ = std::max(count, 0);
  // Finer cells prune better but cost cells x colours to build: 4 per axis for a handful of
  // colours, 8 up to 64 colours, 16 up to 4096 colours (16 M steps at most), 8 above (at most
  // 33 M steps for 65536).
  shift_ = count_ <= 8 ? 6 : count_ <= 64 ? 5 : count_ <= 4096 ? 4 : 5;
  cellsPerAxis_ = 256 >> shift_;
  const int cells = cellsPerAxis_ * cellsPerAxis_ * cellsPerAxis_;
  cellStart_.assign(static_cast<size_t>(cells) + 1, 0);
  candidates_.clear();
  if (count_ == 0) return;
  const int side = 1 << shift_;
  std::vector<int32_t> nearDistance(count_);
  for (int cell = 0; cell < cells; ++cell) {
    const int lo[3] = {(cell % cellsPerAxis_) * side, (cell / cellsPerAxis_ % cellsPerAxis_) * side,
                       (cell / (cellsPerAxis_ * cellsPerAxis_)) * side};
    int32_t bound = 1 << 30;
    for (int i = 0; i < count_; ++i) {
      int32_t nearSum = 0, farSum = 0;
      for (int ch = 0; ch < 3; ++ch) {
        const int v = bgr_[3 * i + ch], l = lo[ch], h = lo[ch] + side - 1;
        const int nearD = v < l ? l - v : v > h ? v - h : 0;
        const int farD = std::max(v - l, h - v);
        nearSum += nearD * nearD;
        farSum += farD * farD;
      }
      nearDistance[i] = nearSum;
      bound = std::min(bound, farSum);
    }
    const size_t start = candidates_.size();
    cellStart_[cell] = static_cast<int32_t>(start);
    for (int i = 0; i < count_; ++i)
      if (nearDistance[i] <= bound) candidates_.push_back({nearDistance[i], i});
    // Nearest to the cell first, so that the search can stop early.
    std::stable_sort(
        candidates_.begin() + static_cast<std::ptrdiff_t>(start), candidates_.end(),
        [](const Candidate& a, const Candidate& b) { return a.cellDistance < b.cellDistance; });
  }
  cellStart_[cells] = static_cast<int32_t>(candidates_.size());
}

int NearestColorIndex::Find(int blue, int green, int red) const {
  const int cell =
      (blue >> shift_) + cellsPerAxis_ * ((green >> shift_) + cellsPerAxis_ * (red >> shift_));
  // The first nearest colour is the smallest (distance, index). Candidates come in rising
  // distance to the cell, a lower bound of their distance to any point in it: once that bound
  // exceeds the best distance, no later candidate can win or tie.
  int best = 1 << 30, choice = 0;
  for (int32_t at = cellStart_[cell]; at < cellStart_[cell + 1]; ++at) {
    const Candidate& candidate = candidates_[at];
    if (candidate.cellDistance > best) break;
    const uint8_t* e = bgr_ + 3 * candidate.index;
    const int db = blue - e[0], dg = green - e[1], dr = red - e[2];
    const int d = db * db + dg * dg + dr * dr;
    if (d < best || (d == best && candidate.index < choice)) {
      best = d;
      choice = candidate.index;
    }
  }
  return choice;
}

ColorQuantizer::ColorQuantizer(const ColorReduction& p) {
  useMap_ = (p.optionFlags & kUseCustomColorMap) != 0;
  intensity_ = (p.optionFlags & kIntensityBit) != 0;
  colorMap_ = p.colorMap;
  colorMapCount_ = MapCount(p);
  if (useMap_) nearest_.Build(colorMap_, colorMapCount_);
  const ColorSteps s = StepsOf(p);
  steps_ = {s.blue, s.green, s.red};
  increment_ = s.increment;
  for (int ch = 0; ch < 3; ++ch) {
    const int step = steps_[ch];
    for (int v = 0; v < 256; ++v) {
      const int lo = v / step * step;
      const int hi = lo + step <= 255 ? lo + step : lo;
      const int raisedLo = lo + increment_ <= 255 ? lo + increment_ : lo;
      const int raisedHi = hi + increment_ <= 255 ? hi + increment_ : hi;
      const int dLo = (v - lo) * (v - lo), dHi = (v - hi) * (v - hi);
      const int dRaisedLo = (v - raisedLo) * (v - raisedLo);
      const int dRaisedHi = (v - raisedHi) * (v - raisedHi);
      // Ties go to the lower corner: its candidate number k has the channel's bit clear.
      plain_[ch][v] = static_cast<uint32_t>(dHi < dLo ? hi : lo) << (8 * ch);
      plainDistance_[ch][v] = std::min(dLo, dHi);
      raised_[ch][v] = static_cast<uint32_t>(dRaisedHi < dRaisedLo ? raisedHi : raisedLo)
                       << (8 * ch);
      raisedDistance_[ch][v] = std::min(dRaisedLo, dRaisedHi);
    }
  }
}

uint32_t ColorQuantizer::QuantizeWithMap(uint32_t rgb) const {
  if (colorMapCount_ == 0) return rgb;
  const uint32_t key = 1u << 24 | rgb;
  auto& slot = memo_[(key * 2654435761u) >> (32 - kMemoBits)];
  if (slot[0] == key) return slot[1];
  const int i = nearest_.Find(static_cast<int>(rgb & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
                              static_cast<int>((rgb >> 16) & 0xFF));
  const uint8_t* e = colorMap_ + 3 * i;
  const uint32_t q = static_cast<uint32_t>(e[2]) << 16 | static_cast<uint32_t>(e[1]) << 8 | e[0];
  slot = {key, q};
  return q;
}

Bgr QuantizeColorPlain(const ColorReduction& p, Bgr v) {
  int best = kLargestDistance;
  Bgr result = v;
  if (p.optionFlags & kUseCustomColorMap) {
    const int n = MapCount(p);
    for (int i = 0; i < n; ++i) {
      const uint8_t* e = p.colorMap + 3 * i;
      const int d = (v.blue - e[0]) * (v.blue - e[0]) + (v.green - e[1]) * (v.green - e[1]) +
                    (v.red - e[2]) * (v.red - e[2]);
      if (d < best) {
        best = d;
        result = Bgr{e[0], e[1], e[2]};
      }
    }
    return result;
  }
  const ColorSteps s = StepsOf(p);
  const int kMax = (p.optionFlags & kIntensityBit) ? 15 : 7;
  const int b0 = v.blue / s.blue * s.blue, g0 = v.green / s.green * s.green,
            r0 = v.red / s.red * s.red;
  for (int k = 0; k <= kMax; ++k) {
    int cb = b0, cg = g0, cr = r0;
    if ((k & 1) && cb + s.blue <= 255) cb += s.blue;
    if ((k & 2) && cg + s.green <= 255) cg += s.green;
    if ((k & 4) && cr + s.red <= 255) cr += s.red;
    if (k & 8) {
      if (cb + s.increment <= 255) cb += s.increment;
      if (cg + s.increment <= 255) cg += s.increment;
      if (cr + s.increment <= 255) cr += s.increment;
    }
    const int d = (v.blue - cb) * (v.blue - cb) + (v.green - cg) * (v.green - cg) +
                  (v.red - cr) * (v.red - cr);
    if (d < best) {
      best = d;
      result = Bgr{cb, cg, cr};
    }
  }
  return result;
}

namespace {

enum CandidateKind { kLevelCandidates, kIntensityCandidates, kMapCandidates };

// QuantizeWord with the candidate kind fixed at compile time.
template <int kind>
struct Grid {
  const ColorQuantizer& q;
  uint32_t operator()(uint32_t w) const { return q.QuantizeWord(w); }
};

// Nearest candidate, and with `dithering` the checkerboard correction on odd cells.
template <typename Quantize>
void QuantizeColors(ImageBuffer& image, int width, int height, const Quantize& quantize,
                    bool dithering) {
  for (int r = 0; r < height; ++r) {
    uint32_t* row = image.Row(r);
    for (int c = 0; c < width; ++c) {
      const uint32_t w = row[c];
      uint32_t q = quantize(w);
      if (dithering && ((r + c) & 1)) {
        // Odd cell: push each channel past the candidate by the same distance, quantise again.
        uint32_t pushed = 0;
        for (int shift = 0; shift < 24; shift += 8) {
          const int v = static_cast<int>((w >> shift) & 0xFF),
                    qv = static_cast<int>((q >> shift) & 0xFF);
          pushed |= static_cast<uint32_t>(ClampByte(2 * v - qv)) << shift;
        }
        q = quantize(pushed);
      }
      row[c] = (w & 0xFF000000u) | q;
    }
  }
}

template <typename Quantize>
void DiffuseColors(ImageBuffer& image, int width, int height, const Quantize& quantize) {
  for (int r = 0; r < height; ++r) {
    uint8_t* row = ByteRow(image, r);
    uint8_t* next = r + 1 < height ? ByteRow(image, r + 1) : nullptr;
    for (int c = 0; c < width; ++c) {
      uint8_t* px = row + 4 * c;
      const int vb = px[0], vg = px[1], vr = px[2];
      const uint32_t q = quantize(static_cast<uint32_t>(vr) << 16 | static_cast<uint32_t>(vg) << 8 |
                                  static_cast<uint32_t>(vb));
      const int qb = static_cast<int>(q & 0xFF), qg = static_cast<int>((q >> 8) & 0xFF),
                qr = static_cast<int>((q >> 16) & 0xFF);
      px[0] = static_cast<uint8_t>(qb);
      px[1] = static_cast<uint8_t>(qg);
      px[2] = static_cast<uint8_t>(qr);
      DiffuseError(row, next, c, width, 0, vb - qb);
      DiffuseError(row, next, c, width, 1, vg - qg);
      DiffuseError(row, next, c, width, 2, vr - qr);
    }
  }
}

// Plain nearest level, separable: per channel q = ((v + h) / step) * step with h = (step - 1) / 2
// (that is: the upper level when 2 (v - lower) > step, the lower one on a tie), brought back by
// one step when it passes 255.
void ReduceNearestLevel(ImageBuffer& image, int width, int height, const ColorQuantizer& q) {
  uint32_t table[3][256];
  for (int v = 0; v < 256; ++v) {
    const uint32_t w = q.QuantizeWord(static_cast<uint32_t>(v) * 0x010101u);
    table[0][v] = w & 0xFF;
    table[1][v] = w & 0xFF00;
    table[2][v] = w & 0xFF0000;
  }
#ifdef __SSE2__
  // SSE2 path: the division by the step as a multiply-high by a reciprocal, accepted only when
  // it gives the exact quotient for every value it can meet (checked here, once).
  uint16_t half[3], reciprocal[3];
  bool exact = true;
  for (int ch = 0; ch < 3 && exact; ++ch) {
    const int step = q.Step(ch);
    half[ch] = static_cast<uint16_t>((step - 1) / 2);
    reciprocal[ch] = static_cast<uint16_t>(std::min(65535, 65536 / step + 1));
    for (int v = 0; v < 256 && exact; ++v) {
      const int x = v + half[ch];
      int level = ((x * reciprocal[ch]) >> 16) * step;
      if (level > 255) level -= step;
      exact = static_cast<uint32_t>(level) << (8 * ch) == table[ch][v];
    }
  }
  if (exact) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i halves =
        _mm_setr_epi16(static_cast<int16_t>(half[0]), static_cast<int16_t>(half[1]),
                       static_cast<int16_t>(half[2]), 0, static_cast<int16_t>(half[0]),
                       static_cast<int16_t>(half[1]), static_cast<int16_t>(half[2]), 0);
    const __m128i reciprocals =
        _mm_setr_epi16(static_cast<int16_t>(reciprocal[0]), static_cast<int16_t>(reciprocal[1]),
                       static_cast<int16_t>(reciprocal[2]), 0, static_cast<int16_t>(reciprocal[0]),
                       static_cast<int16_t>(reciprocal[1]), static_cast<int16_t>(reciprocal[2]), 0);
    const __m128i steps =
        _mm_setr_epi16(static_cast<int16_t>(q.Step(0)), static_cast<int16_t>(q.Step(1)),
                       static_cast<int16_t>(q.Step(2)), 0, static_cast<int16_t>(q.Step(0)),
                       static_cast<int16_t>(q.Step(1)), static_cast<int16_t>(q.Step(2)), 0);
    const __m128i top = _mm_set1_epi16(255);
    const __m128i fourth = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    auto levels = [&](__m128i v16) {
      const __m128i quotient = _mm_mulhi_epu16(_mm_add_epi16(v16, halves), reciprocals);
      __m128i level = _mm_mullo_epi16(quotient, steps);
      level = _mm_sub_epi16(level, _mm_and_si128(_mm_cmpgt_epi16(level, top), steps));
      return level;
    };
    for (int r = 0; r < height; ++r) {
      uint32_t* row = image.Row(r);
      int c = 0;
      for (; c + 4 <= width; c += 4) {
        if ((c & 15) == 0)
          _mm_prefetch(reinterpret_cast<const char*>(row + c) + kPrefetchBytes, _MM_HINT_T0);
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + c));
        const __m128i low = levels(_mm_unpacklo_epi8(x, zero));
        const __m128i high = levels(_mm_unpackhi_epi8(x, zero));
        const __m128i packed = _mm_packus_epi16(low, high);
        const __m128i out =
            _mm_or_si128(_mm_and_si128(x, fourth), _mm_andnot_si128(fourth, packed));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(row + c), out);
      }
      for (; c < width; ++c) {
        const uint32_t w = row[c];
        row[c] = (w & 0xFF000000u) | table[2][(w >> 16) & 0xFF] | table[1][(w >> 8) & 0xFF] |
                 table[0][w & 0xFF];
      }
    }
    return;
  }
#endif
  for (int r = 0; r < height; ++r) {
    uint32_t* row = image.Row(r);
    for (int c = 0; c < width; ++c) {
      const uint32_t w = row[c];
      row[c] = (w & 0xFF000000u) | table[2][(w >> 16) & 0xFF] | table[1][(w >> 8) & 0xFF] |
               table[0][w & 0xFF];
    }
  }
}

}  // namespace

void ReduceColorSpace(ImageBuffer& image, int width, int height, const ColorReduction& p) {
  width = std::min(width, image.width);
  height = std::min(height, image.height);
  if (width <= 0 || height <= 0) return;
  if (p.optionFlags & kGreyscale) {
    ReduceGrey(image, width, height, p);
    return;
  }
  if ((p.optionFlags & kUseCustomColorMap) && MapCount(p) == 0) return;  // no candidate at all

  // The quantizer holds ~30 KiB of tables; keep it off the stack.
  const auto quantizer = std::make_unique<ColorQuantizer>(p);
  const bool dithering = (p.optionFlags & kDithering) != 0;
  const bool diffusion = dithering && (p.optionFlags & kFloydSteinberg) != 0;
  const bool intensity = quantizer->Intensity();
  if (!dithering && !quantizer->UsesColorMap() && !intensity) {
    ReduceNearestLevel(image, width, height, *quantizer);
    return;
  }
  // One loop per candidate kind, chosen here once rather than per pixel.
  auto run = [&](auto kind) {
    const Grid<decltype(kind)::value> q{*quantizer};
    if (diffusion) {
      DiffuseColors(image, width, height, q);
    } else {
      QuantizeColors(image, width, height, q, dithering);
    }
  };
  if (quantizer->UsesColorMap()) {
    run(std::integral_constant<int, kMapCandidates>{});
  } else if (intensity) {
    run(std::integral_constant<int, kIntensityCandidates>{});
  } else {
    run(std::integral_constant<int, kLevelCandidates>{});
  }
}

}  // namespace kelvaro

#include "pipeline/color_reduce.h"

#include <algorithm>
#include <cstring>

#include "core/app.h"

namespace kelvaro {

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

uint32_t Pack(uint32_t old, Bgr q) {
  return (old & 0xFF000000u) | static_cast<uint32_t>(q.red) << 16 |
         static_cast<uint32_t>(q.green) << 8 | static_cast<uint32_t>(q.blue);
}

Bgr Unpack(uint32_t w) {
  return Bgr{static_cast<int>(w & 0xFF), static_cast<int>((w >> 8) & 0xFF),
             static_cast<int>((w >> 16) & 0xFF)};
}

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
    for (int c = 0; c < width; ++c) row[c] = (row[c] & 0xFFFFFF00u) | static_cast<uint32_t>(GreyOf(row[c]));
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

ColorQuantizer::ColorQuantizer(const ColorReduction& p) {
  useMap_ = (p.optionFlags & kUseCustomColorMap) != 0;
  intensity_ = (p.optionFlags & kIntensityBit) != 0;
  colorMap_ = p.colorMap;
  colorMapCount_ = MapCount(p);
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
      ChannelEntry& e = tables_[ch][v];
      // Ties go to the lower corner: its candidate number k has the channel's bit clear.
      e.plain = static_cast<uint8_t>(dHi < dLo ? hi : lo);
      e.plainDistance = std::min(dLo, dHi);
      e.raised = static_cast<uint8_t>(dRaisedHi < dRaisedLo ? raisedHi : raisedLo);
      e.raisedDistance = std::min(dRaisedLo, dRaisedHi);
    }
  }
}

Bgr ColorQuantizer::Quantize(Bgr v) const {
  if (useMap_) return QuantizeWithMap(v);
  const ChannelEntry& b = tables_[0][v.blue];
  const ChannelEntry& g = tables_[1][v.green];
  const ChannelEntry& r = tables_[2][v.red];
  if (intensity_ && b.raisedDistance + g.raisedDistance + r.raisedDistance <
                        b.plainDistance + g.plainDistance + r.plainDistance) {
    return Bgr{b.raised, g.raised, r.raised};
  }
  return Bgr{b.plain, g.plain, r.plain};
}

Bgr ColorQuantizer::QuantizeWithMap(Bgr v) const {
  if (colorMapCount_ == 0) return v;
  const uint32_t key = 1u << 24 | static_cast<uint32_t>(v.red) << 16 |
                       static_cast<uint32_t>(v.green) << 8 | static_cast<uint32_t>(v.blue);
  auto& slot = memo_[(key * 2654435761u) >> (32 - kMemoBits)];
  if (slot[0] == key) return Unpack(slot[1]);
  int best = kLargestDistance;
  const uint8_t* chosen = colorMap_;
  const uint8_t* e = colorMap_;
  for (int i = 0; i < colorMapCount_; ++i, e += 3) {
    const int db = v.blue - e[0], dg = v.green - e[1], dr = v.red - e[2];
    const int d = db * db + dg * dg + dr * dr;
    if (d < best) {
      best = d;
      chosen = e;
      if (d == 0) break;  // nothing can be strictly nearer
    }
  }
  const Bgr q{chosen[0], chosen[1], chosen[2]};
  slot = {key, Pack(0, q)};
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

void ReduceColorSpace(ImageBuffer& image, int width, int height, const ColorReduction& p) {
  width = std::min(width, image.width);
  height = std::min(height, image.height);
  if (width <= 0 || height <= 0) return;
  if (p.optionFlags & kGreyscale) {
    ReduceGrey(image, width, height, p);
    return;
  }
  if ((p.optionFlags & kUseCustomColorMap) && MapCount(p) == 0) return;  // no candidate at all

  const ColorQuantizer quantizer(p);
  const bool dithering = (p.optionFlags & kDithering) != 0;
  const bool diffusion = dithering && (p.optionFlags & kFloydSteinberg) != 0;

  if (diffusion) {
    for (int r = 0; r < height; ++r) {
      uint8_t* row = ByteRow(image, r);
      uint8_t* next = r + 1 < height ? ByteRow(image, r + 1) : nullptr;
      for (int c = 0; c < width; ++c) {
        uint8_t* px = row + 4 * c;
        const Bgr v{px[0], px[1], px[2]};
        const Bgr q = quantizer.Quantize(v);
        px[0] = static_cast<uint8_t>(q.blue);
        px[1] = static_cast<uint8_t>(q.green);
        px[2] = static_cast<uint8_t>(q.red);
        DiffuseError(row, next, c, width, 0, v.blue - q.blue);
        DiffuseError(row, next, c, width, 1, v.green - q.green);
        DiffuseError(row, next, c, width, 2, v.red - q.red);
      }
    }
    return;
  }

  if (!dithering && !quantizer.UsesColorMap() && !quantizer.Intensity()) {
    // Plain nearest level: separable, one word-part table per channel.
    std::array<uint32_t, 256> blue, green, red;
    const ColorQuantizer& q = quantizer;
    for (int v = 0; v < 256; ++v) {
      const Bgr b = q.Quantize(Bgr{v, v, v});
      blue[v] = static_cast<uint32_t>(b.blue);
      green[v] = static_cast<uint32_t>(b.green) << 8;
      red[v] = static_cast<uint32_t>(b.red) << 16;
    }
    for (int r = 0; r < height; ++r) {
      uint32_t* row = image.Row(r);
      for (int c = 0; c < width; ++c) {
        const uint32_t w = row[c];
        row[c] = (w & 0xFF000000u) | red[(w >> 16) & 0xFF] | green[(w >> 8) & 0xFF] | blue[w & 0xFF];
      }
    }
    return;
  }

  for (int r = 0; r < height; ++r) {
    uint32_t* row = image.Row(r);
    for (int c = 0; c < width; ++c) {
      const Bgr v = Unpack(row[c]);
      Bgr q = quantizer.Quantize(v);
      if (dithering && ((r + c) & 1)) {
        // Odd cell: push each channel past the candidate by the same distance, quantise again.
        const Bgr pushed{ClampByte(2 * v.blue - q.blue), ClampByte(2 * v.green - q.green),
                         ClampByte(2 * v.red - q.red)};
        q = quantizer.Quantize(pushed);
      }
      row[c] = Pack(row[c], q);
    }
  }
}

}  // namespace kelvaro

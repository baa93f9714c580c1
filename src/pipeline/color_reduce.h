// Colour-space reduction: levels per component (optionally with an intensity bit), a custom
// colour map or grey levels, placed by nearest colour, a 2 x 2 checkerboard or Floyd-Steinberg
// error diffusion.
#pragma once

#include <array>
#include <cstdint>

#include "core/image_buffers.h"

namespace kelvaro {

// Parameters of the stage. optionFlags is read for kDithering, kFloydSteinberg, kIntensityBit,
// kGreyscale and kUseCustomColorMap (core/app.h); other bits are ignored.
struct ColorReduction {
  int redLevels = 256;
  int greenLevels = 256;
  int blueLevels = 256;
  uint32_t optionFlags = 0;
  const uint8_t* colorMap = nullptr;  // colorMapCount entries of blue, green, red
  int colorMapCount = 0;              // used clamped to 0..kColorMapCapacity
};

// A colour as three channel values 0..255.
struct Bgr {
  int blue = 0;
  int green = 0;
  int red = 0;
  friend bool operator==(const Bgr&, const Bgr&) = default;
};

// The candidate set of the colour (non-grey) mode and the nearest-candidate search over it
// (QuantizeColor). The level grid is separable: without the intensity bit the eight cell corners
// are every combination of a lower or upper level per channel, so the nearest corner, earliest
// on ties, is the nearest level of each channel, the lower one on ties. With the intensity bit
// the raised corners form a second such product; the raised one is taken only when its total
// distance is strictly smaller, which keeps the earliest-candidate rule. Both are looked up in
// per-channel tables.
class ColorQuantizer {
 public:
  explicit ColorQuantizer(const ColorReduction& p);
  // The nearest candidate; channels must be 0..255. With a custom map of no entries the input
  // comes back unchanged.
  Bgr Quantize(Bgr v) const;
  bool UsesColorMap() const { return useMap_; }
  bool Intensity() const { return intensity_; }

  struct ChannelEntry {
    uint8_t plain;    // nearest of the unraised levels
    uint8_t raised;   // nearest of the raised levels
    int32_t plainDistance;
    int32_t raisedDistance;
  };
  // steps[0..2] blue, green, red and the intensity increment: exposed for the tests.
  int Step(int channel) const { return steps_[channel]; }
  int Increment() const { return increment_; }

 private:
  Bgr QuantizeWithMap(Bgr v) const;

  bool useMap_ = false;
  bool intensity_ = false;
  std::array<int, 3> steps_{};
  int increment_ = 0;
  std::array<std::array<ChannelEntry, 256>, 3> tables_{};
  const uint8_t* colorMap_ = nullptr;
  int colorMapCount_ = 0;
  // Direct-mapped memo of map searches: key (colour | 1 << 24), result. The search result
  // depends only on the colour, so a hit is exact. 4096 entries (32 KiB) stay in L1/L2 and catch
  // the runs of equal colours that photographs and reduced images are made of.
  static constexpr int kMemoBits = 12;
  mutable std::array<std::array<uint32_t, 2>, 1 << kMemoBits> memo_{};
};

// QuantizeColor exactly as the candidate loop states it (best distance starting at 200000,
// candidates k = 0..kMax or the map in order, strictly smaller replaces): the reference that the
// table version is tested against. Uses the same clamped level counts.
Bgr QuantizeColorPlain(const ColorReduction& p, Bgr v);

// Reduces the top-left width x height pixels of `image` in place. Level counts outside the
// working range are clamped: colour 1..256 (1..128 with the intensity bit, a count of 1 or less
// meaning the single level 0), greyscale maximum 2..256. With kUseCustomColorMap in colour
// mode and no map entries the image is left unchanged.
void ReduceColorSpace(ImageBuffer& image, int width, int height, const ColorReduction& p);

}  // namespace kelvaro

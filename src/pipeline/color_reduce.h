// Colour-space reduction: levels per component (optionally with an intensity bit), a custom
// colour map or grey levels, placed by nearest colour, a 2 x 2 checkerboard or Floyd-Steinberg
// error diffusion.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/image_buffers.h"

namespace kelvaro {

// Parameters of the stage. optionFlags is read for kDithering, kFloydSteinberg, kIntensityBit,
// kGreyscale and kUseCustomColorMap (core/options.h); other bits are ignored.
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

// The first index of the smallest squared distance among a list of colours (blue, green, red
// bytes), found exactly through a grid of cells: each cell keeps, in list order, every colour
// that can be nearest to some point of the cell (its distance to the cell is at most the
// smallest largest-distance of any colour), ties included, so scanning the cell's list gives
// the same answer as scanning the whole list. Each cell's list is ordered by distance to the cell
// so that the search stops as soon as no further colour can be as near as the best one.
class NearestColorIndex {
 public:
  // `bgr` holds count entries of 3 bytes; it must stay alive while Find is used.
  void Build(const uint8_t* bgr, int count);
  int Find(int blue, int green, int red) const;

 private:
  const uint8_t* bgr_ = nullptr;
  int count_ = 0;
  int shift_ = 4;  // cell side 1 << shift_
  int cellsPerAxis_ = 16;
  std::vector<int32_t> cellStart_;
  struct Candidate {
    int32_t cellDistance;  // squared distance from the colour to the nearest point of the cell
    int32_t index;
  };
  std::vector<Candidate> candidates_;
};

// The candidate set of the colour (non-grey) mode and the nearest-candidate search over it
// (QuantizeColor). The level grid is separable: without the intensity bit the eight cell corners
// are every combination of a lower or upper level per channel, so the nearest corner, earliest
// on ties, is the nearest level of each channel, the lower one on ties. With the intensity bit
// the raised corners form a second such product; the raised one is taken only when its total
// distance is strictly smaller, which keeps the earliest-candidate rule. Both are looked up in
// per-channel tables. A custom map is searched through NearestColorIndex.
class ColorQuantizer {
 public:
  explicit ColorQuantizer(const ColorReduction& p);
  // The nearest candidate; channels must be 0..255. With a custom map of no entries the input
  // comes back unchanged.
  Bgr Quantize(Bgr v) const {
    const uint32_t q = QuantizeWord(static_cast<uint32_t>(v.red) << 16 | static_cast<uint32_t>(v.green) << 8 |
                                    static_cast<uint32_t>(v.blue));
    return Bgr{static_cast<int>(q & 0xFF), static_cast<int>((q >> 8) & 0xFF), static_cast<int>((q >> 16) & 0xFF)};
  }
  // The same on a word red << 16 | green << 8 | blue (fourth byte ignored, returned as 0).
  uint32_t QuantizeWord(uint32_t w) const {
    if (useMap_) return QuantizeWithMap(w & 0xFFFFFFu);
    const uint32_t b = w & 0xFF, g = (w >> 8) & 0xFF, r = (w >> 16) & 0xFF;
    const uint32_t plain = plain_[0][b] | plain_[1][g] | plain_[2][r];
    if (!intensity_) return plain;
    const int32_t dPlain = plainDistance_[0][b] + plainDistance_[1][g] + plainDistance_[2][r];
    const int32_t dRaised = raisedDistance_[0][b] + raisedDistance_[1][g] + raisedDistance_[2][r];
    const uint32_t raised = raised_[0][b] | raised_[1][g] | raised_[2][r];
    return dRaised < dPlain ? raised : plain;
  }
  bool UsesColorMap() const { return useMap_; }
  bool Intensity() const { return intensity_; }
  // The steps of blue, green, red and the intensity increment.
  int Step(int channel) const { return steps_[channel]; }
  int Increment() const { return increment_; }

 private:
  uint32_t QuantizeWithMap(uint32_t rgb) const;

  bool useMap_ = false;
  bool intensity_ = false;
  std::array<int, 3> steps_{};
  int increment_ = 0;
  // Per channel (0 blue, 1 green, 2 red) and byte value: the nearest unraised and raised level,
  // already shifted into place in the word, and their squared distances.
  uint32_t plain_[3][256] = {};
  uint32_t raised_[3][256] = {};
  int32_t plainDistance_[3][256] = {};
  int32_t raisedDistance_[3][256] = {};
  const uint8_t* colorMap_ = nullptr;
  int colorMapCount_ = 0;
  NearestColorIndex nearest_;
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

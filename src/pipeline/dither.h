// Dithering beside the colour-space stage's checkerboard and in-place Floyd-Steinberg: ordered
// dithers by a threshold map (Bayer 4 x 4 and 8 x 8, a blue-noise map built by void-and-cluster)
// and error diffusion by a kernel (Floyd-Steinberg, Atkinson, Sierra Lite,
// Jarvis-Judice-Ninke), each with a strength of 0..100 % and, for the kernels, serpentine
// scanning. The candidates come from a ColorMatcher, so the same dithers serve the level
// reduction and the palette stages.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "core/image_buffers.h"
#include "pipeline/color_reduce.h"

namespace kelvaro {

// The dither kinds, in the order of their numbers in the menu field and the batch value.
enum class DitherKind : int {
  kNone = 0,  // the stage's own choice (checkerboard, in-place Floyd-Steinberg or nearest)
  kBayer4 = 1,
  kBayer8 = 2,
  kBlueNoise = 3,
  kFloydSteinberg = 4,
  kAtkinson = 5,
  kSierraLite = 6,
  kJarvisJudiceNinke = 7,
};
inline constexpr int kDitherKindCount = 8;
// The batch switch word of a kind ("bayer4", "bluenoise", "atkinson", ...); "" for kNone.
const char* DitherKindName(DitherKind kind);
// The kind a number names; numbers outside 0..7 give kNone.
DitherKind DitherKindOf(int number);

struct DitherSettings {
  DitherKind kind = DitherKind::kNone;
  bool serpentine = false;  // error diffusion: odd rows run right to left, the kernel mirrored
  int strength = 100;       // percent of the threshold or of the error that is applied, 0..100
};

// Chooses the candidate colour for a pixel word red << 16 | green << 8 | blue (fourth byte 0);
// returns the candidate as a word of the same form.
class ColorMatcher {
 public:
  virtual ~ColorMatcher() = default;
  virtual uint32_t Match(uint32_t rgb) const = 0;
};

// The amplitude of an ordered dither per channel (blue, green, red): the distance between
// neighbouring candidates, so that a threshold sweep moves a value across exactly one step.
using DitherSpread = std::array<int, 3>;

// A threshold map: side x side ranks 0 .. side * side - 1, row-major.
struct ThresholdMap {
  int side = 0;
  std::vector<uint16_t> rank;
};
// The Bayer matrix of side 2, 4 or 8 built by the recursion M(2n) = [4M, 4M+2; 4M+3, 4M+1].
ThresholdMap BayerMap(int side);
// A 64 x 64 blue-noise map by Ulichney's void-and-cluster method (Gaussian energy with
// sigma 1.5 on the torus, initial pattern from a fixed seed). Built on first use and kept.
const ThresholdMap& BlueNoiseMap();
// The same construction for any side (tests use small ones).
ThresholdMap VoidAndClusterMap(int side);

// One tap of an error-diffusion kernel: the share weight / divisor goes to (x + dx, y + dy).
struct DiffusionTap {
  int dx, dy, weight;
};
struct DiffusionKernel {
  std::vector<DiffusionTap> taps;
  int divisor = 1;
};
// The published weights of kind's kernel (empty for ordered kinds and kNone).
DiffusionKernel DiffusionKernelOf(DitherKind kind);

// Dithers the top-left width x height pixels of `image` in place towards the candidates of
// `matcher`; the fourth byte is kept. With kNone every pixel goes to its match.
//
// Ordered: value + floor((2 t + 1 - n) * spread * strength / (200 n)) per channel, clamped to
// 0..255, then matched, where t is the map's rank at (x mod side, y mod side) and n = side^2.
// Error diffusion: the error of a pixel (its value plus the error that reached it, clamped,
// minus its match, per channel) times strength / 100 is spread by the kernel's weights. Shares
// are kept exactly (as error * strength * weight) and divided once, rounding half up, when a
// pixel is read, so no error is lost to rounding; error falling outside the image is dropped.
void DitherImage(ImageBuffer& image, int width, int height, const DitherSettings& settings,
                 const ColorMatcher& matcher, const DitherSpread& spread);

// The same, written out plainly with a whole-image error array and bounds checks: the reference
// DitherImage is tested against.
void DitherImagePlain(ImageBuffer& image, int width, int height, const DitherSettings& settings,
                      const ColorMatcher& matcher, const DitherSpread& spread);

// The nearest of a list of colours (words red << 16 | green << 8 | blue), earliest on ties,
// by squared distance; remembered per colour.
class PaletteMatcher : public ColorMatcher {
 public:
  explicit PaletteMatcher(const std::vector<uint32_t>& colors);
  uint32_t Match(uint32_t rgb) const override { return colors_[Index(rgb)]; }
  int Index(uint32_t rgb) const;
  const std::vector<uint32_t>& colors() const { return colors_; }

 private:
  std::vector<uint8_t> bgr_;
  std::vector<uint32_t> colors_;
  NearestColorIndex nearest_;
  // Direct-mapped memo (key colour | 1 << 24, index): 16384 entries catch the runs of equal
  // colours of photographs and of already reduced images.
  static constexpr int kMemoBits = 14;
  mutable std::vector<std::array<uint32_t, 2>> memo_;
};

// Ordered dithering to a palette by Thomas Knoll's pattern method (Adobe, US patent 6,606,166,
// expired; Joel Yliluoma explains it in "Arbitrary-palette positional dithering algorithm"):
// for each colour a list of kPatternCandidates palette entries is built by taking the nearest
// entry to the colour plus strength % of the error accumulated so far, then sorted by luma
// (299 R + 587 G + 114 B, earlier entries first on ties); a pixel of map rank t takes candidate
// t * kPatternCandidates / (side * side). The candidates average to the colour, so hues the
// palette lacks are mixed from those it has; a threshold added to all three channels alike
// (DitherImage) only moves brightness and cannot do that.
inline constexpr int kPatternCandidates = 16;  // finer mixes with more, each costs a search
void PatternDither(ImageBuffer& image, int width, int height, DitherKind kind, int strength,
                   const PaletteMatcher& matcher);
// The same without the memo and with a plain nearest search: the reference.
void PatternDitherPlain(ImageBuffer& image, int width, int height, DitherKind kind, int strength,
                        const std::vector<uint32_t>& colors);

// The ordered-dither amplitude for a palette: the mean, over its colours, of the distance to
// the nearest other colour, the same on every channel (0 for fewer than two colours).
DitherSpread PaletteSpread(const std::vector<uint32_t>& colors);

// Maps the top-left width x height pixels to `colors` (at least one), dithered as `settings`
// say: the palette stage with a dither. Ordered kinds use PatternDither, the kernels
// DitherImage.
void ApplyPaletteColors(ImageBuffer& image, int width, int height,
                        const std::vector<uint32_t>& colors, const DitherSettings& settings);

// The colour-space stage with one of these dithers: the candidates of ColorQuantizer (levels,
// intensity bit, colour map) or, with kGreyscale, the grey levels (the pixel first becomes its
// grey value (30 B + 149 G + 77 R) >> 8, as in ReduceColorSpace). The spread is the level step
// of each channel, or PaletteSpread of the colour map.
void ReduceColorSpaceDithered(ImageBuffer& image, int width, int height, const ColorReduction& p,
                              const DitherSettings& settings);

}  // namespace kelvaro

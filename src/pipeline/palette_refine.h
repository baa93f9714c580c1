// A palette generator for the palette stage beside GeneratePalette's merge: a variance-based
// median cut followed by k-means (Lloyd) refinement, at 8 bits per channel, optionally in the
// Oklab perceptual space.
//
// Why median cut + k-means rather than Wu's quantiser: Wu's greedy splits work on a 32-level
// histogram and stop there; k-means then moves every colour to the mean of what it serves,
// which is what lowers the squared error, and it starts best from a good split. So the split
// here is Wu's criterion (cut the box of the largest squared error where the two halves'
// errors sum lowest) on a finer 64-level histogram, and the refinement does the rest: Lloyd
// iterations on the histogram's cell means, then passes over the exact pixels.
#pragma once

#include <cstdint>
#include <vector>

#include "core/image_buffers.h"

namespace kelvaro {

struct RefineSettings {
  bool perceptual = false;  // split and refine in Oklab instead of sRGB values
  int histogramIterations = 12;  // Lloyd passes over the histogram's cells at most
  int exactIterations = 2;       // then passes over the pixels (sRGB only)
};

// Up to `paletteSize` colours (words red << 16 | green << 8 | blue) for the top-left
// width x height pixels of `image`: the image's own colours, in order of appearance, when it has
// no more than that; otherwise the cut and the refinement (fewer colours when centroids meet).
// The image is not changed. Deterministic: the same image gives the same palette.
std::vector<uint32_t> GenerateRefinedPalette(const ImageBuffer& image, int width, int height,
                                             int paletteSize, const RefineSettings& settings = {});

// The mean squared error per channel sample between two images' top-left width x height pixels
// (blue, green, red): the figure the generator minimises and the benchmarks report.
double MeanSquaredError(const ImageBuffer& a, const ImageBuffer& b, int width, int height);

}  // namespace kelvaro

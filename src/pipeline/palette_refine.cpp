#include "pipeline/palette_refine.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>
#include <queue>
#include <unordered_set>

#include "core/color_params.h"
#include "pipeline/dither.h"

namespace kelvaro {

namespace {

using Vec = std::array<double, 3>;  // red, green, blue or L, a, b

// One histogram cell: the pixels whose colours share the top 6 bits of every channel, as their
// count and mean. Cells of 4 x 4 x 4 values are fine enough that their means stand for their
// pixels in the k-means objective (the spread inside a cell is at most 1.25 per channel).
struct Point {
  Vec x;
  double weight;
};

double SrgbToLinear(double v) {
  v /= 255.0;
  return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}
double LinearToSrgb(double v) {
  v = std::clamp(v, 0.0, 1.0);
  return 255.0 * (v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1.0 / 2.4) - 0.055);
}

// Oklab (Bjorn Ottosson, 2020), from and to linear sRGB. Scaled by 255 so that distances are of
// the same order as sRGB values (the scale does not change which colour is nearest).
Vec ToOklab(const Vec& srgb) {
  const double r = SrgbToLinear(srgb[0]), g = SrgbToLinear(srgb[1]), b = SrgbToLinear(srgb[2]);
  const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return {255.0 * (0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s),
          255.0 * (1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s),
          255.0 * (0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s)};
}
Vec FromOklab(const Vec& lab) {
  const double L = lab[0] / 255.0, A = lab[1] / 255.0, B = lab[2] / 255.0;
  const double l = std::pow(L + 0.3963377774 * A + 0.2158037573 * B, 3);
  const double m = std::pow(L - 0.1055613458 * A - 0.0638541728 * B, 3);
  const double s = std::pow(L - 0.0894841775 * A - 1.2914855480 * B, 3);
  return {LinearToSrgb(4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s),
          LinearToSrgb(-1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s),
          LinearToSrgb(-0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s)};
}

double Distance(const Vec& a, const Vec& b) {
  const double d0 = a[0] - b[0], d1 = a[1] - b[1], d2 = a[2] - b[2];
  return d0 * d0 + d1 * d1 + d2 * d2;
}

std::vector<Point> Histogram(const ImageBuffer& image, int width, int height, bool perceptual) {
  struct Cell {
    uint64_t count = 0, red = 0, green = 0, blue = 0;
  };
  std::vector<Cell> cells(size_t{1} << 18);
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = image.Row(y);
    for (int x = 0; x < width; ++x) {
      const uint32_t w = row[x];
      Cell& c = cells[((w >> 6) & 0x3F000u) | ((w >> 4) & 0xFC0u) | ((w >> 2) & 0x3Fu)];
      c.count += 1;
      c.red += (w >> 16) & 0xFF;
      c.green += (w >> 8) & 0xFF;
      c.blue += w & 0xFF;
    }
  }
  std::vector<Point> points;
  for (const Cell& c : cells) {
    if (c.count == 0) continue;
    const double n = static_cast<double>(c.count);
    Vec v{static_cast<double>(c.red) / n, static_cast<double>(c.green) / n,
          static_cast<double>(c.blue) / n};
    points.push_back({perceptual ? ToOklab(v) : v, n});
  }
  return points;
}

// A box of the cut: points[begin, end) with its weighted squared error about its mean.
struct Box {
  size_t begin, end;
  double error;
  bool operator<(const Box& o) const {
    return error != o.error ? error < o.error : begin > o.begin;
  }
};

double BoxError(const std::vector<Point>& p, size_t begin, size_t end) {
  double w = 0, sq = 0;
  Vec s{0, 0, 0};
  for (size_t i = begin; i < end; ++i) {
    w += p[i].weight;
    for (int a = 0; a < 3; ++a) {
      s[a] += p[i].weight * p[i].x[a];
      sq += p[i].weight * p[i].x[a] * p[i].x[a];
    }
  }
  if (w <= 0) return 0;
  return std::max(0.0, sq - (s[0] * s[0] + s[1] * s[1] + s[2] * s[2]) / w);
}

// Splits a box along its axis of largest variance where the two halves' errors sum lowest;
// returns the cut position (begin < cut < end).
size_t SplitBox(std::vector<Point>& p, size_t begin, size_t end) {
  double w = 0;
  Vec s{0, 0, 0}, sq{0, 0, 0};
  for (size_t i = begin; i < end; ++i) {
    w += p[i].weight;
    for (int a = 0; a < 3; ++a) {
      s[a] += p[i].weight * p[i].x[a];
      sq[a] += p[i].weight * p[i].x[a] * p[i].x[a];
    }
  }
  int axis = 0;
  double best = -1;
  for (int a = 0; a < 3; ++a) {
    const double variance = sq[a] - s[a] * s[a] / w;
    if (variance > best) best = variance, axis = a;
  }
  std::sort(p.begin() + static_cast<ptrdiff_t>(begin), p.begin() + static_cast<ptrdiff_t>(end),
            [axis](const Point& a, const Point& b) {
              if (a.x[axis] != b.x[axis]) return a.x[axis] < b.x[axis];
              return a.x < b.x;
            });
  // Total squared error of both halves = sum w|x|^2 - |S_left|^2 / W_left - |S_right|^2 / W_right:
  // the cut maximises the two subtracted terms.
  double wl = 0;
  Vec sl{0, 0, 0};
  size_t cut = begin + 1;
  double bestGain = -1;
  for (size_t i = begin; i + 1 < end; ++i) {
    wl += p[i].weight;
    for (int a = 0; a < 3; ++a) sl[a] += p[i].weight * p[i].x[a];
    const double wr = w - wl;
    if (wr <= 0) break;
    double gain = 0;
    for (int a = 0; a < 3; ++a) {
      const double sr = s[a] - sl[a];
      gain += sl[a] * sl[a] / wl + sr * sr / wr;
    }
    if (gain > bestGain) bestGain = gain, cut = i + 1;
  }
  return cut;
}

// The nearest centroid, searching outwards from `start` in the order of the first coordinate
// and stopping once that coordinate alone is farther than the best distance.
class CentroidSearch {
 public:
  explicit CentroidSearch(const std::vector<Vec>& centroids) : c_(centroids) {
    order_.resize(c_.size());
    std::iota(order_.begin(), order_.end(), 0);
    std::sort(order_.begin(), order_.end(), [&](int a, int b) {
      return c_[a][0] != c_[b][0] ? c_[a][0] < c_[b][0] : a < b;
    });
    keys_.resize(c_.size());
    for (size_t i = 0; i < order_.size(); ++i) keys_[i] = c_[order_[i]][0];
  }
  int Nearest(const Vec& x) const {
    const size_t n = order_.size();
    size_t at = static_cast<size_t>(std::lower_bound(keys_.begin(), keys_.end(), x[0]) - keys_.begin());
    if (at == n) at = n - 1;
    int best = order_[at];
    double bestDistance = Distance(x, c_[best]);
    for (size_t up = at + 1; up < n; ++up) {
      const double d0 = keys_[up] - x[0];
      if (d0 * d0 > bestDistance) break;
      const double d = Distance(x, c_[order_[up]]);
      if (d < bestDistance || (d == bestDistance && order_[up] < best))
        bestDistance = d, best = order_[up];
    }
    for (size_t down = at; down-- > 0;) {
      const double d0 = x[0] - keys_[down];
      if (d0 * d0 > bestDistance) break;
      const double d = Distance(x, c_[order_[down]]);
      if (d < bestDistance || (d == bestDistance && order_[down] < best))
        bestDistance = d, best = order_[down];
    }
    return best;
  }

 private:
  const std::vector<Vec>& c_;
  std::vector<int> order_;
  std::vector<double> keys_;
};

// Lloyd iterations over the weighted points; an emptied centroid moves to the point that is
// served worst. Stops when the error improves by less than 1/1000.
void RefineCentroids(const std::vector<Point>& points, std::vector<Vec>& centroids, int iterations) {
  double previous = 0;
  for (int it = 0; it < iterations; ++it) {
    std::vector<Vec> sum(centroids.size(), Vec{0, 0, 0});
    std::vector<double> weight(centroids.size(), 0.0);
    double error = 0, worst = -1;
    size_t worstPoint = 0;
    const CentroidSearch search(centroids);
    for (size_t i = 0; i < points.size(); ++i) {
      const Point& p = points[i];
      const int k = search.Nearest(p.x);
      const double d = p.weight * Distance(p.x, centroids[k]);
      error += d;
      if (d > worst) worst = d, worstPoint = i;
      weight[k] += p.weight;
      for (int a = 0; a < 3; ++a) sum[k][a] += p.weight * p.x[a];
    }
    for (size_t k = 0; k < centroids.size(); ++k) {
      if (weight[k] > 0) {
        for (int a = 0; a < 3; ++a) centroids[k][a] = sum[k][a] / weight[k];
      } else {
        centroids[k] = points[worstPoint].x;
      }
    }
    if (it > 0 && previous - error < previous * 1e-3) break;
    previous = error;
  }
}

uint32_t ToWord(const Vec& srgb) {
  auto channel = [](double v) {
    return static_cast<uint32_t>(std::clamp(std::lround(v), 0L, 255L));
  };
  return channel(srgb[0]) << 16 | channel(srgb[1]) << 8 | channel(srgb[2]);
}

// One Lloyd pass over the exact pixels: each colour moves to the mean of the pixels whose
// nearest colour it is. Returns false when nothing moved.
bool ExactPass(const ImageBuffer& image, int width, int height, std::vector<uint32_t>& colors) {
  const PaletteMatcher matcher(colors);
  std::vector<std::array<uint64_t, 4>> sums(colors.size(), {0, 0, 0, 0});
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = image.Row(y);
    for (int x = 0; x < width; ++x) {
      const uint32_t w = row[x] & 0xFFFFFFu;
      auto& s = sums[static_cast<size_t>(matcher.Index(w))];
      s[0] += (w >> 16) & 0xFF;
      s[1] += (w >> 8) & 0xFF;
      s[2] += w & 0xFF;
      s[3] += 1;
    }
  }
  bool moved = false;
  for (size_t k = 0; k < colors.size(); ++k) {
    if (sums[k][3] == 0) continue;
    const double n = static_cast<double>(sums[k][3]);
    const uint32_t c = ToWord({static_cast<double>(sums[k][0]) / n,
                               static_cast<double>(sums[k][1]) / n,
                               static_cast<double>(sums[k][2]) / n});
    moved |= c != colors[k];
    colors[k] = c;
  }
  return moved;
}

// The image's distinct colours in order of first appearance, when there are at most `limit`;
// false as soon as there are more (a photograph stops within its first rows).
bool DistinctColors(const ImageBuffer& image, int width, int height, int limit,
                    std::vector<uint32_t>& out) {
  std::unordered_set<uint32_t> seen;
  for (int y = 0; y < height; ++y) {
    const uint32_t* row = image.Row(y);
    uint32_t previous = 0xFFFFFFFFu;
    for (int x = 0; x < width; ++x) {
      const uint32_t w = row[x] & 0xFFFFFFu;
      if (w == previous) continue;
      previous = w;
      if (!seen.insert(w).second) continue;
      if (static_cast<int>(out.size()) == limit) return false;
      out.push_back(w);
    }
  }
  return true;
}

}  // namespace

std::vector<uint32_t> GenerateRefinedPalette(const ImageBuffer& image, int width, int height,
                                             int paletteSize, const RefineSettings& settings) {
  width = std::min(width, image.width);
  height = std::min(height, image.height);
  paletteSize = std::min(paletteSize, kColorMapCapacity);
  if (width <= 0 || height <= 0 || paletteSize <= 0) return {};
  // An image of few colours keeps them exactly (the histogram would join colours of one cell).
  if (std::vector<uint32_t> distinct; DistinctColors(image, width, height, paletteSize, distinct))
    return distinct;
  std::vector<Point> points = Histogram(image, width, height, settings.perceptual);

  // The cut: always split the box of the largest error.
  std::priority_queue<Box> boxes;
  boxes.push({0, points.size(), BoxError(points, 0, points.size())});
  std::vector<Box> done;
  while (static_cast<int>(boxes.size() + done.size()) < paletteSize && !boxes.empty()) {
    const Box b = boxes.top();
    boxes.pop();
    if (b.end - b.begin < 2 || b.error <= 0) {
      done.push_back(b);
      continue;
    }
    const size_t cut = SplitBox(points, b.begin, b.end);
    boxes.push({b.begin, cut, BoxError(points, b.begin, cut)});
    boxes.push({cut, b.end, BoxError(points, cut, b.end)});
  }
  while (!boxes.empty()) done.push_back(boxes.top()), boxes.pop();
  std::sort(done.begin(), done.end(), [](const Box& a, const Box& b) { return a.begin < b.begin; });
  std::vector<Vec> centroids;
  for (const Box& b : done) {
    double w = 0;
    Vec s{0, 0, 0};
    for (size_t i = b.begin; i < b.end; ++i) {
      w += points[i].weight;
      for (int a = 0; a < 3; ++a) s[a] += points[i].weight * points[i].x[a];
    }
    centroids.push_back({s[0] / w, s[1] / w, s[2] / w});
  }

  RefineCentroids(points, centroids, settings.histogramIterations);

  std::vector<uint32_t> colors;
  colors.reserve(centroids.size());
  for (const Vec& c : centroids) colors.push_back(ToWord(settings.perceptual ? FromOklab(c) : c));
  if (!settings.perceptual) {
    for (int it = 0; it < settings.exactIterations; ++it)
      if (!ExactPass(image, width, height, colors)) break;
  }
  // Equal colours (cells that met in one centroid) are kept once, first come first.
  std::vector<uint32_t> unique;
  for (uint32_t c : colors)
    if (std::find(unique.begin(), unique.end(), c) == unique.end()) unique.push_back(c);
  return unique;
}

double MeanSquaredError(const ImageBuffer& a, const ImageBuffer& b, int width, int height) {
  width = std::min({width, a.width, b.width});
  height = std::min({height, a.height, b.height});
  if (width <= 0 || height <= 0) return 0;
  uint64_t sum = 0;
  for (int y = 0; y < height; ++y) {
    const uint32_t* ra = a.Row(y);
    const uint32_t* rb = b.Row(y);
    for (int x = 0; x < width; ++x)
      for (int shift = 0; shift < 24; shift += 8) {
        const int d = static_cast<int>((ra[x] >> shift) & 0xFF) - static_cast<int>((rb[x] >> shift) & 0xFF);
        sum += static_cast<uint64_t>(d * d);
      }
  }
  return static_cast<double>(sum) / (3.0 * width * height);
}

}  // namespace kelvaro

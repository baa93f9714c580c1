#include "pipeline/palette.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <set>

#include "core/color_params.h"
#include "core/options.h"
#include "pipeline/color_reduce.h"

namespace kelvaro {

namespace {

// Whether t is a sum of three squares (Legendre: not of the form 4^a (8b + 7)). A squared key
// distance never equals any other value.
bool SumOfThreeSquares(int t) {
  if (t == 0) return true;
  while (t % 4 == 0) t /= 4;
  return t % 8 != 7;
}

// The offsets (blue, green, red) of squared length below a threshold.
struct Ball {
  std::vector<std::array<int8_t, 3>> offsets;
  void Build(int threshold) {
    offsets.clear();
    int radius = 0;
    while ((radius + 1) * (radius + 1) < threshold) ++radius;
    radius = std::min(radius, 63);
    for (int dr = -radius; dr <= radius; ++dr)
      for (int dg = -radius; dg <= radius; ++dg)
        for (int db = -radius; db <= radius; ++db)
          if (db * db + dg * dg + dr * dr < threshold)
            offsets.push_back(
                {static_cast<int8_t>(db), static_cast<int8_t>(dg), static_cast<int8_t>(dr)});
  }
};

// The merge of the frequency list down to `target` entries, with the remap of every merged key.
//
// The list is always sorted by falling frequency, and an entry that grows walks forward only
// past entries of strictly smaller frequency, so it ends behind every entry of its new
// frequency. The list order is therefore (frequency descending, arrival ascending), where the
// entries of the first list arrive in list order and a grown entry arrives anew. Each entry
// carries that order as one 64-bit tag, (2^32 - 1 - frequency) << 32 | arrival, and the list is
// an ordered set of tags: moving an entry is an erase and an insert instead of a shift of every
// entry it passes (which made the stated procedure quadratic also in the number of merges), and
// "earlier in the list" is a comparison of tags.
class Merger {
 public:
  Merger(const uint32_t* list, const uint32_t* frequency, uint64_t* tagOfKey, uint32_t* remap,
         int n)
      : tagOfKey_(tagOfKey), remap_(remap), n_(n) {
    keyOfArrival_.reserve(2 * static_cast<size_t>(n));
    frequencyOfKey_.assign(kColorKeyCount, 0);
    for (int i = 0; i < n; ++i) {
      const uint64_t tag = Tag(frequency[i], static_cast<uint32_t>(i));
      keyOfArrival_.push_back(list[i]);
      frequencyOfKey_[list[i]] = frequency[i];
      tagOfKey_[list[i]] = tag;
      order_.insert(order_.end(), tag);
    }
  }

  int Run(int target) {
    int threshold = 2;
    while (true) {
      ball_.Build(threshold);
      int lowerBound = 0;  // smallest squared distance that can remain after this sweep
      if (Sweep(threshold, target, lowerBound)) return n_;
      // After a complete sweep no two remaining entries are closer than lowerBound (>= the
      // threshold), so the sweeps with thresholds up to lowerBound merge nothing: skip them.
      threshold = std::max(threshold + 1, lowerBound + 1);
      while (!SumOfThreeSquares(threshold - 1)) ++threshold;
    }
  }

  // The keys in list order.
  void Keys(uint32_t* out) const {
    for (uint64_t tag : order_) *out++ = KeyOf(tag);
  }

 private:
  static constexpr uint64_t kAbsent = ~uint64_t{0};
  static uint64_t Tag(uint32_t frequency, uint32_t arrival) {
    return (uint64_t{0xFFFFFFFFu} - frequency) << 32 | arrival;
  }
  uint32_t KeyOf(uint64_t tag) const { return keyOfArrival_[static_cast<uint32_t>(tag)]; }

  // One pass from the last entry to the second. Returns true when the target was reached.
  bool Sweep(int threshold, int target, int& lowerBound) {
    lowerBound = 1 << 30;
    int visitedAndKept = 0;  // entries behind the current one: visited in this sweep, not merged
    auto it = order_.end();
    --it;
    while (it != order_.begin()) {
      const uint64_t tag = *it;
      const uint32_t key = KeyOf(tag);
      const int position = n_ - 1 - visitedAndKept;
      int nearest = 1 << 30;
      const uint64_t found = FindFirstWithin(key, tag, position, threshold, nearest);
      if (found == kAbsent) {
        lowerBound = std::min(lowerBound, nearest);
        ++visitedAndKept;
        --it;
        continue;
      }
      // Merge entry i (key) into entry j (found): j grows and moves forward.
      const uint32_t keyJ = KeyOf(found);
      const uint32_t grown = frequencyOfKey_[keyJ] + frequencyOfKey_[key];
      remap_[key] = keyJ;
      order_.erase(found);
      const uint64_t moved = Tag(grown, static_cast<uint32_t>(keyOfArrival_.size()));
      keyOfArrival_.push_back(keyJ);
      frequencyOfKey_[keyJ] = grown;
      tagOfKey_[keyJ] = moved;
      order_.insert(moved);
      tagOfKey_[key] = kAbsent;
      it = order_.erase(it);  // the next entry to visit is the one now before the removed one
      if (--n_ <= target) return true;
      --it;
    }
    return false;
  }

  // The tag of the first entry before `tag` (at `position`) whose key is within the threshold,
  // or kAbsent. When there is none, `nearest` gets a lower bound of the squared distance from
  // key to every entry before it: exact when the list was scanned, the threshold when the ball
  // was probed. Scanning costs `position` steps, probing the ball its size.
  uint64_t FindFirstWithin(uint32_t key, uint64_t tag, int position, int threshold,
                           int& nearest) const {
    if (position <= static_cast<int>(ball_.offsets.size())) {
      int best = 1 << 30;
      for (auto jt = order_.begin(); *jt != tag; ++jt) {
        const int d = ColorKeyDistance(KeyOf(*jt), key);
        if (d < threshold) return *jt;
        best = std::min(best, d);
      }
      nearest = best;
      return kAbsent;
    }
    const ColorKeyParts k = SplitColorKey(key);
    const int kb = k.blue, kg = k.green, kr = k.red;
    uint64_t first = tag;
    for (const auto& o : ball_.offsets) {
      const int b = kb + o[0], g = kg + o[1], r = kr + o[2];
      if (static_cast<unsigned>(b) > 63 || static_cast<unsigned>(g) > 63 ||
          static_cast<unsigned>(r) > 63)
        continue;
      // Absent keys carry the largest tag; the entry itself and those behind it are not before.
      first = std::min(first, tagOfKey_[b | g << 6 | r << 12]);
    }
    if (first < tag) return first;
    nearest = threshold;
    return kAbsent;
  }

  uint64_t* tagOfKey_;
  uint32_t* remap_;
  int n_;
  std::vector<uint32_t> keyOfArrival_;
  std::vector<uint32_t> frequencyOfKey_;
  std::set<uint64_t> order_;
  Ball ball_;
};

}  // namespace

int GeneratePalette(ImageBuffer& image, int width, int height, int paletteSize,
                    std::vector<uint32_t>& palette, PaletteWorkspace& ws) {
  if (paletteSize <= 0) return 0;
  if (palette.size() < static_cast<size_t>(kPaletteCapacity)) palette.resize(kPaletteCapacity, 0);
  paletteSize = std::min(paletteSize, kPaletteCapacity);
  width = std::min(width, image.width);
  height = std::min(height, image.height);
  ws.counters.assign(kColorKeyCount, 0);
  ws.frequency.resize(kColorKeyCount);
  ws.tagOfKey.assign(kColorKeyCount, ~uint64_t{0});
  ws.colors.resize(kColorKeyCount);

  // Count the keys; each pixel holds its key until the final mapping.
  uint32_t* counters = ws.counters.data();
  for (int r = 0; r < height; ++r) {
    uint32_t* row = image.Row(r);
    for (int c = 0; c < width; ++c) {
      const uint32_t k = ColorKeyOf(row[c]);
      ++counters[k];
      row[c] = k;
    }
  }

  // The list in falling frequency, ascending key among equal counts: what insertion in
  // ascending key order with strictly-greater exchanges produces, i.e. a stable sort. It is
  // built in the `colors` scratch so that palette entries past n keep their contents.
  uint32_t* list = ws.colors.data();
  int n = 0;
  for (uint32_t k = 0; k < static_cast<uint32_t>(kColorKeyCount); ++k)
    if (counters[k] != 0) list[n++] = k;
  std::stable_sort(list, list + n,
                   [&](uint32_t a, uint32_t b) { return counters[a] > counters[b]; });
  uint32_t* frequency = ws.frequency.data();
  for (int i = 0; i < n; ++i) frequency[i] = counters[list[i]];

  uint32_t* remap = counters;
  std::iota(ws.counters.begin(), ws.counters.end(), 0u);
  if (n > paletteSize) {
    Merger merger(list, frequency, ws.tagOfKey.data(), remap, n);
    n = merger.Run(paletteSize);
    merger.Keys(list);
  }
  std::copy(list, list + n, palette.begin());

  // Resolve the merge chains once per key, then map the pixels through a colour table.
  uint32_t* colors = ws.colors.data();
  for (uint32_t k = 0; k < static_cast<uint32_t>(kColorKeyCount); ++k) {
    uint32_t root = k;
    while (remap[root] != root) root = remap[root];
    // Path compression: keeps later chains that pass through k short.
    uint32_t step = k;
    while (remap[step] != root && remap[step] != step) {
      const uint32_t nextStep = remap[step];
      remap[step] = root;
      step = nextStep;
    }
    colors[k] = ExpandColorKey(root);
  }
  for (int r = 0; r < height; ++r) {
    uint32_t* row = image.Row(r);
    for (int c = 0; c < width; ++c) row[c] = colors[row[c]];
  }
  return n;
}

namespace {

// The linear search: the first entry whose distance is strictly below the best so far, the
// search ending as soon as the best is below 16.
int ScanPalette(const uint8_t* bgr, int size, int blue, int green, int red) {
  int best = 200000;
  int choice = 0;
  for (int i = 0; i < size; ++i) {
    const int db = blue - bgr[3 * i], dg = green - bgr[3 * i + 1], dr = red - bgr[3 * i + 2];
    const int d = db * db + dg * dg + dr * dr;
    if (d < best) {
      best = d;
      choice = i;
      if (best < 16) break;
    }
  }
  return choice;
}

}  // namespace

void ApplyCustomPalette(ImageBuffer& image, int width, int height, int paletteSize,
                        const std::vector<uint32_t>& palette) {
  const int size =
      static_cast<int>(std::min<int64_t>(paletteSize, static_cast<int64_t>(palette.size())));
  if (size <= 0) return;
  width = std::min(width, image.width);
  height = std::min(height, image.height);
  std::vector<uint8_t> bgr(3 * static_cast<size_t>(size));
  std::vector<uint32_t> words(size);
  for (int i = 0; i < size; ++i) {
    const uint32_t key = palette[i] & 0x3FFFFu;  // expansion reads the three 6-bit fields only
    words[i] = ExpandColorKey(key);
    bgr[3 * i] = static_cast<uint8_t>(words[i] & 0xFF);
    bgr[3 * i + 1] = static_cast<uint8_t>((words[i] >> 8) & 0xFF);
    bgr[3 * i + 2] = static_cast<uint8_t>((words[i] >> 16) & 0xFF);
  }
  // The search stops at the first entry with distance below 16 if there is one, and it is then
  // the choice: every earlier entry was 16 or more away, so it replaces the best and ends the
  // search. Such an entry's components are multiples of 4 within 3 of the pixel's, so at most 8
  // keys qualify; the first entry holding each key is looked up. Without one the search runs
  // to the end and the choice is the first nearest entry, which NearestColorIndex finds.
  // Palettes above 65536 entries (only stale table contents) keep the plain scan, whose grid
  // would cost more to build than it saves.
  const bool indexed = size <= 65536;
  std::vector<int32_t> firstEntry;
  NearestColorIndex nearest;
  if (indexed) {
    firstEntry.assign(kColorKeyCount, -1);
    for (int i = size - 1; i >= 0; --i) firstEntry[palette[i] & 0x3FFFFu] = i;
    nearest.Build(bgr.data(), size);
  }
  auto choose = [&](int blue, int green, int red) {
    if (!indexed) return ScanPalette(bgr.data(), size, blue, green, red);
    int first = size;
    const int b0 = blue >> 2, g0 = green >> 2, r0 = red >> 2;
    for (int rr = r0; rr <= std::min(r0 + 1, 63); ++rr)
      for (int gg = g0; gg <= std::min(g0 + 1, 63); ++gg)
        for (int bb = b0; bb <= std::min(b0 + 1, 63); ++bb) {
          const int i = firstEntry[static_cast<uint32_t>(bb | gg << 6 | rr << 12)];
          if (i < 0 || i >= first) continue;
          const int db = blue - 4 * bb, dg = green - 4 * gg, dr = red - 4 * rr;
          if (db * db + dg * dg + dr * dr < 16) first = i;
        }
    return first < size ? first : nearest.Find(blue, green, red);
  };
  // Direct-mapped memo of colour -> chosen word: the choice depends only on the colour, so a
  // hit is exact. 2^14 entries (128 KiB) fit L2 and catch most repeats in a photograph.
  constexpr int kMemoBits = 14;
  std::vector<std::array<uint32_t, 2>> memo(size_t{1} << kMemoBits, {0u, 0u});
  for (int r = 0; r < height; ++r) {
    uint32_t* row = image.Row(r);
    for (int c = 0; c < width; ++c) {
      const uint32_t w = row[c];
      const uint32_t color = (w & 0xFFFFFFu) | 1u << 24;
      auto& slot = memo[(color * 2654435761u) >> (32 - kMemoBits)];
      if (slot[0] != color) {
        const int choice = choose(static_cast<int>(w & 0xFF), static_cast<int>((w >> 8) & 0xFF),
                                  static_cast<int>((w >> 16) & 0xFF));
        slot = {color, words[choice]};
      }
      row[c] = (w & 0xFF000000u) | slot[1];
    }
  }
}

std::array<PaletteViewColor, 256> PaletteViewColors(const std::vector<uint32_t>& palette) {
  std::array<PaletteViewColor, 256> colors{};
  for (size_t i = 0; i < colors.size() && i < palette.size(); ++i) {
    const uint32_t c = ExpandColorKey(palette[i]);
    colors[i] = {static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8),
                 static_cast<uint8_t>(c)};
  }
  return colors;
}

void ComputePaletteIndices(const ImageBuffer& image, int width, int height, int firstColumn,
                           int lastColumn, int firstRow, int lastRow, int paletteSize,
                           const std::vector<uint32_t>& palette, uint8_t* dst, int pitch,
                           int screenWidth, int screenHeight, int offsetX, int offsetY) {
  const int m = static_cast<int>(std::clamp<int64_t>(
      std::min<int64_t>(paletteSize, static_cast<int64_t>(palette.size())), 0, 256));
  // Index per key: the first entry holding it, m when none does.
  std::vector<uint16_t> indexOf(kColorKeyCount, static_cast<uint16_t>(m));
  // Entries with bits above 17 set equal no key and are never chosen.
  for (int i = m - 1; i >= 0; --i)
    if (palette[i] < static_cast<uint32_t>(kColorKeyCount))
      indexOf[palette[i]] = static_cast<uint16_t>(i);
  const int top = std::max({firstRow, 0, -offsetY});
  const int bottom =
      std::min<int64_t>({int64_t{lastRow}, int64_t{height} - 1, int64_t{image.height} - 1,
                         int64_t{screenHeight} - 1 - offsetY});
  const int left = std::max({firstColumn, 0, -offsetX});
  const int right =
      std::min<int64_t>({int64_t{lastColumn}, int64_t{width} - 1, int64_t{image.width} - 1,
                         int64_t{screenWidth} - 1 - offsetX});
  for (int r = top; r <= bottom; ++r) {
    const uint32_t* row = image.Row(r);
    uint8_t* out = dst + static_cast<int64_t>(offsetY + r) * pitch + offsetX;
    for (int c = left; c <= right; ++c) out[c] = static_cast<uint8_t>(indexOf[ColorKeyOf(row[c])]);
  }
}

}  // namespace kelvaro

// Any bytes as a GIMP, JASC, Adobe or hex palette (the first byte picks the parser): a parse
// that succeeds gives 1..65536 colours that write back and read again unchanged.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "formats/palette_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvaro;
  if (size == 0) return 0;
  constexpr PaletteFormat kFormats[] = {PaletteFormat::kGimp, PaletteFormat::kJasc,
                                        PaletteFormat::kAdobe, PaletteFormat::kHex};
  const PaletteFormat format = kFormats[data[0] % 4];
  std::vector<uint32_t> colors;
  if (ParsePaletteColors(format, data + 1, size - 1, colors).error != PaletteParseError::kNone)
    return 0;
  if (colors.empty() || colors.size() > static_cast<size_t>(kMaxPaletteColors)) std::abort();
  for (uint32_t c : colors)
    if (c > 0xFFFFFFu) std::abort();
  const std::vector<uint8_t> bytes = SerializePaletteColors(format, colors);
  std::vector<uint32_t> back;
  if (ParsePaletteColors(format, bytes.data(), bytes.size(), back).error != PaletteParseError::kNone)
    std::abort();
  if (back != colors) std::abort();
  return 0;
}

// Any bytes as a palette file: parse, write back, parse again; the 6-bit keys must survive.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/app.h"
#include "formats/palette_file.h"

// Parses the input as a palette file into a static vector of kPaletteCapacity entries, checks the
// count lies in 0..65536, writes the parsed entries back with SerializePaletteFile and parses
// those bytes into an empty vector. It aborts unless that second parse succeeds with the same
// count and the same first paletteSize entries. An empty write-back ends the run unchecked.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kelvaro;
  static std::vector<uint32_t> palette(kPaletteCapacity, 0);
  int paletteSize = 0;
  if (ParsePaletteFile(data, size, palette, paletteSize) != PaletteFileError::kNone) return 0;
  if (paletteSize < 0 || paletteSize > 65536) std::abort();
  const std::vector<uint8_t> bytes = SerializePaletteFile(palette, paletteSize);
  std::vector<uint32_t> back;
  int backSize = 0;
  if (bytes.empty()) return 0;
  if (ParsePaletteFile(bytes.data(), bytes.size(), back, backSize) != PaletteFileError::kNone)
    std::abort();
  if (backSize != paletteSize) std::abort();
  for (int i = 0; i < paletteSize; ++i)
    if (back[i] != palette[i]) std::abort();
  return 0;
}

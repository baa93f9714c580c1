#include "formats/palette_file.h"

#include <algorithm>

#include "core/color_key.h"
#include "core/color_params.h"
#include "core/options.h"
#include "platform/file.h"

namespace kelvaro {

namespace {

// Entry i of the file as three bytes; bytes past the end read as 0.
void EntryBytes(const uint8_t* data, size_t size, int i, uint8_t out[3]) {
  for (int b = 0; b < 3; ++b) {
    const size_t at = 3 * static_cast<size_t>(i) + static_cast<size_t>(b);
    out[b] = at < size ? data[at] : 0;
  }
}

StatusMessage CheckSize(int64_t size) {
  if (size <= 0) return kStatusUnrecognizedFile;
  if (size > kMaxPaletteFileBytes) return kStatusSizeTooLarge;
  return kStatusNone;
}

}  // namespace

int PaletteFileEntryCount(int64_t size) { return static_cast<int>((size + 1) / 3); }

StatusMessage ParsePaletteFile(const uint8_t* data, size_t size, std::vector<uint32_t>& palette,
                               int& paletteSize) {
  if (const StatusMessage s = CheckSize(static_cast<int64_t>(size)); s != kStatusNone) return s;
  if (palette.size() < static_cast<size_t>(kPaletteCapacity)) palette.resize(kPaletteCapacity, 0);
  const int n = PaletteFileEntryCount(static_cast<int64_t>(size));
  for (int i = 0; i < n; ++i) {
    uint8_t e[3];
    EntryBytes(data, size, i, e);
    palette[i] = static_cast<uint32_t>(e[0] / 4 + (e[1] / 4) * 64 + (e[2] / 4) * 4096);
  }
  paletteSize = n;
  return kStatusPaletteLoaded;
}

StatusMessage ParseColorMapFile(const uint8_t* data, size_t size, std::vector<uint8_t>& colorMap,
                                int& colorMapCount) {
  if (const StatusMessage s = CheckSize(static_cast<int64_t>(size)); s != kStatusNone) return s;
  if (colorMap.size() < 3 * static_cast<size_t>(kColorMapCapacity))
    colorMap.resize(3 * static_cast<size_t>(kColorMapCapacity), 0);
  const int n = PaletteFileEntryCount(static_cast<int64_t>(size));
  for (int i = 0; i < n; ++i) EntryBytes(data, size, i, &colorMap[3 * static_cast<size_t>(i)]);
  colorMapCount = n;
  return kStatusColorMapLoaded;
}

namespace {

// Reads the whole file after checking its length; status kStatusNone when the bytes are there.
StatusMessage ReadChecked(File& file, std::vector<uint8_t>& bytes) {
  const int64_t length = file.Length();
  if (const StatusMessage s = CheckSize(length); s != kStatusNone) return s;
  bytes.assign(static_cast<size_t>(length), 0);
  file.Seek(0);
  file.Read(bytes.data(), bytes.size());  // a short read leaves zeros, as past the end
  return kStatusNone;
}

}  // namespace

StatusMessage ReadPaletteFile(File& file, std::vector<uint32_t>& palette, int& paletteSize) {
  std::vector<uint8_t> bytes;
  if (const StatusMessage s = ReadChecked(file, bytes); s != kStatusNone) return s;
  return ParsePaletteFile(bytes.data(), bytes.size(), palette, paletteSize);
}

StatusMessage ReadColorMapFile(File& file, std::vector<uint8_t>& colorMap, int& colorMapCount) {
  std::vector<uint8_t> bytes;
  if (const StatusMessage s = ReadChecked(file, bytes); s != kStatusNone) return s;
  return ParseColorMapFile(bytes.data(), bytes.size(), colorMap, colorMapCount);
}

std::vector<uint8_t> SerializePaletteFile(const std::vector<uint32_t>& palette, int paletteSize) {
  const size_t n = static_cast<size_t>(
      std::clamp<int64_t>(paletteSize, 0, static_cast<int64_t>(palette.size())));
  std::vector<uint8_t> bytes(3 * n);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t k = palette[i];
    bytes[3 * i] = static_cast<uint8_t>(ExpandColorKey(k));
    bytes[3 * i + 1] = static_cast<uint8_t>(ExpandColorKey(k) >> 8);
    bytes[3 * i + 2] = static_cast<uint8_t>(ExpandColorKey(k) >> 16);
  }
  return bytes;
}

StatusMessage WritePaletteFile(const std::string& name, const std::vector<uint32_t>& palette,
                               int paletteSize) {
  const std::vector<uint8_t> bytes = SerializePaletteFile(palette, paletteSize);
  AtomicFileWriter writer;
  if (!writer.Open(name)) return kStatusCouldNotOpen;
  if (!writer.Write(bytes.data(), bytes.size()) || !writer.Commit()) {
    writer.Abandon();
    return kStatusCouldNotOpen;
  }
  return kStatusPaletteSaved;
}

}  // namespace kelvaro

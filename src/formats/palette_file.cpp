/*
 * Reads and writes headerless palette and colour-map files made of 3-byte entries. Both parsers
 * run the shared size check first, then walk the entries with PaletteFileEntryCount and
 * EntryBytes, which zero-fills a missing trailing byte. The File readers only add a length check
 * and a whole-file read before handing the bytes to the matching parser. For writing,
 * SerializePaletteFile turns colour keys into bytes, and WritePaletteBytes stores them through
 * AtomicFileWriter, reporting the writer's reason when it fails.
 */
#include "formats/palette_file.h"

#include <algorithm>

#include "core/color_key.h"
#include "core/color_params.h"
#include "core/options.h"
#include "platform/atomic_file_writer.h"
#include "platform/file.h"

namespace kelvaro {

namespace {

// Entry i of the file as three bytes; bytes past the end read as 0.
void EntryBytes(const uint8_t* data, size_t size, int i, uint8_t out[3]) {
  for (int b = 0; b < 3; ++b) {
    // For a 5-byte file, entry 1 asks for offsets 3, 4 and 5; offset 5 equals size, so the third
    // byte becomes 0.
    const size_t at = 3 * static_cast<size_t>(i) + static_cast<size_t>(b);
    out[b] = at < size ? data[at] : 0;
  }
}

PaletteFileError CheckSize(int64_t size) {
  // A negative length, as a failed File::Length might report, is treated the same as an empty
  // file.
  if (size <= 0) return PaletteFileError::kEmptyFile;
  if (size > kMaxPaletteFileBytes) return PaletteFileError::kFileTooLarge;
  return PaletteFileError::kNone;
}

}  // namespace

const char* PaletteFileErrorText(PaletteFileError error) {
  switch (error) {
    case PaletteFileError::kNone:
      return "no error";
    case PaletteFileError::kEmptyFile:
      return "empty file";
    case PaletteFileError::kFileTooLarge:
      return "file larger than 196608 bytes";
    case PaletteFileError::kOpenFailed:
      return "couldn't create the file";
    case PaletteFileError::kWriteFailed:
      return "write failed";
  }
  // Reached only for a value outside the enumerators, such as one cast from a stray byte.
  return "unknown palette file error";
}

// Adding 1 before dividing counts a 2-byte remnant and drops a 1-byte one: 5 bytes give 2 entries,
// 4 bytes give 1, and 196608 bytes give 65536.
int PaletteFileEntryCount(int64_t size) { return static_cast<int>((size + 1) / 3); }

PaletteFileError ParsePaletteFile(const uint8_t* data, size_t size, std::vector<uint32_t>& palette,
                                  int& paletteSize) {
  if (const PaletteFileError e = CheckSize(static_cast<int64_t>(size));
      e != PaletteFileError::kNone) {
    return e;
  }
  // Entries at index n and above keep whatever the vector held before; only slots added by this
  // resize start at 0.
  if (palette.size() < static_cast<size_t>(kPaletteCapacity)) palette.resize(kPaletteCapacity, 0);
  const int n = PaletteFileEntryCount(static_cast<int64_t>(size));
  for (int i = 0; i < n; ++i) {
    uint8_t e[3];
    EntryBytes(data, size, i, e);
    // For example, bytes 255, 128, 4 give 63 + 32 * 64 + 1 * 4096 = 6207.
    palette[i] = static_cast<uint32_t>(e[0] / 4 + (e[1] / 4) * 64 + (e[2] / 4) * 4096);
  }
  paletteSize = n;
  return PaletteFileError::kNone;
}

PaletteFileError ParseColorMapFile(const uint8_t* data, size_t size, std::vector<uint8_t>& colorMap,
                                   int& colorMapCount) {
  if (const PaletteFileError e = CheckSize(static_cast<int64_t>(size));
      e != PaletteFileError::kNone) {
    return e;
  }
  if (colorMap.size() < 3 * static_cast<size_t>(kColorMapCapacity))
    colorMap.resize(3 * static_cast<size_t>(kColorMapCapacity), 0);
  const int n = PaletteFileEntryCount(static_cast<int64_t>(size));
  // Each entry is written straight into its 3-byte slot of colorMap.
  for (int i = 0; i < n; ++i) EntryBytes(data, size, i, &colorMap[3 * static_cast<size_t>(i)]);
  colorMapCount = n;
  return PaletteFileError::kNone;
}

namespace {

// Reads the whole file after checking its length.
PaletteFileError ReadChecked(File& file, std::vector<uint8_t>& bytes) {
  const int64_t length = file.Length();
  if (const PaletteFileError e = CheckSize(length); e != PaletteFileError::kNone) return e;
  bytes.assign(static_cast<size_t>(length), 0);
  // The read starts at offset 0 whatever the file's current position is.
  file.Seek(0);
  file.Read(bytes.data(), bytes.size());  // a short read leaves zeros, as past the end
  return PaletteFileError::kNone;
}

}  // namespace

PaletteFileError ReadPaletteFile(File& file, std::vector<uint32_t>& palette, int& paletteSize) {
  std::vector<uint8_t> bytes;
  if (const PaletteFileError e = ReadChecked(file, bytes); e != PaletteFileError::kNone) return e;
  return ParsePaletteFile(bytes.data(), bytes.size(), palette, paletteSize);
}

PaletteFileError ReadColorMapFile(File& file, std::vector<uint8_t>& colorMap, int& colorMapCount) {
  std::vector<uint8_t> bytes;
  if (const PaletteFileError e = ReadChecked(file, bytes); e != PaletteFileError::kNone) return e;
  return ParseColorMapFile(bytes.data(), bytes.size(), colorMap, colorMapCount);
}

std::vector<uint8_t> SerializePaletteFile(const std::vector<uint32_t>& palette, int paletteSize) {
  // Clamping in int64_t lets a negative paletteSize become 0 and keeps an oversized one within the
  // vector, so no element past palette.size() is read.
  const size_t n = static_cast<size_t>(
      std::clamp<int64_t>(paletteSize, 0, static_cast<int64_t>(palette.size())));
  std::vector<uint8_t> bytes(3 * n);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t k = palette[i];
    // The expanded key's lowest byte goes first in the file, then bits 8 to 15, then bits 16 to
    // 23.
    bytes[3 * i] = static_cast<uint8_t>(ExpandColorKey(k));
    bytes[3 * i + 1] = static_cast<uint8_t>(ExpandColorKey(k) >> 8);
    bytes[3 * i + 2] = static_cast<uint8_t>(ExpandColorKey(k) >> 16);
  }
  return bytes;
}

PaletteFileError WritePaletteBytes(const std::string& name, const std::vector<uint8_t>& bytes,
                                   std::string* systemReason) {
  AtomicFileWriter writer;
  PaletteFileError error = PaletteFileError::kNone;
  if (!writer.Open(name)) {
    error = PaletteFileError::kOpenFailed;
  } else if (!writer.Write(bytes.data(), bytes.size()) || !writer.Commit()) {
    writer.Abandon();
    error = PaletteFileError::kWriteFailed;
  }
  if (error != PaletteFileError::kNone && systemReason) *systemReason = writer.FailureReason();
  return error;
}

PaletteFileError WritePaletteFile(const std::string& name, const std::vector<uint32_t>& palette,
                                  int paletteSize, std::string* systemReason) {
  return WritePaletteBytes(name, SerializePaletteFile(palette, paletteSize), systemReason);
}

}  // namespace kelvaro

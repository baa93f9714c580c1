// Palette files and colour-map files: headerless lists of 3-byte entries blue, green, red.
//
// Format notes. A file of s bytes (1 <= s <= 196608) holds n = s / 3 rounded to the nearest
// integer entries, at most 65536: a remnant of 2 bytes is one more entry whose red byte reads as
// 0, a remnant of 1 byte is ignored. A palette keeps 6 bits per component (the colorKey
// (blue / 4) + (green / 4) * 64 + (red / 4) * 4096); a colour map keeps the full bytes. A
// palette is written back with each component times 4, so the two low bits are 0.
//
// Not supported: any header, comment or text form; a colour-map writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvaro {

class File;

inline constexpr int64_t kMaxPaletteFileBytes = 196608;  // 65536 entries of 3 bytes

// Why a palette or colour-map file could not be read or written.
enum class PaletteFileError : uint8_t {
  kNone,
  kEmptyFile,     // a file of 0 bytes
  kFileTooLarge,  // more than kMaxPaletteFileBytes
  kOpenFailed,    // the writer could not create its file
  kWriteFailed,   // the writer could not write or replace the file
};
// A short text for the reason, such as "palette file larger than 196608 bytes".
const char* PaletteFileErrorText(PaletteFileError error);

// Entries in a file of `size` bytes: size / 3 rounded to the nearest integer.
int PaletteFileEntryCount(int64_t size);

// Parses a palette file's bytes into palette[0 .. n-1] (grown to kPaletteCapacity if smaller)
// and paletteSize = n. Fails for 0 bytes and above 196608 bytes, with nothing changed.
PaletteFileError ParsePaletteFile(const uint8_t* data, size_t size, std::vector<uint32_t>& palette,
                                  int& paletteSize);

// Parses a colour-map file's bytes into colorMap (blue, green, red per entry; grown to
// 3 * kColorMapCapacity if smaller) and colorMapCount = n. The same failures as
// ParsePaletteFile, with nothing changed.
PaletteFileError ParseColorMapFile(const uint8_t* data, size_t size, std::vector<uint8_t>& colorMap,
                                   int& colorMapCount);

// The same, reading from an open file: the length is checked before anything is read, so a
// large file costs no memory. The file is left open.
PaletteFileError ReadPaletteFile(File& file, std::vector<uint32_t>& palette, int& paletteSize);
PaletteFileError ReadColorMapFile(File& file, std::vector<uint8_t>& colorMap, int& colorMapCount);

// The bytes of a palette file for palette[0 .. paletteSize-1]; paletteSize is clamped to
// 0 .. palette.size() (0 or less gives no bytes).
std::vector<uint8_t> SerializePaletteFile(const std::vector<uint32_t>& palette, int paletteSize);

// Writes the palette file `name` through AtomicFileWriter, replacing any earlier file as a
// whole (no bytes of a longer old file remain). On failure the old file stays as it was and
// `systemReason`, when given, receives the writer's reason ("No such file or directory").
PaletteFileError WritePaletteFile(const std::string& name, const std::vector<uint32_t>& palette,
                                  int paletteSize, std::string* systemReason = nullptr);

// Writes `bytes` as the file `name` in the same way (any palette format).
PaletteFileError WritePaletteBytes(const std::string& name, const std::vector<uint8_t>& bytes,
                                   std::string* systemReason = nullptr);

}  // namespace kelvaro

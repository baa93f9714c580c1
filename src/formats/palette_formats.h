// Palette files that people share, beside the headerless form of palette_file.h: GIMP .gpl,
// JASC (Paint Shop Pro) .pal, Adobe colour tables .act and .hex lists. They hold full 8-bit
// colours, returned as words red << 16 | green << 8 | blue.
//
// Format notes.
// - GIMP: a first line "GIMP Palette", then lines "Name: ...", "Columns: n", comments starting
//   with '#', blank lines, and colour lines "red green blue [name]" of decimal 0..255 separated
//   by blanks or tabs (GIMP's own files right-align them in columns of three).
// - JASC: lines "JASC-PAL", "0100", the colour count, then that many lines "red green blue".
// - Adobe colour table: 256 colours of 3 bytes red, green, blue (768 bytes); Photoshop may add
//   4 bytes: the count of colours in use (big-endian 16 bits, 1..256) and a transparent index
//   (ignored).
// - Hex: one colour per line as six hex digits RRGGBB, optionally after '#' (lospec.com's
//   .hex downloads); blank lines are skipped.
// Lines may end in LF or CR LF; a UTF-8 byte-order mark before the first line is skipped.
//
// Which format a file holds is decided by its content first ("GIMP Palette", "JASC-PAL" at the
// start), then by the name's extension (.gpl, .pal with the JASC header only, .act, .hex,
// .psppalette), and otherwise it is the headerless form, read exactly as before. An Adobe table
// cannot be told from a headerless file by content (768 bytes are 256 headerless entries), so
// only its extension chooses it.
//
// Not supported: RIFF palettes (Microsoft .pal), Adobe swatch exchange (.ase), colour names
// (read and dropped; written as "Untitled").
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvaro {

enum class PaletteFormat : uint8_t { kHeaderless, kGimp, kJasc, kAdobe, kHex };

// Text palette files larger than this are refused before anything is read: 65536 colours of the
// longest plain line ("255 255 255\t" and a name) fit well within it.
inline constexpr int64_t kMaxPaletteTextBytes = int64_t{4} << 20;
// At most as many colours as a headerless palette file holds.
inline constexpr int kMaxPaletteColors = 65536;

// The format of a file from its first bytes (`head` may be the whole file) and its name.
PaletteFormat DetectPaletteFormat(const uint8_t* head, size_t size, const std::string& name);
// The format a palette is written in for `name`, by extension: .gpl GIMP, .psppalette JASC,
// .act Adobe, .hex hex lists; anything else (.pal included) the headerless form.
PaletteFormat PaletteFormatForName(const std::string& name);
// "GIMP palette", "JASC palette", ...
const char* PaletteFormatName(PaletteFormat format);

enum class PaletteParseError : uint8_t {
  kNone,
  kMissingHeader,   // a .gpl or .psppalette file without its first line
  kBadVersion,      // JASC: the second line is not 0100
  kBadCount,        // JASC: the third line is no count 1..65536
  kBadEntry,        // a colour line that is not three numbers 0..255 (or six hex digits)
  kMissingEntries,  // JASC: fewer colour lines than the count says
  kNoColors,        // no colour line at all
  kTooManyColors,   // more than kMaxPaletteColors
  kBadAdobeSize,    // an Adobe table of neither 768 nor 772 bytes
  kBadAdobeCount,   // an Adobe table whose count is 0 or above 256
  kFileTooLarge,    // more than kMaxPaletteTextBytes
};

// The failure of a parse and the 1-based line it happened on (0 when no line applies).
struct PaletteParseResult {
  PaletteParseError error = PaletteParseError::kNone;
  int line = 0;
};
// A clear reason, such as "GIMP palette line 7: expected red green blue, each 0..255".
std::string PaletteParseReason(PaletteFormat format, const PaletteParseResult& result);

// Parses `data` as `format` (not kHeaderless) into `colors`; on failure `colors` is unchanged.
PaletteParseResult ParsePaletteColors(PaletteFormat format, const uint8_t* data, size_t size,
                                      std::vector<uint32_t>& colors);

// The bytes of a palette file of `format` (not kHeaderless) holding `colors`. An Adobe table
// holds at most 256 colours: more give an empty result.
std::vector<uint8_t> SerializePaletteColors(PaletteFormat format,
                                            const std::vector<uint32_t>& colors);

}  // namespace kelvaro

/*
 * Reads and writes palettes in GIMP, JASC, Adobe colour-table and hex-list form, with each colour
 * packed as red << 16 | green << 8 | blue. DetectPaletteFormat checks the header text after a
 * UTF-8 BOM and otherwise goes by the name's extension. The text parsers share LineReader, which
 * yields lines without their ends and counts them for 1-based error lines, and ReadDecimal /
 * ReadColorLine for the numbers. ParsePaletteColors caps the size, picks a parser, and moves the
 * colours into the caller's vector only on success. SerializePaletteColors writes the same forms
 * back.
 */
#include "formats/palette_formats.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace kelvaro {

namespace {

constexpr std::string_view kGimpHeader = "GIMP Palette";
constexpr std::string_view kJascHeader = "JASC-PAL";
// 768 is 256 entries of 3 bytes; the 772-byte form adds a big-endian count in bytes 768..769 and
// two more bytes.
constexpr size_t kAdobeBytes = 768, kAdobeBytesWithCount = 772;

std::string LowerExtension(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  const size_t dot = name.find_last_of('.');
  // Only '/' counts as a separator, so "dir.v2/palette" (dot 3 < slash 6) has no extension, and
  // "file." gives "".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

std::string_view SkipBom(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// Splits text into lines (LF, CR LF or a lone CR at the end), one at a time.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : text_(text) {}
  bool Next(std::string_view& line) {
    // A text ending in '\n' yields no empty last line: for "a\nb\n" the lines are "a" and "b",
    // then at_ is 4, the size, and Next returns false.
    if (at_ >= text_.size()) return false;
    size_t end = text_.find('\n', at_);
    if (end == std::string_view::npos) end = text_.size();
    line = text_.substr(at_, end - at_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    at_ = end + 1;
    ++number_;
    return true;
  }
  int number() const { return number_; }

 private:
  std::string_view text_;
  size_t at_ = 0;
  int number_ = 0;
};

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// A decimal 0..limit at the front of s (after blanks); advances s past it.
bool ReadDecimal(std::string_view& s, int limit, int& value) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  size_t i = 0;
  int64_t v = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9' && v <= limit) v = v * 10 + (s[i++] - '0');
  if (i == 0 || v > limit) return false;
  if (i < s.size() && s[i] >= '0' && s[i] <= '9') return false;
  s.remove_prefix(i);
  value = static_cast<int>(v);
  return true;
}

// "red green blue" and, when `nameAllowed`, anything after a blank; false otherwise.
bool ReadColorLine(std::string_view line, bool nameAllowed, uint32_t& color) {
  int c[3];
  for (int& v : c)
    if (!ReadDecimal(line, 255, v)) return false;
  // A number must end at a blank or at the line's end, so "12 34 56x" is refused.
  if (!line.empty() && !IsBlank(line.front())) return false;
  // Without names (JASC) only trailing blanks may follow the blue value.
  if (!nameAllowed && !Trim(line).empty()) return false;
  // For example, 255 128 0 packs to 0xFF8000.
  color = static_cast<uint32_t>(c[0]) << 16 | static_cast<uint32_t>(c[1]) << 8 |
          static_cast<uint32_t>(c[2]);
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

PaletteParseResult Fail(PaletteParseError error, int line = 0) { return {error, line}; }

// Adds one colour read on `line`, unless the list is full.
PaletteParseResult Append(std::vector<uint32_t>& out, uint32_t color, int line) {
  // The check runs before the push, so the list never holds more than kMaxPaletteColors. The next
  // colour fails with its own line number.
  if (static_cast<int>(out.size()) == kMaxPaletteColors)
    return Fail(PaletteParseError::kTooManyColors, line);
  out.push_back(color);
  return {};
}

PaletteParseResult ParseGimp(std::string_view text, std::vector<uint32_t>& out) {
  LineReader lines(text);
  std::string_view line;
  // Only blanks may follow the header, so "GIMP Palette v2" fails. The caller has already removed
  // any BOM.
  if (!lines.Next(line) || !StartsWith(line, kGimpHeader) || !Trim(line.substr(kGimpHeader.size())).empty())
    return Fail(PaletteParseError::kMissingHeader, 1);
  while (lines.Next(line)) {
    const std::string_view t = Trim(line);
    // Name: and Columns: lines are skipped wherever they appear. '#' starts a comment only as the
    // first non-blank character.
    if (t.empty() || t.front() == '#' || StartsWith(t, "Name:") || StartsWith(t, "Columns:"))
      continue;
    uint32_t color;
    if (!ReadColorLine(t, true, color)) return Fail(PaletteParseError::kBadEntry, lines.number());
    if (const PaletteParseResult r = Append(out, color, lines.number()); r.error != PaletteParseError::kNone)
      return r;
  }
  return {};
}

PaletteParseResult ParseJasc(std::string_view text, std::vector<uint32_t>& out) {
  LineReader lines(text);
  std::string_view line;
  if (!lines.Next(line) || Trim(line) != kJascHeader)
    return Fail(PaletteParseError::kMissingHeader, 1);
  if (!lines.Next(line) || Trim(line) != "0100") return Fail(PaletteParseError::kBadVersion, 2);
  int count = 0;
  std::string_view countText;
  if (!lines.Next(countText)) return Fail(PaletteParseError::kBadCount, 3);
  countText = Trim(countText);
  // The count must be the whole line, 1..kMaxPaletteColors; "12 x" fails because countText is not
  // empty afterwards.
  if (!ReadDecimal(countText, kMaxPaletteColors, count) || count < 1 || !countText.empty())
    return Fail(PaletteParseError::kBadCount, 3);
  // Lines after the count-th are never read. A blank line among the entries fails as kBadEntry,
  // since ReadDecimal finds no digit.
  while (static_cast<int>(out.size()) < count) {
    // The reported line is the first one that is missing, one past the last line read.
    if (!lines.Next(line)) return Fail(PaletteParseError::kMissingEntries, lines.number() + 1);
    uint32_t color;
    if (!ReadColorLine(Trim(line), false, color))
      return Fail(PaletteParseError::kBadEntry, lines.number());
    out.push_back(color);
  }
  return {};
}

PaletteParseResult ParseHex(std::string_view text, std::vector<uint32_t>& out) {
  LineReader lines(text);
  std::string_view line;
  while (lines.Next(line)) {
    std::string_view t = Trim(line);
    if (t.empty()) continue;
    // One optional '#' is dropped; hex letters may be in either case.
    if (t.front() == '#') t.remove_prefix(1);
    if (t.size() != 6) return Fail(PaletteParseError::kBadEntry, lines.number());
    uint32_t color = 0;
    for (char c : t) {
      const int d = HexDigit(c);
      if (d < 0) return Fail(PaletteParseError::kBadEntry, lines.number());
      // For example, "1a2B3c" builds 0x1A2B3C four bits at a time.
      color = color << 4 | static_cast<uint32_t>(d);
    }
    if (const PaletteParseResult r = Append(out, color, lines.number()); r.error != PaletteParseError::kNone)
      return r;
  }
  return {};
}

// Works on the raw bytes, not the BOM-stripped text, and checks only the exact size.
PaletteParseResult ParseAdobe(const uint8_t* data, size_t size, std::vector<uint32_t>& out) {
  if (size != kAdobeBytes && size != kAdobeBytesWithCount)
    return Fail(PaletteParseError::kBadAdobeSize);
  int count = 256;
  if (size == kAdobeBytesWithCount) {
    // For example, bytes 0x00 0x10 give 16 colours; the entries after them and bytes 770..771 are
    // not read.
    count = data[768] << 8 | data[769];
    if (count < 1 || count > 256) return Fail(PaletteParseError::kBadAdobeCount);
  }
  for (int i = 0; i < count; ++i)
    out.push_back(static_cast<uint32_t>(data[3 * i]) << 16 |
                  static_cast<uint32_t>(data[3 * i + 1]) << 8 | data[3 * i + 2]);
  return {};
}

void AppendLine(std::vector<uint8_t>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back('\n');
}

int R(uint32_t c) { return static_cast<int>((c >> 16) & 0xFF); }
int G(uint32_t c) { return static_cast<int>((c >> 8) & 0xFF); }
int B(uint32_t c) { return static_cast<int>(c & 0xFF); }

}  // namespace

// Content wins over the name: "x.act" that begins "GIMP Palette" is read as GIMP. `head` may be
// just the first bytes of the file.
PaletteFormat DetectPaletteFormat(const uint8_t* head, size_t size, const std::string& name) {
  const std::string_view text =
      SkipBom(std::string_view(reinterpret_cast<const char*>(head), size));
  if (StartsWith(text, kGimpHeader)) return PaletteFormat::kGimp;
  if (StartsWith(text, kJascHeader)) return PaletteFormat::kJasc;
  return PaletteFormatForName(name);
}

PaletteFormat PaletteFormatForName(const std::string& name) {
  const std::string ext = LowerExtension(name);
  if (ext == "gpl") return PaletteFormat::kGimp;
  if (ext == "psppalette") return PaletteFormat::kJasc;
  if (ext == "act") return PaletteFormat::kAdobe;
  if (ext == "hex") return PaletteFormat::kHex;
  return PaletteFormat::kHeaderless;
}

const char* PaletteFormatName(PaletteFormat format) {
  switch (format) {
    case PaletteFormat::kHeaderless:
      return "palette file";
    case PaletteFormat::kGimp:
      return "GIMP palette";
    case PaletteFormat::kJasc:
      return "JASC palette";
    case PaletteFormat::kAdobe:
      return "Adobe colour table";
    case PaletteFormat::kHex:
      return "hex palette";
  }
  // Reached only for a value outside the enumerators.
  return "palette file";
}

std::string PaletteParseReason(PaletteFormat format, const PaletteParseResult& result) {
  std::string where = PaletteFormatName(format);
  if (result.line > 0) where += " line " + std::to_string(result.line);
  switch (result.error) {
    case PaletteParseError::kNone:
      return "no error";
    case PaletteParseError::kMissingHeader:
      return where + (format == PaletteFormat::kGimp ? ": the first line is not \"GIMP Palette\""
                                                     : ": the first line is not \"JASC-PAL\"");
    case PaletteParseError::kBadVersion:
      return where + ": version is not 0100";
    case PaletteParseError::kBadCount:
      return where + ": expected a colour count 1..65536";
    case PaletteParseError::kBadEntry:
      return where + (format == PaletteFormat::kHex ? ": expected six hex digits RRGGBB"
                                                    : ": expected red green blue, each 0..255");
    case PaletteParseError::kMissingEntries:
      return where + ": the file ends before the colour count is reached";
    case PaletteParseError::kNoColors:
      return where + ": no colours";
    case PaletteParseError::kTooManyColors:
      return where + ": more than 65536 colours";
    case PaletteParseError::kBadAdobeSize:
      return where + ": size is neither 768 nor 772 bytes";
    case PaletteParseError::kBadAdobeCount:
      return where + ": colour count is not 1..256";
    case PaletteParseError::kFileTooLarge:
      return where + ": file larger than 4 MiB";
  }
  return where + ": damaged";
}

PaletteParseResult ParsePaletteColors(PaletteFormat format, const uint8_t* data, size_t size,
                                      std::vector<uint32_t>& colors) {
  // The limit applies to every format, Adobe included, before any byte is parsed.
  if (static_cast<int64_t>(size) > kMaxPaletteTextBytes)
    return Fail(PaletteParseError::kFileTooLarge);
  // Parsing into a local list keeps `colors` unchanged on every failure.
  std::vector<uint32_t> out;
  const std::string_view text =
      SkipBom(std::string_view(reinterpret_cast<const char*>(data), size));
  PaletteParseResult result;
  switch (format) {
    case PaletteFormat::kGimp:
      result = ParseGimp(text, out);
      break;
    case PaletteFormat::kJasc:
      result = ParseJasc(text, out);
      break;
    case PaletteFormat::kAdobe:
      result = ParseAdobe(data, size, out);
      break;
    case PaletteFormat::kHex:
      result = ParseHex(text, out);
      break;
    case PaletteFormat::kHeaderless:
      return Fail(PaletteParseError::kMissingHeader);
  }
  if (result.error != PaletteParseError::kNone) return result;
  // For example, a GIMP file holding only its header and comments gives kNoColors.
  if (out.empty()) return Fail(PaletteParseError::kNoColors);
  colors = std::move(out);
  return {};
}

std::vector<uint8_t> SerializePaletteColors(PaletteFormat format,
                                            const std::vector<uint32_t>& colors) {
  std::vector<uint8_t> out;
  // 64 bytes hold the longest line written, "255 255 255\tUntitled".
  char line[64];
  switch (format) {
    case PaletteFormat::kGimp:
      AppendLine(out, "GIMP Palette");
      AppendLine(out, "Name: Kelvaro");
      AppendLine(out, "Columns: 16");
      AppendLine(out, "#");
      for (uint32_t c : colors) {
        // %3d right-aligns each value in a column of three.
        std::snprintf(line, sizeof line, "%3d %3d %3d\tUntitled", R(c), G(c), B(c));
        AppendLine(out, line);
      }
      break;
    case PaletteFormat::kJasc:
      // Paint Shop Pro writes CR LF.
      for (const std::string& s : {std::string("JASC-PAL"), std::string("0100"),
                                   std::to_string(colors.size())}) {
        out.insert(out.end(), s.begin(), s.end());
        out.push_back('\r');
        out.push_back('\n');
      }
      for (uint32_t c : colors) {
        const int n = std::snprintf(line, sizeof line, "%d %d %d\r\n", R(c), G(c), B(c));
        out.insert(out.end(), line, line + n);
      }
      break;
    case PaletteFormat::kAdobe:
      // More than 256 colours give an empty vector.
      if (colors.size() > 256) return {};
      // Exactly 256 colours write 768 bytes with no count. Fewer write 772, with the unused
      // entries left zero. For 16 colours, bytes 0..47 hold the colours, 48..767 stay 0, byte 768
      // is 0x00 and 769 is 0x10.
      out.assign(colors.size() == 256 ? kAdobeBytes : kAdobeBytesWithCount, 0);
      for (size_t i = 0; i < colors.size(); ++i) {
        out[3 * i] = static_cast<uint8_t>(R(colors[i]));
        out[3 * i + 1] = static_cast<uint8_t>(G(colors[i]));
        out[3 * i + 2] = static_cast<uint8_t>(B(colors[i]));
      }
      if (colors.size() < 256) {
        out[768] = static_cast<uint8_t>(colors.size() >> 8);
        out[769] = static_cast<uint8_t>(colors.size());
        out[770] = out[771] = 0xFF;  // no transparent colour
      }
      break;
    case PaletteFormat::kHex:
      for (uint32_t c : colors) {
        // Lowercase, without '#'; bits above the low 24 are masked off.
        std::snprintf(line, sizeof line, "%06x", c & 0xFFFFFFu);
        AppendLine(out, line);
      }
      break;
    case PaletteFormat::kHeaderless:
      // The headerless form yields an empty vector.
      break;
  }
  return out;
}

}  // namespace kelvaro

// GIMP, JASC, Adobe and hex palette files: reading, the choice of format, damaged files and
// writing back.
#include "formats/palette_formats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kelvaro {
namespace {

// Copies the string's bytes as they are, with any NUL bytes kept, which the Adobe cases need.
std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

PaletteParseResult Parse(PaletteFormat format, const std::string& text,
                         std::vector<uint32_t>& colors) {
  const std::vector<uint8_t> b = Bytes(text);
  return ParsePaletteColors(format, b.data(), b.size(), colors);
}

TEST(PaletteFormats, ReadsEachFormat) {
  // 256 red, green, blue triples, then bytes 768 and 769 as a big-endian count (0x0002 = 2), so
  // only the first two colours come back, packed as 0xRRGGBB (FF 00 4D gives 0xFF004D).
  std::vector<uint8_t> act(772, 0);
  act[0] = 0xFF, act[1] = 0x00, act[2] = 0x4D;  // red, green, blue
  act[3] = 0x29, act[4] = 0xAD, act[5] = 0xFF;
  act[768] = 0, act[769] = 2, act[770] = act[771] = 0xFF;
  // A 768-byte table has no count, so all 256 entries come back; the last is set to 1, 2, 3 to
  // show that the end of the table is read.
  std::vector<uint8_t> act768(768, 0);
  act768[765] = 1, act768[766] = 2, act768[767] = 3;
  struct Case {
    const char* what;
    PaletteFormat format;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> colors;
  } cases[] = {
      {"GIMP with name, columns, comments, blank lines, names after the colour",
       PaletteFormat::kGimp,
       Bytes("GIMP Palette\nName: PICO-8\nColumns: 4\n#\n  0   0   0\tblack\n\n255   0  77 "
             "red\n# note\n 41 173 255\n"),
       {0x000000, 0xFF004D, 0x29ADFF}},
      {"GIMP with CR LF and a byte-order mark", PaletteFormat::kGimp,
       Bytes("\xEF\xBB\xBFGIMP Palette\r\n1 2 3\r\n"), {0x010203}},
      {"JASC", PaletteFormat::kJasc, Bytes("JASC-PAL\r\n0100\r\n2\r\n255 0 77\r\n0 0 0\r\n"),
       {0xFF004D, 0x000000}},
      {"JASC ignores what follows its count", PaletteFormat::kJasc,
       Bytes("JASC-PAL\n0100\n1\n9 8 7\nextra\n"), {0x090807}},
      {"Adobe with a count", PaletteFormat::kAdobe, act, {0xFF004D, 0x29ADFF}},
      {"Adobe of 768 bytes holds 256 colours", PaletteFormat::kAdobe, act768, {}},
      {"hex with and without #, any case, blank lines", PaletteFormat::kHex,
       Bytes("ff004d\n\n#29ADFF\r\n000000"), {0xFF004D, 0x29ADFF, 0x000000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint32_t> colors;
    const PaletteParseResult r = ParsePaletteColors(c.format, c.bytes.data(), c.bytes.size(), colors);
    ASSERT_EQ(r.error, PaletteParseError::kNone) << PaletteParseReason(c.format, r);
    // The table leaves the expected colours of the 768-byte case empty, so that case is checked
    // here on its own.
    if (c.format == PaletteFormat::kAdobe && c.bytes.size() == 768) {
      ASSERT_EQ(colors.size(), 256u);
      EXPECT_EQ(colors[0], 0u);
      EXPECT_EQ(colors[255], 0x010203u);
    } else {
      EXPECT_EQ(colors, c.colors);
    }
  }
}

// A header in the content wins over the extension (GIMP text named .act), even after a byte-order
// mark. Extensions match in any case, and only the file name's extension counts, not a folder's
// (dir.hex/x).
TEST(PaletteFormats, ContentDecidesFirstThenTheExtension) {
  struct Case {
    std::string head;
    std::string name;
    PaletteFormat format;
  } cases[] = {
      {"GIMP Palette\n", "colours.act", PaletteFormat::kGimp},
      {"JASC-PAL\r\n", "x.pal", PaletteFormat::kJasc},
      {"\xEF\xBB\xBFJASC-PAL\r\n", "x", PaletteFormat::kJasc},
      {"abc", "x.GPL", PaletteFormat::kGimp},
      {"abc", "x.PspPalette", PaletteFormat::kJasc},
      {"abc", "x.act", PaletteFormat::kAdobe},
      {"ff0000\n", "dir.hex/x.hex", PaletteFormat::kHex},
      // The headerless form keeps every other file: .pal without the JASC line, no extension, a
      // folder with a dot.
      {"ff0000\n", "x.pal", PaletteFormat::kHeaderless},
      {"abc", "x", PaletteFormat::kHeaderless},
      {"abc", "dir.hex/x", PaletteFormat::kHeaderless},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectPaletteFormat(reinterpret_cast<const uint8_t*>(c.head.data()), c.head.size(),
                                  c.name),
              c.format);
  }
  // With no content to look at, .pal maps to the headerless form, not to JASC.
  EXPECT_EQ(PaletteFormatForName("a.gpl"), PaletteFormat::kGimp);
  EXPECT_EQ(PaletteFormatForName("a.pal"), PaletteFormat::kHeaderless);
  EXPECT_EQ(PaletteFormatForName("a.psppalette"), PaletteFormat::kJasc);
  EXPECT_EQ(PaletteFormatForName("a.ACT"), PaletteFormat::kAdobe);
  EXPECT_EQ(PaletteFormatForName("a.hex"), PaletteFormat::kHex);
}

// One damaged file per failure: the reason names the format, the line and what was expected,
// and the colours passed in stay as they were.
TEST(PaletteFormats, DamagedFilesGiveAReasonAndChangeNothing) {
  std::string tooMany = "GIMP Palette\n";
  for (int i = 0; i <= kMaxPaletteColors; ++i) tooMany += "1 2 3\n";
  struct Case {
    PaletteFormat format;
    std::string text;
    std::string reason;
  } cases[] = {
      {PaletteFormat::kGimp, "GIMP palette\n1 2 3\n",
       "GIMP palette line 1: the first line is not \"GIMP Palette\""},
      {PaletteFormat::kGimp, "GIMP Palette\n1 2 3\n4 5\n",
       "GIMP palette line 3: expected red green blue, each 0..255"},
      {PaletteFormat::kGimp, "GIMP Palette\n1 2 256\n",
       "GIMP palette line 2: expected red green blue, each 0..255"},
      {PaletteFormat::kGimp, "GIMP Palette\n1 2 3x\n",
       "GIMP palette line 2: expected red green blue, each 0..255"},
      {PaletteFormat::kGimp, "GIMP Palette\n-1 2 3\n",
       "GIMP palette line 2: expected red green blue, each 0..255"},
      {PaletteFormat::kGimp, "GIMP Palette\nName: empty\n", "GIMP palette: no colours"},
      {PaletteFormat::kGimp, tooMany, "GIMP palette line 65538: more than 65536 colours"},
      {PaletteFormat::kJasc, "JASC-PAL\n0200\n1\n1 2 3\n", "JASC palette line 2: version is not 0100"},
      {PaletteFormat::kJasc, "JASC-PAL\n0100\n0\n", "JASC palette line 3: expected a colour count 1..65536"},
      {PaletteFormat::kJasc, "JASC-PAL\n0100\n65537\n",
       "JASC palette line 3: expected a colour count 1..65536"},
      {PaletteFormat::kJasc, "JASC-PAL\n0100\n3\n1 2 3\n4 5 6\n",
       "JASC palette line 6: the file ends before the colour count is reached"},
      {PaletteFormat::kJasc, "JASC-PAL\n0100\n2\n1 2 3\n4 5 6 name\n",
       "JASC palette line 5: expected red green blue, each 0..255"},
      {PaletteFormat::kJasc, "0100\n", "JASC palette line 1: the first line is not \"JASC-PAL\""},
      {PaletteFormat::kHex, "ff004d\nff04d\n", "hex palette line 2: expected six hex digits RRGGBB"},
      {PaletteFormat::kHex, "ff004g\n", "hex palette line 1: expected six hex digits RRGGBB"},
      {PaletteFormat::kHex, "\n\n", "hex palette: no colours"},
      {PaletteFormat::kAdobe, std::string(767, '\0'), "Adobe colour table: size is neither 768 nor 772 bytes"},
      {PaletteFormat::kAdobe, std::string(768, '\0') + std::string("\x01\x01\xFF\xFF", 4),
       "Adobe colour table: colour count is not 1..256"},
      {PaletteFormat::kAdobe, std::string(772, '\0'), "Adobe colour table: colour count is not 1..256"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    // One colour is put in beforehand; a failed parse must leave it as the only colour.
    std::vector<uint32_t> colors = {0x123456};
    const PaletteParseResult r = Parse(c.format, c.text, colors);
    EXPECT_NE(r.error, PaletteParseError::kNone);
    EXPECT_EQ(PaletteParseReason(c.format, r), c.reason);
    EXPECT_EQ(colors, std::vector<uint32_t>{0x123456});
  }
  std::vector<uint32_t> colors;
  // One byte over kMaxPaletteTextBytes, all spaces: the result is kFileTooLarge and not a header
  // error, so size is checked before the content is read.
  const std::vector<uint8_t> big(static_cast<size_t>(kMaxPaletteTextBytes) + 1, ' ');
  EXPECT_EQ(ParsePaletteColors(PaletteFormat::kGimp, big.data(), big.size(), colors).error,
            PaletteParseError::kFileTooLarge);
}

// Serialize, parse and compare for the four formats that can be written; the headerless form is
// not among them.
TEST(PaletteFormats, WritesWhatItReads) {
  const std::vector<uint32_t> colors = {0x000000, 0xFF004D, 0x29ADFF, 0x010203, 0xFFFFFF};
  for (PaletteFormat f : {PaletteFormat::kGimp, PaletteFormat::kJasc, PaletteFormat::kAdobe,
                          PaletteFormat::kHex}) {
    SCOPED_TRACE(PaletteFormatName(f));
    const std::vector<uint8_t> bytes = SerializePaletteColors(f, colors);
    std::vector<uint32_t> back;
    ASSERT_EQ(ParsePaletteColors(f, bytes.data(), bytes.size(), back).error, PaletteParseError::kNone);
    EXPECT_EQ(back, colors);
    // The two formats with a header are recognised by content alone.
    if (f == PaletteFormat::kGimp || f == PaletteFormat::kJasc) {
      // "no_extension" gives no extension to go on, so only the header can decide.
      EXPECT_EQ(DetectPaletteFormat(bytes.data(), bytes.size(), "no_extension"), f);
    }
  }
  // The exact text of the two line formats.
  const std::vector<uint8_t> hex = SerializePaletteColors(PaletteFormat::kHex, {0xFF004D, 0x0A0B0C});
  // Hex output is lower case, zero-padded to six digits, with a newline after each colour,
  // including the last.
  EXPECT_EQ(std::string(hex.begin(), hex.end()), "ff004d\n0a0b0c\n");
  const std::vector<uint8_t> jasc = SerializePaletteColors(PaletteFormat::kJasc, {0xFF004D});
  // JASC output ends each line with CR LF, and the colour count is on the third line.
  EXPECT_EQ(std::string(jasc.begin(), jasc.end()), "JASC-PAL\r\n0100\r\n1\r\n255 0 77\r\n");
  const std::vector<uint8_t> gimp = SerializePaletteColors(PaletteFormat::kGimp, {0xFF004D});
  // GIMP output has a fixed name and column count, channels right-aligned in three characters,
  // then a tab and the colour name.
  EXPECT_EQ(std::string(gimp.begin(), gimp.end()),
            "GIMP Palette\nName: Kelvaro\nColumns: 16\n#\n255   0  77\tUntitled\n");
  // An Adobe table of 256 colours has no count; more than 256 cannot be written.
  EXPECT_EQ(SerializePaletteColors(PaletteFormat::kAdobe, std::vector<uint32_t>(256, 7)).size(), 768u);
  EXPECT_TRUE(SerializePaletteColors(PaletteFormat::kAdobe, std::vector<uint32_t>(257, 7)).empty());
}

}  // namespace
}  // namespace kelvaro

// The generated fonts against console-data's PSF files they come from, read here through zlib.
#include "platform/font.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

namespace kelvaro {
namespace {

// The 256 glyphs of a PSF1 or PSF2 font of the given height, or nothing.
std::vector<uint8_t> ReadPsfGlyphs(const std::string& name, int height) {
  gzFile f = gzopen(("/usr/share/consolefonts/" + name).c_str(), "rb");
  if (!f) return {};
  std::vector<uint8_t> data(1 << 20);
  int n = gzread(f, data.data(), static_cast<unsigned>(data.size()));
  gzclose(f);
  if (n <= 0) return {};
  data.resize(static_cast<size_t>(n));
  size_t offset = 0;
  if (data.size() > 4 && data[0] == 0x36 && data[1] == 0x04 && data[3] == height) {
    offset = 4;  // PSF1
  } else if (data.size() > 32 && data[0] == 0x72 && data[1] == 0xB5 && data[24] == height) {
    offset = data[8] | data[9] << 8;  // PSF2 header size
  } else {
    return {};
  }
  if (data.size() < offset + 256u * height) return {};
  return std::vector<uint8_t>(data.begin() + offset, data.begin() + offset + 256 * height);
}

TEST(FontTest, Font8x16IsConsoleDataDefault) {
  std::vector<uint8_t> psf = ReadPsfGlyphs("default8x16.psf.gz", 16);
  ASSERT_EQ(psf.size(), 256u * 16);
  EXPECT_EQ(std::memcmp(psf.data(), kFont8x16, psf.size()), 0);
}

TEST(FontTest, Font8x8IsCp865WithTheCp437Glyphs) {
  std::vector<uint8_t> cp865 = ReadPsfGlyphs("cp865-8x8.psf.gz", 8);
  std::vector<uint8_t> cp850 = ReadPsfGlyphs("cp850-8x8.psf.gz", 8);
  ASSERT_EQ(cp865.size(), 256u * 8);
  ASSERT_EQ(cp850.size(), 256u * 8);
  for (int ch = 0; ch < 256; ++ch) {
    SCOPED_TRACE(ch);
    // CP865 differs from CP437 in cent, yen and the right guillemet (CP850 0xBD, 0xBE, 0xAF).
    int source = ch == 0x9B ? 0xBD : ch == 0x9D ? 0xBE : ch;
    const uint8_t* want =
        (ch == 0x9B || ch == 0x9D || ch == 0xAF) ? &cp850[source * 8] : &cp865[ch * 8];
    EXPECT_EQ(std::memcmp(want, &kFont8x8[ch * 8], 8), 0);
  }
  // The glyphs the file list draws: full block all set, blank all clear.
  for (int r = 0; r < 8; ++r) {
    EXPECT_EQ(kFont8x8[0xDB * 8 + r], 0xFF);
    EXPECT_EQ(kFont8x8[' ' * 8 + r], 0x00);
  }
}

}  // namespace
}  // namespace kelvaro

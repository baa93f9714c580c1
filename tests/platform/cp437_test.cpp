// Typed text arrives as UTF-8 and becomes CP437 bytes.
#include "platform/cp437.h"

#include <gtest/gtest.h>

namespace kelvaro {
namespace {

TEST(Cp437Test, TypedTextBecomesCp437) {
  struct Case {
    const char* utf8;
    const char* cp437;
  };
  const Case cases[] = {
      {"photo 1.bmp", "photo 1.bmp"},
      {"\xC3\xA9t\xC3\xA9", "\x82t\x82"},        // é
      {"\xC3\x87\xC3\xBC", "\x80\x81"},          // Ç ü
      {"\xE2\x96\x91\xE2\x96\x88", "\xB0\xDB"},  // ░ █
      {"\xCE\xB1\xC2\xB2", "\xE0\xFD"},          // α ²
      {"\xE2\x82\xAC", ""},                      // € is not in CP437
      {"\xF0\x9F\x98\x80x", "x"},                // neither are emoji
      {"\xC2\xA0", ""},                          // no-break space would read as 0xFF
      {"a\tb\x7F", "ab"},                        // control characters are not text
      {"\xC3", ""},                              // truncated sequence
      {"\x80z\xC3(", "z("},                      // stray continuation, bad follow-up
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    EXPECT_EQ(Utf8ToCp437(c.utf8), c.cp437);
  }
}

TEST(Cp437Test, TheTableRoundTrips) {
  for (int ch = 0x20; ch < 0x100; ++ch) {
    if (ch == 0x7F) continue;
    SCOPED_TRACE(ch);
    EXPECT_EQ(UnicodeToCp437(Cp437ToUnicode(static_cast<unsigned char>(ch))), ch);
  }
  // Spot checks against the code page.
  EXPECT_EQ(Cp437ToUnicode(0x9B), 0x00A2u);  // ¢
  EXPECT_EQ(Cp437ToUnicode(0x9D), 0x00A5u);  // ¥
  EXPECT_EQ(Cp437ToUnicode(0xAF), 0x00BBu);  // »
  EXPECT_EQ(Cp437ToUnicode(0xFE), 0x25A0u);  // ■
}

}  // namespace
}  // namespace kelvaro

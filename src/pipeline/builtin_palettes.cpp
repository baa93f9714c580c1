#include "pipeline/builtin_palettes.h"

namespace kelvaro {

namespace {

// IBM Color Graphics Adapter, 16 RGBI colours as an IBM 5153 monitor shows them (colour 6 is
// brown: the monitor halves its green). Source: IBM Personal Computer Hardware Reference
// Library, Color/Graphics Monitor Adapter; the values as tabulated in the "Color Graphics
// Adapter" article of Wikipedia (0x55 for a low bit, 0xAA for a high one).
const std::vector<uint32_t> kCga16 = {
    0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
    0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};

// The CGA 320 x 200 four-colour modes with the default background (black), from the same
// source: palette 0 (green, red, brown), palette 1 (cyan, magenta, light grey), the
// undocumented mode-5 palette (cyan, red, light grey), each low and high intensity.
std::vector<uint32_t> Cga4(int a, int b, int c) { return {kCga16[0], kCga16[a], kCga16[b], kCga16[c]}; }

// IBM Enhanced Graphics Adapter, all 64 colours: index bits 0-2 are blue, green, red at 0xAA
// and bits 3-5 the same at 0x55 ("Enhanced Graphics Adapter", Wikipedia; IBM EGA Technical
// Reference, attribute controller palette registers).
std::vector<uint32_t> Ega64() {
  std::vector<uint32_t> out;
  for (uint32_t i = 0; i < 64; ++i) {
    const uint32_t blue = 0xAA * (i & 1) + 0x55 * ((i >> 3) & 1);
    const uint32_t green = 0xAA * ((i >> 1) & 1) + 0x55 * ((i >> 4) & 1);
    const uint32_t red = 0xAA * ((i >> 2) & 1) + 0x55 * ((i >> 5) & 1);
    out.push_back(red << 16 | green << 8 | blue);
  }
  return out;
}

// Commodore 64 VIC-II, 16 colours in register order, as measured by Philip "Pepto" Timmermann
// ("Calculating the color palette of the VIC II", pepto.de/projects/colorvic/2001).
const std::vector<uint32_t> kC64 = {
    0x000000, 0xFFFFFF, 0x68372B, 0x70A4B2, 0x6F3D86, 0x588D43, 0x352879, 0xB8C76F,
    0x6F4F25, 0x433900, 0x9A6759, 0x444444, 0x6C6C6C, 0x9AD284, 0x6C5EB5, 0x959595};

// Nintendo Entertainment System 2C02, 64 entries in PPU order ($00-$3F, the unused $xD-$xF
// columns black), the RGB palette of the "List of video game console palettes" article of
// Wikipedia, which also appears in many emulators' default tables.
const std::vector<uint32_t> kNes = {
    0x7C7C7C, 0x0000FC, 0x0000BC, 0x4428BC, 0x940084, 0xA80020, 0xA81000, 0x881400,
    0x503000, 0x007800, 0x006800, 0x005800, 0x004058, 0x000000, 0x000000, 0x000000,
    0xBCBCBC, 0x0078F8, 0x0058F8, 0x6844FC, 0xD800CC, 0xE40058, 0xF83800, 0xE45C10,
    0xAC7C00, 0x00B800, 0x00A800, 0x00A844, 0x008888, 0x000000, 0x000000, 0x000000,
    0xF8F8F8, 0x3CBCFC, 0x6888FC, 0x9878F8, 0xF878F8, 0xF85898, 0xF87858, 0xFCA044,
    0xF8B800, 0xB8F818, 0x58D854, 0x58F898, 0x00E8D8, 0x787878, 0x000000, 0x000000,
    0xFCFCFC, 0xA4E4FC, 0xB8B8F8, 0xD8B8F8, 0xF8B8F8, 0xF8A4C0, 0xF0D0B0, 0xFCE0A8,
    0xF8D878, 0xD8F878, 0xB8F8B8, 0xB8F8D8, 0x00FCFC, 0xF8D8F8, 0x000000, 0x000000};

// Nintendo Game Boy (DMG), the four greens from darkest to lightest as commonly used to
// emulate its screen (the "Nintendo Game Boy (BGB)" palette of lospec.com).
const std::vector<uint32_t> kGameBoy = {0x0F380F, 0x306230, 0x8BAC0F, 0x9BBC0F};

// PICO-8 fantasy console, colours 0-15 as listed in the PICO-8 manual (lexaloffle.com, "Colour
// palette").
const std::vector<uint32_t> kPico8 = {
    0x000000, 0x1D2B53, 0x7E2553, 0x008751, 0xAB5236, 0x5F574F, 0xC2C3C7, 0xFFF1E8,
    0xFF004D, 0xFFA300, 0xFFEC27, 0x00E436, 0x29ADFF, 0x83769C, 0xFF77A8, 0xFFCCAA};

// Sinclair ZX Spectrum: 8 colours at the normal level 0xD7 and 7 bright ones at 0xFF (bright
// black is black), in attribute order ("ZX Spectrum graphic modes", Wikipedia).
const std::vector<uint32_t> kZxSpectrum = {
    0x000000, 0x0000D7, 0xD70000, 0xD700D7, 0x00D700, 0x00D7D7, 0xD7D700, 0xD7D7D7,
    0x0000FF, 0xFF0000, 0xFF00FF, 0x00FF00, 0x00FFFF, 0xFFFF00, 0xFFFFFF};

const std::vector<BuiltinPalette>& Table() {
  static const std::vector<BuiltinPalette> table = {
      {"cga", "CGA, 16 colours", kCga16},
      {"cga0", "CGA 4 colours: black, green, red, brown", Cga4(2, 4, 6)},
      {"cga0h", "CGA 4 colours: black, light green, light red, yellow", Cga4(10, 12, 14)},
      {"cga1", "CGA 4 colours: black, cyan, magenta, light grey", Cga4(3, 5, 7)},
      {"cga1h", "CGA 4 colours: black, light cyan, light magenta, white", Cga4(11, 13, 15)},
      {"cga5", "CGA mode 5: black, cyan, red, light grey", Cga4(3, 4, 7)},
      {"cga5h", "CGA mode 5: black, light cyan, light red, white", Cga4(11, 12, 15)},
      {"ega", "EGA, all 64 colours", Ega64()},
      {"c64", "Commodore 64, 16 colours (Pepto)", kC64},
      {"nes", "NES, 64 entries", kNes},
      {"gameboy", "Game Boy, 4 greens", kGameBoy},
      {"pico8", "PICO-8, 16 colours", kPico8},
      {"zx", "ZX Spectrum, 15 colours", kZxSpectrum},
  };
  return table;
}

}  // namespace

std::span<const BuiltinPalette> BuiltinPalettes() { return Table(); }

const BuiltinPalette* FindBuiltinPalette(const std::string& name) {
  for (const BuiltinPalette& p : Table())
    if (name == p.name) return &p;
  return nullptr;
}

}  // namespace kelvaro

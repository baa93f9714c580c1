// The classic fixed palettes, available by name: the palette stage applies them like a loaded
// palette file.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelvaro {

struct BuiltinPalette {
  const char* name;         // the batch switch word, e.g. "pico8"
  const char* description;  // one line for --help
  std::vector<uint32_t> colors;  // words red << 16 | green << 8 | blue
};

// Every built-in palette, in the order --help lists them.
std::span<const BuiltinPalette> BuiltinPalettes();
// The palette called `name` (case-sensitive), or null.
const BuiltinPalette* FindBuiltinPalette(const std::string& name);

}  // namespace kelvaro

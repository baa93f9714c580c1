// The values behind the menus' number fields: colour-stage parameters, the resize target and
// the JPEG quality. Written by the menus and batch mode; read by the colour stages, the resize
// and the encoder.
#pragma once

namespace kelvaro {

// Parameters of the colour stages, each behind one menu field.
struct ColorParams {
  int contrast = 0;
  int brightness = 0;
  int redAdd = 0;
  int greenAdd = 0;
  int blueAdd = 0;
  int redLevels = 256;
  int greenLevels = 256;
  int blueLevels = 256;
  int paletteSize = 256;
  int multipaletteCount = 0;
  int paletteZoneWidth = 0;
  int paletteZoneHeight = 0;
  int newWidth = 256;
  int newHeight = 192;
  int jpegQuality = 4;
  // The dither of the depth and palette stages (DitherKind, 0 = each stage's own) and the part
  // of it applied, 0..100 %.
  int ditherKind = 0;
  int ditherStrength = 100;
  // The built-in palette " Load built-in" loads: 1.. in the order of `kelvaro --help`.
  int builtinPalette = 1;
  // Batch "vQ": JPEG quality on the 1..100 scale, used instead of jpegQuality when above 0;
  // "vq" sets it back to 0.
  int jpegQualityScale = 0;
};

inline constexpr int kPaletteCapacity = 1 << 18;
inline constexpr int kColorMapCapacity = 65536;

}  // namespace kelvaro

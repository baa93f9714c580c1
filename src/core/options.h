// Option switches, tool modes, save formats and redraw requests: the small named values that the
// program and the kernels share.
#pragma once

#include <cstdint>

namespace kelvaro {

// One bit per menu check box.
enum OptionFlag : uint32_t {
  kLockView = 0x1,              // keyboard and mouse view changes ignored
  kAutoCenter = 0x2,            // centre the view after a load
  kLockAspect = 0x4,            // read by nothing
  kAdjustColor = 0x8,           // colour adjustment stage on
  kDithering = 0x10,            // colour-space reduction dithers
  kFloydSteinberg = 0x20,       // ... by error diffusion instead of the ordered table
  kMultipalette = 0x40,         // stored and shown only
  kUsePalette = 0x80,           // generated palette stage on
  kAdjustDepth = 0x100,         // colour-space reduction stage on
  kAutoResize = 0x200,          // fit to screen after a load
  kIntensityBit = 0x400,        // colour-space reduction with an intensity bit
  kGreyscale = 0x800,           // colour-space reduction to grey levels
  kTransparency = 0x1000,       // paste skips pixels of the clipboard's first colour
  kAllFiles = 0x2000,           // file list shows every file
  kUseCustomPalette = 0x4000,   // loaded palette stage on
  kUseCustomColorMap = 0x8000,  // colour-space reduction to the loaded colour map
  // The retro conversion switches (Colors > reTro menu, batch +refine, +serpentine,
  // +perceptual); all off leaves every stage as above.
  kRefinePalette = 0x10000,  // generated palette by median cut + k-means (palette_refine.h)
  kSerpentine = 0x20000,     // error-diffusion dithers (ditherKind) alternate row direction
  kPerceptual = 0x40000,     // the refined palette is built in Oklab
};
inline constexpr uint32_t kStageSwitches =
    kAdjustColor | kUsePalette | kAdjustDepth | kUseCustomPalette;

// The active mouse tool.
enum class ToolMode : uint8_t {
  None = 0,
  Pen = 1,
  Selection = 2,
  Paste = 3,
  GetColor = 4,
  Benchmark = 5,
  Line = 6
};

// What a save writes, by the bits per pixel of a BMP, or JPEG. The value is also what the
// loaders report for the file they read, so " Save" writes the format of the loaded file.
enum SaveFormat : int {
  kSaveUnset = 0,  // nothing loaded or chosen yet: a save writes 24-bit BMP
  kSaveBmp8 = 8,
  kSaveBmp16 = 16,
  kSaveBmp24 = 24,
  kSaveJpeg = 70,
  kSavePng = 80,  // batch "vtpng"
  kSaveGif = 89,  // batch "vtgif"; needs a palette stage of 1 to 256 colours, like kSaveBmp8
};

// Redraw requests the main loop consumes once per iteration, in this order: the colour
// pipeline, the BackBuffer, the present.
enum PipelineRequest : uint8_t {
  kPipelineNone = 0,
  kPipelineRerun = 1,         // rebuild workingImage from image through the colour stages
  kPipelineMenusToggled = 2,  // F11 hid or showed the menus: present only
};
enum RenderRequest : uint8_t {
  kRenderNone = 0,
  kRenderAll = 1,          // redraw the whole BackBuffer
  kRenderOffsetsOnly = 2,  // bit: only the view's offsets changed (scroll what is drawn)
};

}  // namespace kelvaro

#include "app/batch.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <climits>

#include "app/edit_commands.h"
#include "app/image_files.h"
#include "app/palette_files.h"
#include "app/paste.h"
#include "app/render.h"
#include "app/report.h"
#include "app/retro_stages.h"
#include "app/startup.h"
#include "pipeline/resize.h"
#include "platform/atomic_file_writer.h"
#include "platform/platform.h"

namespace kelvaro {

namespace {

// --- Failures ------------------------------------------------------------------------------

// A command that did not succeed. A failure line goes to the error output unless the operation
// already wrote one: the subject is the file (a command without a name is named by itself), the
// reason the codec's own words, or else the status in plain words.
BatchOutcome EndWithFailure(App& app, const BatchArgument& argument, int failuresBefore) {
  if (app.failuresReported == failuresBefore) {
    const std::string& text = argument.text;
    const std::string subject = text.size() > 1 ? text.substr(1) : text;
    ReportFailure(
        app, subject,
        app.lastFailureReason.empty() ? StatusReason(app.statusMessage) : app.lastFailureReason);
  }
  return BatchOutcome::kFailed;
}

// The same with the status text on the console first.
BatchOutcome Fail(App& app, const BatchArgument& argument, int failuresBefore) {
  app.platform->ConsoleLine(StatusText(app.statusMessage));
  return EndWithFailure(app, argument, failuresBefore);
}

// --- Files -----------------------------------------------------------------------------------

// Brings workingImage and the generated palette up to date before something writes them out,
// so that a save holds what the window would show.
void RunPendingPipeline(App& app) {
  if (app.requests.pipelineRequest == kPipelineRerun) RunPipeline(app);
}

// A command on a file: "<what>: <name>" on the console, the stages first for a writer, then
// `operation` on the name; it succeeded when the status is `expected`.
BatchOutcome FileCommand(App& app, const BatchArgument& a, const char* what,
                         void (*operation)(App&), uint8_t expected, bool writes) {
  const int before = app.failuresReported;
  app.platform->ConsoleLine(std::string(what) + ": " + a.operand);
  if (writes) RunPendingPipeline(app);
  app.enteredFileName = a.path;
  operation(app);
  if (app.statusMessage != expected) return Fail(app, a, before);
  return writes ? BatchOutcome::kWrote : BatchOutcome::kChanged;
}

BatchOutcome Open(App& app, const BatchArgument& a) {
  return FileCommand(app, a, "opening file", LoadImageFile, kStatusFileLoaded, false);
}

BatchOutcome Save(App& app, const BatchArgument& a) {
  return FileCommand(app, a, "saving file", SaveEnteredFile, kStatusFileSaved, true);
}

BatchOutcome LoadPalette(App& app, const BatchArgument& a) {
  return FileCommand(app, a, "loading palette", LoadEnteredPaletteFile, kStatusPaletteLoaded,
                     false);
}

BatchOutcome LoadColorMap(App& app, const BatchArgument& a) {
  return FileCommand(app, a, "loading color map", LoadEnteredColorMapFile, kStatusColorMapLoaded,
                     false);
}

BatchOutcome SavePalette(App& app, const BatchArgument& a) {
  return FileCommand(app, a, "saving palette", SaveEnteredPaletteFile, kStatusPaletteSaved, true);
}

// --- Size and paste --------------------------------------------------------------------------

// A resize that is refused keeps the image and ends the run, saying why.
BatchOutcome Resize(App& app, int width, int height) {
  if (ResizeImage(app, width, height)) return BatchOutcome::kChanged;
  std::string reason = SizeRefusalReason(width, height, app.buffers.pixelLimit);
  if (reason.empty()) {
    reason = "not enough memory for " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels";
  }
  ReportFailure(app, "", "resize refused: " + reason);
  return BatchOutcome::kFailed;
}

BatchOutcome ResizeToSet(App& app, const BatchArgument&) {
  app.platform->ConsoleLine("resizing image");
  return Resize(app, app.params.newWidth, app.params.newHeight);
}

BatchOutcome ResizeToQuarter(App& app, const BatchArgument&) {
  app.platform->ConsoleLine("resize to quarter");
  const TargetSize half = QuarterSize(app.buffers.imageWidth, app.buffers.imageHeight);
  return Resize(app, half.width, half.height);
}

BatchOutcome Paste(App& app, const BatchArgument& a) {
  const int before = app.failuresReported;
  app.platform->ConsoleLine("pasting image");
  // The reason (missing, unreadable or empty clipboard) is on the error stream already.
  if (!PasteClipboard(app, app.params.newWidth, app.params.newHeight))
    return EndWithFailure(app, a, before);
  return BatchOutcome::kChanged;
}

// --- Values ----------------------------------------------------------------------------------

// "set <what> to <n>" on the console, then the value stored.
BatchOutcome SetNumber(App& app, const char* what, int32_t value, int& field) {
  app.platform->ConsoleLine(std::string("set ") + what + " to " + FormatNumber(value));
  field = value;
  return BatchOutcome::kChanged;
}

// "vq" sets the 1..6 quality and sets aside a "vQ" given before it; "vQ" the 1..100 scale,
// which the JPEG save then uses instead.
BatchOutcome SetQuality(App& app, const BatchArgument& a) {
  app.params.jpegQualityScale = 0;
  return SetNumber(app, "jpeg quality", a.number, app.params.jpegQuality);
}

BatchOutcome SetQualityScale(App& app, const BatchArgument& a) {
  app.platform->ConsoleLine("set jpeg quality scale to " + FormatNumber(a.number));
  app.params.jpegQualityScale = std::clamp(a.number, 1, 100);
  return BatchOutcome::kChanged;
}

BatchOutcome SetLongSide(App& app, const BatchArgument& a) {
  app.platform->ConsoleLine("set long side to " + FormatNumber(a.number));
  const TargetSize size = LongSideSize(a.number, app.buffers.imageWidth, app.buffers.imageHeight);
  app.params.newWidth = size.width;
  app.params.newHeight = size.height;
  return BatchOutcome::kChanged;
}

BatchOutcome SetLevels(App& app, const BatchArgument& a) {
  app.platform->ConsoleLine("set levels to " + FormatNumber(a.number));
  app.params.redLevels = app.params.greenLevels = app.params.blueLevels = a.number;
  return BatchOutcome::kChanged;
}

// --- Switches ----------------------------------------------------------------------------------

// "+name" sets the check box `bit` of the menus, "-name" clears it.
BatchOutcome SetSwitch(App& app, const BatchArgument& a, const char* name, uint32_t bit) {
  app.platform->ConsoleLine(std::string("switch ") + name + (a.on ? " on" : " off"));
  if (a.on) {
    app.optionFlags |= bit;
    // The generated and the loaded palette exclude each other, as in the menu.
    if (bit == kUsePalette) app.optionFlags &= ~kUseCustomPalette;
    if (bit == kUseCustomPalette) app.optionFlags &= ~kUsePalette;
  } else {
    app.optionFlags &= ~bit;
  }
  return BatchOutcome::kChanged;
}

// "+orient"/"-orient", "+meta"/"-meta": what loads and JPEG saves do with a photo's metadata
// (on by default).
BatchOutcome SetPhotoOption(App& app, const BatchArgument& a, const char* name,
                            bool PhotoState::*option) {
  app.platform->ConsoleLine(std::string("switch ") + name + (a.on ? " on" : " off"));
  app.photo.*option = a.on;
  return BatchOutcome::kChanged;
}

// --- Edits -----------------------------------------------------------------------------------

BatchOutcome Flip(App& app, const BatchArgument& a) {
  app.platform->ConsoleLine(a.text == "fx" ? "flipping x" : "flipping y");
  a.text == "fx" ? FlipX(app) : FlipY(app);
  return BatchOutcome::kChanged;
}

BatchOutcome Turn(App& app, const BatchArgument& a) {
  const int before = app.failuresReported;
  app.platform->ConsoleLine(a.text == "tr" ? "rotating right" : "rotating left");
  app.statusMessage = kStatusNone;  // a failure prints its own status, not an earlier one
  if (!(a.text == "tr" ? RotateRight(app) : RotateLeft(app))) return Fail(app, a, before);
  return BatchOutcome::kChanged;
}

// "c" crops to, "k" copies the rectangle x,y,w,h of image pixels; a side below 1 selects
// nothing, otherwise the rectangle is clipped at the image's edge.
BatchOutcome EditRectangle(App& app, const BatchArgument& a) {
  const int before = app.failuresReported;
  const bool crop = a.text[0] == 'c';
  app.platform->ConsoleLine((crop ? "cropping image to " : "copying to clipboard ") + a.operand);
  app.statusMessage = kStatusNone;
  const int64_t x = a.rectangle[0], y = a.rectangle[1], w = a.rectangle[2], h = a.rectangle[3];
  bool done = w >= 1 && h >= 1;
  if (done) {
    done = crop ? CropImageRect(app, x, y, x + w - 1, y + h - 1)
                : CopyImageRect(app, x, y, x + w - 1, y + h - 1);
  }
  if (done) return BatchOutcome::kChanged;
  if (app.statusMessage == kStatusNone) app.statusMessage = kStatusNothingSelected;
  return Fail(app, a, before);
}

// --- Retro conversion: dither kinds and built-in palettes (app/retro_stages.h) --------------

// "+bayer4" ... "+jjn" choose the dither of the depth and palette stages; "-" of the chosen kind
// returns to each stage's own.
BatchOutcome SetDitherKind(App& app, const BatchArgument& a, DitherKind kind) {
  app.platform->ConsoleLine(std::string("switch ") + DitherKindName(kind) + (a.on ? " on" : " off"));
  if (a.on) app.params.ditherKind = static_cast<int>(kind);
  if (!a.on && app.params.ditherKind == static_cast<int>(kind)) app.params.ditherKind = 0;
  return BatchOutcome::kChanged;
}

// "+pico8" ... load a built-in palette and switch the loaded-palette stage on; "-pico8" switches
// it off.
BatchOutcome UseBuiltinPalette(App& app, const BatchArgument& a, const char* name) {
  if (!a.on) {
    app.platform->ConsoleLine("switch custompal off");
    app.optionFlags &= ~kUseCustomPalette;
    return BatchOutcome::kChanged;
  }
  app.platform->ConsoleLine(std::string("loading palette: ") + name + " (built in)");
  LoadBuiltinPalette(app, *FindBuiltinPalette(name));
  return BatchOutcome::kChanged;
}

const char* const kStandardInput = "/dev/stdin";
const char* const kStandardOutput = "/dev/stdout";

// --- Save formats ------------------------------------------------------------------------------

constexpr SaveFormatName kSaveFormats[] = {
    {"24", kSaveBmp24, "bmp", "BMP 24 bits"},
    {"16", kSaveBmp16, "bmp", "BMP 16 bits"},
    {"8", kSaveBmp8, "bmp", "BMP 8 bits (with a palette stage)"},
    {"70", kSaveJpeg, "jpg", "JPEG"},
    {"png", kSavePng, "png", "PNG"},
    {"gif", kSaveGif, "gif", "GIF (with a palette stage)"},
};

BatchOutcome SetFormat(App& app, const BatchArgument& a) {
  // A numbered format prints its number as every value does; a named one ("png") its name.
  const bool numbered = a.operand.find_first_not_of("0123456789") == std::string::npos;
  app.platform->ConsoleLine("set format to " + (numbered ? FormatNumber(a.number) : a.operand));
  app.saveFormat = a.number;
  app.saveFormatChosen = true;
  return BatchOutcome::kChanged;
}

// --- The table ---------------------------------------------------------------------------------

#define KELVARO_SET(field, what) \
  [](App& app, const BatchArgument& a) { return SetNumber(app, what, a.number, field); }
#define KELVARO_SWITCH(name, bit) \
  [](App& app, const BatchArgument& a) { return SetSwitch(app, a, name, bit); }
#define KELVARO_DITHER(kind) \
  [](App& app, const BatchArgument& a) { return SetDitherKind(app, a, DitherKind::kind); }
#define KELVARO_PALETTE(name) \
  [](App& app, const BatchArgument& a) { return UseBuiltinPalette(app, a, name); }

// Every command of batch mode, in the order --help lists them. No word is the start of another
// word of a row with an operand unless the longer word is meant to win: an argument takes the
// row with the longest word that fits (so "vdepth2" is vdepth, not vd).
constexpr BatchCommand kCommands[] = {
    {"o", OperandKind::kFile,
     "open an image file (BMP, PNG, GIF's first frame, JPEG: baseline, progressive, CMYK); o- "
     "reads standard input",
     Open},
    {"s", OperandKind::kFile,
     "save what the window would show, in the format of its extension (.png .gif .bmp .jpg), "
     "else in the format set by vt; s- "
     "writes standard output",
     Save},
    {"r", OperandKind::kNone, "resize to vh x vv", ResizeToSet},
    {"4", OperandKind::kNone, "halve both sides", ResizeToQuarter},
    {"p", OperandKind::kNone, "paste the clipboard file at column vh, row vv", Paste},
    {"l", OperandKind::kFile,
     "load a palette file: GIMP .gpl, JASC-PAL, Adobe .act, .hex (RRGGBB lines), else 3 bytes "
     "blue, green, red per colour",
     LoadPalette},
    {"m", OperandKind::kFile, "load a colour-map file (3 bytes blue, green, red per colour)",
     LoadColorMap},
    {"w", OperandKind::kFile,
     "save the current palette (after the stages have run); .gpl, .psppalette (JASC), .act, "
     ".hex by name, else 3 bytes per colour",
     SavePalette},
    {"vt", OperandKind::kFormat, "save format:", SetFormat},
    {"vq", OperandKind::kInteger, "JPEG quality 1..6", SetQuality},
    {"vQ", OperandKind::kInteger,
     "JPEG quality 1..100 on libjpeg's scale (vQ80 = vq2, vQ60 = vq1); the later of vq and vQ "
     "counts",
     SetQualityScale},
    {"va", OperandKind::kInteger, "paste alpha 0..255", KELVARO_SET(app.pen.alpha, "alpha")},
    {"vh", OperandKind::kInteger, "width for r, column for p",
     KELVARO_SET(app.params.newWidth, "horizontal")},
    {"vv", OperandKind::kInteger, "height for r, row for p",
     KELVARO_SET(app.params.newHeight, "vertical")},
    {"vl", OperandKind::kInteger, "long side for r; the other side keeps the proportion",
     SetLongSide},
    {"fx", OperandKind::kNone, "flip left-right", Flip},
    {"fy", OperandKind::kNone, "flip top-bottom", Flip},
    {"tr", OperandKind::kNone, "turn a quarter right", Turn},
    {"tl", OperandKind::kNone, "turn a quarter left", Turn},
    {"c", OperandKind::kRectangle, "crop to that rectangle of image pixels (clipped at the edges)",
     EditRectangle},
    {"k", OperandKind::kRectangle, "copy that rectangle to the clipboard file", EditRectangle},
    // The menus' number fields of the colour stages.
    {"vcontrast", OperandKind::kInteger,
     "contrast: 0 keeps, 128 doubles, -128 flattens, below inverts",
     KELVARO_SET(app.params.contrast, "contrast")},
    {"vbrightness", OperandKind::kInteger, "added to every channel",
     KELVARO_SET(app.params.brightness, "brightness")},
    {"vredadd", OperandKind::kInteger, "added to red", KELVARO_SET(app.params.redAdd, "red add")},
    {"vgreenadd", OperandKind::kInteger, "added to green",
     KELVARO_SET(app.params.greenAdd, "green add")},
    {"vblueadd", OperandKind::kInteger, "added to blue",
     KELVARO_SET(app.params.blueAdd, "blue add")},
    {"vdepth", OperandKind::kInteger, "levels of red, green and blue at once (2..256)", SetLevels},
    {"vredlevels", OperandKind::kInteger, "levels of red",
     KELVARO_SET(app.params.redLevels, "red levels")},
    {"vgreenlevels", OperandKind::kInteger, "levels of green",
     KELVARO_SET(app.params.greenLevels, "green levels")},
    {"vbluelevels", OperandKind::kInteger, "levels of blue",
     KELVARO_SET(app.params.blueLevels, "blue levels")},
    {"vcolors", OperandKind::kInteger, "palette size for +palette (an 8-bit BMP takes 1..256)",
     KELVARO_SET(app.params.paletteSize, "palette size")},
    // The check boxes of the menus.
    {"adjust", OperandKind::kSwitch, "colour adjustment: vcontrast, vbrightness, vredadd...",
     KELVARO_SWITCH("adjust", kAdjustColor)},
    {"depth", OperandKind::kSwitch, "colour-space reduction to vdepth levels per channel",
     KELVARO_SWITCH("depth", kAdjustDepth)},
    {"intensity", OperandKind::kSwitch, "depth: an intensity bit (half a step on all channels)",
     KELVARO_SWITCH("intensity", kIntensityBit)},
    {"grey", OperandKind::kSwitch, "depth: grey levels only", KELVARO_SWITCH("grey", kGreyscale)},
    {"gray", OperandKind::kSwitch, nullptr, KELVARO_SWITCH("grey", kGreyscale)},
    {"dither", OperandKind::kSwitch, "depth: checkerboard (ordered) dither",
     KELVARO_SWITCH("dither", kDithering)},
    {"fs", OperandKind::kSwitch, "depth: Floyd-Steinberg error diffusion (with +dither)",
     KELVARO_SWITCH("fs", kFloydSteinberg)},
    {"palette", OperandKind::kSwitch, "a palette of vcolors colours generated from the image",
     KELVARO_SWITCH("palette", kUsePalette)},
    {"custompal", OperandKind::kSwitch, "the palette loaded by l",
     KELVARO_SWITCH("custompal", kUseCustomPalette)},
    {"custommap", OperandKind::kSwitch, "depth: the colours of the map loaded by m",
     KELVARO_SWITCH("custommap", kUseCustomColorMap)},
    // Retro conversion (app/retro_stages.h): the refined palette, the dithers of the depth and
    // palette stages, the built-in palettes (numbered as the window's "Built-in" field).
    {"refine", OperandKind::kSwitch, "palette: median cut + k-means at 8 bits (vcolors colours)",
     KELVARO_SWITCH("refine", kRefinePalette)},
    {"perceptual", OperandKind::kSwitch, "refine: build the palette in Oklab",
     KELVARO_SWITCH("perceptual", kPerceptual)},
    {"bayer4", OperandKind::kSwitch, "dither of depth and the palettes: Bayer 4 x 4",
     KELVARO_DITHER(kBayer4)},
    {"bayer8", OperandKind::kSwitch, "dither: Bayer 8 x 8", KELVARO_DITHER(kBayer8)},
    {"bluenoise", OperandKind::kSwitch, "dither: blue noise (void-and-cluster, 64 x 64)",
     KELVARO_DITHER(kBlueNoise)},
    {"floyd", OperandKind::kSwitch, "dither: Floyd-Steinberg", KELVARO_DITHER(kFloydSteinberg)},
    {"atkinson", OperandKind::kSwitch, "dither: Atkinson", KELVARO_DITHER(kAtkinson)},
    {"sierralite", OperandKind::kSwitch, "dither: Sierra Lite", KELVARO_DITHER(kSierraLite)},
    {"jjn", OperandKind::kSwitch,
     "dither: Jarvis-Judice-Ninke; -<kind> returns to +dither / +fs / none",
     KELVARO_DITHER(kJarvisJudiceNinke)},
    {"serpentine", OperandKind::kSwitch, "error-diffusion dithers: every other row right to left",
     KELVARO_SWITCH("serpentine", kSerpentine)},
    {"vstrength", OperandKind::kInteger, "percent of the dither applied (default 100)",
     KELVARO_SET(app.params.ditherStrength, "dither strength"), 0, 100},
    {"cga", OperandKind::kSwitch, "palette 1: CGA, 16 colours (loads, +custompal on)",
     KELVARO_PALETTE("cga")},
    {"cga0", OperandKind::kSwitch, "palette 2: CGA black, green, red, brown",
     KELVARO_PALETTE("cga0")},
    {"cga0h", OperandKind::kSwitch, "palette 3: CGA black, light green, light red, yellow",
     KELVARO_PALETTE("cga0h")},
    {"cga1", OperandKind::kSwitch, "palette 4: CGA black, cyan, magenta, light grey",
     KELVARO_PALETTE("cga1")},
    {"cga1h", OperandKind::kSwitch, "palette 5: CGA black, light cyan, light magenta, white",
     KELVARO_PALETTE("cga1h")},
    {"cga5", OperandKind::kSwitch, "palette 6: CGA mode 5 black, cyan, red, light grey",
     KELVARO_PALETTE("cga5")},
    {"cga5h", OperandKind::kSwitch, "palette 7: CGA mode 5 black, light cyan, light red, white",
     KELVARO_PALETTE("cga5h")},
    {"ega", OperandKind::kSwitch, "palette 8: EGA, all 64 colours", KELVARO_PALETTE("ega")},
    {"c64", OperandKind::kSwitch, "palette 9: Commodore 64 (Pepto)", KELVARO_PALETTE("c64")},
    {"nes", OperandKind::kSwitch, "palette 10: NES, 64 entries", KELVARO_PALETTE("nes")},
    {"gameboy", OperandKind::kSwitch, "palette 11: Game Boy, 4 greens",
     KELVARO_PALETTE("gameboy")},
    {"pico8", OperandKind::kSwitch, "palette 12: PICO-8, 16 colours", KELVARO_PALETTE("pico8")},
    {"zx", OperandKind::kSwitch, "palette 13: ZX Spectrum, 15 colours", KELVARO_PALETTE("zx")},
    // Photos, for the loads and JPEG saves after them.
    {"orient", OperandKind::kSwitch, "turn JPEGs upright by their Exif orientation (on)",
     [](App& app, const BatchArgument& a) {
       return SetPhotoOption(app, a, "orient", &PhotoState::applyOrientation);
     }},
    {"meta", OperandKind::kSwitch,
     "JPEG saves keep the opened JPEG's Exif block and ICC profile (on)",
     [](App& app, const BatchArgument& a) {
       return SetPhotoOption(app, a, "meta", &PhotoState::keepMetadata);
     }},
};

#undef KELVARO_SET
#undef KELVARO_SWITCH
#undef KELVARO_DITHER
#undef KELVARO_PALETTE

// --- Parsing -----------------------------------------------------------------------------------

// A whole decimal number: an optional minus sign and digits, nothing else. False with the
// reason when the text is not one or lies outside min..max.
bool ReadWholeNumber(const std::string& word, const std::string& text, int32_t min, int32_t max,
                     int32_t& value, std::string& reason) {
  const size_t digits = text.size() - (!text.empty() && text[0] == '-');
  if (digits == 0 ||
      text.find_first_not_of("0123456789", text.size() - digits) != std::string::npos) {
    reason = word + " takes a whole decimal number" +
             (text.empty() ? std::string() : ", not '" + text + "'");
    return false;
  }
  const auto [next, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error == std::errc() && value >= min && value <= max) return true;
  reason = word + ": " + text + " is out of range (" + std::to_string(min) + " to " +
           std::to_string(max) + ")";
  return false;
}

// "x,y,w,h": four whole numbers with nothing else.
bool ReadRectangle(const std::string& text, int32_t (&v)[4]) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && (p == end || *p++ != ',')) return false;
    const auto [next, error] = std::from_chars(p, end, v[i]);
    if (error != std::errc()) return false;
    p = next;
  }
  return p == end;
}

// Whether `text` takes the row `c`, and then how many letters its word covers.
bool Fits(const BatchCommand& c, const std::string& text) {
  const std::string word = c.word;
  switch (c.operand) {
    case OperandKind::kNone:
      return text == word;
    case OperandKind::kSwitch:
      return text.size() > 1 && (text[0] == '+' || text[0] == '-') && text.substr(1) == word;
    default:
      return text.compare(0, word.size(), word) == 0;
  }
}

const BatchCommand* FindCommand(const std::string& text) {
  const BatchCommand* best = nullptr;
  for (const BatchCommand& c : kCommands)
    if (Fits(c, text) && (!best || std::string(c.word).size() > std::string(best->word).size()))
      best = &c;
  return best;
}

std::string FormatNames() {
  std::string names;
  const size_t count = std::size(kSaveFormats);
  for (size_t i = 0; i < count; ++i)
    names += (i == 0 ? "" : i + 1 == count ? " or " : ", ") + std::string(kSaveFormats[i].name);
  return names;
}

// Reads the operand of the row `c` from `text` into `out`; false with the reason when it does
// not parse.
bool ReadOperand(const BatchCommand& c, const std::string& text, BatchArgument& out,
                 std::string& reason) {
  out.operand = c.operand == OperandKind::kSwitch ? "" : text.substr(std::string(c.word).size());
  switch (c.operand) {
    case OperandKind::kNone:
      return true;
    case OperandKind::kSwitch:
      out.on = text[0] == '+';
      return true;
    case OperandKind::kFile:
      out.path = out.operand;
      return true;
    case OperandKind::kInteger:
      return ReadWholeNumber(c.word, out.operand, c.min, c.max, out.number, reason);
    case OperandKind::kFormat:
      for (const SaveFormatName& f : kSaveFormats) {
        if (out.operand == f.name) {
          out.number = f.format;
          return true;
        }
      }
      reason = std::string(c.word) + " takes " + FormatNames();
      return false;
    case OperandKind::kRectangle:
      if (ReadRectangle(out.operand, out.rectangle)) return true;
      reason = std::string(c.word) + " takes x,y,w,h: four whole numbers";
      return false;
  }
  return false;
}

bool NameExists(const std::string& name, bool& folder) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return false;
  folder = S_ISDIR(st.st_mode);
  return true;
}

// The "each" part of --help.
std::string EachUsage() {
  return "kelvaro each [OPTION]... INPUT... -- COMMAND...\n"
         "An INPUT is a file, a folder (its .bmp .png .jpg .jpeg .jpe .jfif files in name\n"
         "order) or a quoted glob; - reads one image from standard input. The commands are the\n"
         "batch commands without o, s, w and k: each input is opened first and saved last.\n"
         "  -j N          N inputs at once (default: one per core)\n"
         "  -o PATTERN    the output name; %s is the input's name without folder and\n"
         "                extension; - writes standard output. Default: %s.<extension of the\n"
         "                save format> beside the input (vt sets the format, else the load: a\n"
         "                JPEG stays JPEG, a BMP keeps its bits, a PNG or GIF its format)\n"
         "  -r            walk folders into their subfolders\n"
         "  --overwrite   let an output replace its own input\n"
         "  --fail-fast   start no further input after the first failure\n"
         "Nothing runs when two inputs would have one output, an output would replace an\n"
         "input, or a command does not parse. A failed input prints kelvaro: FILE: reason and\n"
         "the rest go on; the console lines of each input come whole, in input order; a\n"
         "summary line ends the run on the error output, and the exit code is 1 if any input\n"
         "failed. On a terminal a progress line is redrawn on the error output.\n"
         "Example: kelvaro each -o thumbs/%s.jpg photos -- vl160 r vt70 vq5\n"
         "Example: kelvaro each -j 1 --fail-fast -o retro/%s.bmp 'scans/*.png' -- +depth\n"
         "         vdepth2 +dither +fs +palette vcolors16 vt8\n";
}

// --- The run -----------------------------------------------------------------------------------

// Parses every argument before the first command runs; on the first that does not parse:
// "invalid argument" on the console, the reason on the error output, exit code 1, nothing run.
bool CheckAllArguments(App& app) {
  for (size_t i = static_cast<size_t>(app.batch.argumentIndex); i < app.arguments.size(); ++i) {
    const std::string& text = app.arguments[i];
    BatchArgument parsed;
    std::string reason;
    if (!ParseBatchArgument(text, parsed, reason)) {
      app.platform->ConsoleLine("invalid argument: " + text);
      ReportFailure(app, text, reason);
      return false;
    }
  }
  return true;
}

void EndRun(App& app, int exitCode) {
  if (exitCode != kExitSuccess) app.batch.exitCode = exitCode;
  app.quit = true;
}

}  // namespace

bool ParseBatchArgument(const std::string& text, BatchArgument& out, std::string& reason) {
  out = BatchArgument{};
  out.text = text;
  if (text.empty()) {
    reason = "an empty argument";
    return false;
  }
  out.command = FindCommand(text);
  // A name that is a command with an operand ("sunset.png" is s + "unset.png") is a forgotten
  // "o" when a file or folder of that name exists. A command that is the whole word ("r",
  // "fx", "+grey") means itself whatever the folder holds.
  const bool wholeWord = out.command && (out.command->operand == OperandKind::kNone ||
                                         out.command->operand == OperandKind::kSwitch);
  bool folder = false;
  if (!wholeWord && NameExists(text, folder)) {
    reason = std::string("the name of an existing ") + (folder ? "folder" : "file") +
             ", not a command; did you mean o" + text + "?";
    return false;
  }
  if (!out.command) {
    reason = text[0] == 'v' ? "unknown value; kelvaro --help lists them"
             : text[0] == '+' || text[0] == '-'
                 ? "unknown switch; kelvaro --help lists them"
                 : "unknown command; kelvaro --help lists the commands";
    return false;
  }
  if (!ReadOperand(*out.command, text, out, reason)) return false;
  // "-" is the standard output for the writers, the standard input for the readers.
  if (out.command->operand == OperandKind::kFile && out.operand == "-") {
    const bool writes = out.command->run == Save || out.command->run == SavePalette;
    out.path = writes ? kStandardOutput : kStandardInput;
  }
  return true;
}

void RunBatchCommand(App& app) {
  app.optionFlags |= kTransparency;
  if (!app.batch.argumentsChecked) {
    app.batch.argumentsChecked = true;
    if (!CheckAllArguments(app)) return EndRun(app, kExitCommandFailed);
  }
  const size_t index = static_cast<size_t>(app.batch.argumentIndex);
  if (index >= app.arguments.size()) return EndRun(app, kExitSuccess);
  const std::string& text = app.arguments[index];
  app.batch.argumentIndex += 1;
  BatchArgument argument;
  std::string reason;
  ParseBatchArgument(text, argument, reason);  // checked above
  switch (argument.command->run(app, argument)) {
    case BatchOutcome::kFailed:
      return EndRun(app, kExitCommandFailed);
    case BatchOutcome::kChanged:
      // The command may have changed the image, a stage or its parameters; the stages run
      // again before the next write.
      app.requests.pipelineRequest = kPipelineRerun;
      break;
    case BatchOutcome::kWrote:
      break;
  }
}

std::span<const BatchCommand> BatchCommands() { return kCommands; }
std::span<const SaveFormatName> SaveFormatNames() { return kSaveFormats; }

bool BatchWritesToStandardOutput(const std::vector<std::string>& arguments) {
  for (size_t i = 2; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    if ((a[0] == 's' || a[0] == 'w') && a.size() > 1 &&
        (a.substr(1) == "-" || NamesStandardOutput(a.substr(1))))
      return true;
  }
  return false;
}

std::string BatchUsage() {
  std::string text =
      "Usage:\n"
      "  kelvaro [image or folder]   open the window (screen mode from KELVARO.INI)\n"
      "  kelvaro batch [--strict] COMMAND...\n"
      "                              run the commands left to right without a window;\n"
      "                              --strict: a file that ends early fails its load\n"
      "  kelvaro each [OPTION]... INPUT... -- COMMAND...\n"
      "                              run the commands on every input, each opened first and\n"
      "                              saved last, on all cores\n"
      "  kelvaro --help | -h         this text\n"
      "  kelvaro --version           the version\n"
      "\n"
      "Batch commands, one argument each, the operand right after the letters:\n";
  // The operand's shape in a column of 18, then the help in words, wrapped at 80 columns.
  auto line = [](std::string shape, const std::string& help) {
    shape.resize(std::max(shape.size() + 1, size_t{18}), ' ');
    std::string out = "  " + shape;
    size_t column = out.size();
    const size_t indent = column;
    size_t i = 0;
    while (i < help.size()) {
      size_t end = help.find(' ', i);
      if (end == std::string::npos) end = help.size();
      const std::string word = help.substr(i, end - i);
      if (column > indent && column + 1 + word.size() > 80) {
        out += "\n" + std::string(indent, ' ');
        column = indent;
      } else if (column > indent) {
        out += ' ';
        ++column;
      }
      out += word;
      column += word.size();
      i = end + 1;
    }
    return out + "\n";
  };
  bool switchesSeen = false;
  for (const BatchCommand& c : kCommands) {
    if (!c.help) continue;
    std::string shape = c.word;
    switch (c.operand) {
      case OperandKind::kNone:
        break;
      case OperandKind::kFile:
        shape += "<file>";
        break;
      case OperandKind::kInteger:
        shape += "<n>";
        break;
      case OperandKind::kFormat:
        shape += "<f>";
        break;
      case OperandKind::kRectangle:
        shape += "<x>,<y>,<w>,<h>";
        break;
      case OperandKind::kSwitch:
        if (!switchesSeen) text += "  +<switch> switches on, -<switch> off:\n";
        switchesSeen = true;
        shape = "+" + shape;
        break;
    }
    std::string help = c.help;
    if (c.operand == OperandKind::kFormat) {
      for (const SaveFormatName& f : kSaveFormats)
        help += std::string(&f == kSaveFormats ? " " : ", ") + f.name + " = " + f.help;
    }
    text += line(shape, help);
  }
  text +=
      "Numbers are whole decimal numbers with nothing after them. An argument that does not\n"
      "parse, or that names an existing file or folder (a forgotten o), stops the run before\n"
      "anything runs.\n"
      "The stages run in the order adjust, depth, palette or custompal before every s and w;\n"
      "an 8-bit BMP (vt8) or a GIF (vtgif) needs +palette or +custompal with 1..256 colours;\n"
      "a PNG is indexed when such a stage made the image. A GIF opens at its first frame.\n"
      "Example: kelvaro batch ophoto.jpg +depth vdepth2 +dither +fs +palette vcolors16 vt8 "
      "sout.bmp\n"
      "Example: cat photo.jpg | kelvaro batch o- vl800 r vt70 s- > small.jpg\n"
      "Example: kelvaro batch ophoto.jpg vl384 r +pico8 +bluenoise vt24 spico8.bmp   (a photo\n"
      "         in the 16 PICO-8 colours with blue-noise dithering)\n"
      "\n" +
      EachUsage() +
      "\n"
      "Exit codes: 0 every command succeeded; 1 a command failed or was not understood (the run\n"
      "stops there; each goes on with the next input); 2 an unknown option (--...), the window\n"
      "cannot open, or KELVARO_MAX_PIXELS is not a pixel count.\n"
      "\n"
      "Environment:\n"
      "  KELVARO_MAX_PIXELS  the largest image in pixels: digits, optionally followed by K, M\n"
      "                      or G (default and ceiling 268435456; anything else stops the run)\n"
      "  KELVARO_STRICT      1: as --strict\n"
      "  KELVARO_KEEP_LINKS  1: a save to a file with other hard links rewrites it in place so\n"
      "                      every link shows the new image (default: the saved name gets a\n"
      "                      new file and the other links keep the old one)\n"
      "  KELVARO_THREADS     the threads one image's load or save may use (default: the cores\n"
      "                      this process may run on; 1: one thread; each divides them among\n"
      "                      its workers)\n"
      "  KELVARO_CLIPBOARD   the clipboard file of this run (default KELVARO.TMP beside the\n"
      "                      program)\n"
      "  XDG_CONFIG_HOME     when the program's folder cannot be written, KELVARO.INI and\n"
      "                      KELVARO.TMP live in $XDG_CONFIG_HOME/kelvaro (default\n"
      "                      $HOME/.config/kelvaro); a KELVARO.INI beside the program wins\n";
  return text;
}

}  // namespace kelvaro

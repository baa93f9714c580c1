#include "app/batch.h"

#include <algorithm>
#include <cmath>

#include "app/image_files.h"
#include "app/palette_files.h"
#include "app/paste.h"
#include "app/render.h"
#include "app/report.h"
#include "app/startup.h"
#include "platform/platform.h"

namespace kelvaro {

namespace {

// Integer reading of an operand: leading blanks, an optional sign, then digits up to the first
// other character; no digits give 0. The value wraps at 32 bits.
int32_t ReadInteger(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  uint32_t value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9')
    value = value * 10u + static_cast<uint32_t>(text[i++] - '0');
  return static_cast<int32_t>(negative ? 0u - value : value);
}

// A command that did not succeed: its status text on the console, the file and the reason on
// the error output, and the end of the run.
void Fail(App& app, const std::string& argument) {
  // The subject is the file; a command without a name is named by itself.
  const std::string subject = argument.size() > 1 ? argument.substr(1) : argument;
  const uint8_t status = app.statusMessage < kStatusCount ? app.statusMessage : 0;
  app.platform->ConsoleLine(kStatusTexts[status]);
  ReportFailure(app, subject, StatusReason(status));
  app.batch.exitCode = kExitCommandFailed;
  app.quit = true;
}

// An argument that is not a command: the command line itself is wrong.
void RejectArgument(App& app, const std::string& argument, const std::string& reason) {
  app.platform->ConsoleLine("invalid argument: " + argument);
  ReportFailure(app, argument, reason);
  app.batch.exitCode = kExitUsage;
  app.quit = true;
}

// --- Switches: "+name" sets a check box of the menus, "-name" clears it. ---------------------

struct BatchSwitch {
  const char* name;
  uint32_t bit;
  const char* help;
};

constexpr BatchSwitch kSwitches[] = {
    {"adjust", kAdjustColor, "colour adjustment: vcontrast, vbrightness, vredadd..."},
    {"depth", kAdjustDepth, "colour-space reduction to vdepth levels per channel"},
    {"intensity", kIntensityBit, "depth: an intensity bit (half a step on all channels)"},
    {"grey", kGreyscale, "depth: grey levels only"},
    {"dither", kDithering, "depth: checkerboard (ordered) dither"},
    {"fs", kFloydSteinberg, "depth: Floyd-Steinberg error diffusion (with +dither)"},
    {"palette", kUsePalette, "a palette of vcolors colours generated from the image"},
    {"custompal", kUseCustomPalette, "the palette loaded by l"},
    {"custommap", kUseCustomColorMap, "depth: the colours of the map loaded by m"},
};

const BatchSwitch* FindSwitch(const std::string& name) {
  for (const BatchSwitch& s : kSwitches)
    if (name == s.name) return &s;
  if (name == "gray") return FindSwitch("grey");
  return nullptr;
}

void SetSwitch(App& app, const BatchSwitch& s, bool on) {
  app.platform->ConsoleLine(std::string("switch ") + s.name + (on ? " on" : " off"));
  if (on) {
    app.optionFlags |= s.bit;
    // The generated and the loaded palette exclude each other, as in the menu.
    if (s.bit == kUsePalette) app.optionFlags &= ~kUseCustomPalette;
    if (s.bit == kUseCustomPalette) app.optionFlags &= ~kUsePalette;
  } else {
    app.optionFlags &= ~s.bit;
  }
}

// --- Values: "v" and a name, then the number. -------------------------------------------------

// The menus' number fields of the colour stages, each named by a word after "v". No word starts
// with the letters of the one-letter values (t a q v h l), so those keep their meaning.
struct BatchValue {
  const char* name;
  const char* consoleName;  // "set <consoleName> to <n>"
  void (*set)(ColorParams& params, int32_t value);
  const char* help;
};

constexpr BatchValue kValues[] = {
    {"contrast", "contrast", [](ColorParams& c, int32_t v) { c.contrast = v; },
     "contrast: 0 keeps, 128 doubles, -128 flattens, below inverts"},
    {"brightness", "brightness", [](ColorParams& c, int32_t v) { c.brightness = v; },
     "added to every channel"},
    {"redadd", "red add", [](ColorParams& c, int32_t v) { c.redAdd = v; }, "added to red"},
    {"greenadd", "green add", [](ColorParams& c, int32_t v) { c.greenAdd = v; }, "added to green"},
    {"blueadd", "blue add", [](ColorParams& c, int32_t v) { c.blueAdd = v; }, "added to blue"},
    {"depth", "levels",
     [](ColorParams& c, int32_t v) { c.redLevels = c.greenLevels = c.blueLevels = v; },
     "levels of red, green and blue at once (2..256)"},
    {"redlevels", "red levels", [](ColorParams& c, int32_t v) { c.redLevels = v; },
     "levels of red"},
    {"greenlevels", "green levels", [](ColorParams& c, int32_t v) { c.greenLevels = v; },
     "levels of green"},
    {"bluelevels", "blue levels", [](ColorParams& c, int32_t v) { c.blueLevels = v; },
     "levels of blue"},
    {"colors", "palette size", [](ColorParams& c, int32_t v) { c.paletteSize = v; },
     "palette size for +palette (an 8-bit BMP takes 1..256)"},
};

const BatchValue* FindValue(const std::string& text) {
  for (const BatchValue& v : kValues) {
    const std::string name = v.name;
    if (text.compare(0, name.size(), name) == 0) return &v;
  }
  return nullptr;
}

void SetValue(App& app, const std::string& argument) {
  Platform& p = *app.platform;
  const std::string rest = argument.substr(1);
  if (rest.empty()) return;
  const char which = rest[0];
  const int32_t number = ReadInteger(rest.substr(1));
  switch (which) {
    case 't':
      p.ConsoleLine("set format to " + FormatNumber(number));
      app.saveFormat = number;
      return;
    case 'a':
      p.ConsoleLine("set alpha to " + FormatNumber(number));
      app.pen.alpha = number;
      return;
    case 'q':
      p.ConsoleLine("set jpeg quality to " + FormatNumber(number));
      app.params.jpegQuality = number;
      return;
    case 'v':
      p.ConsoleLine("set vertical to " + FormatNumber(number));
      app.params.newHeight = number;
      return;
    case 'h':
      p.ConsoleLine("set horizontal to " + FormatNumber(number));
      app.params.newWidth = number;
      return;
    case 'l': {
      p.ConsoleLine("set long side to " + FormatNumber(number));
      // L goes through single precision; the product is exact in double for every size, then
      // rounded half to even and divided as integers.
      const double longSide = static_cast<double>(static_cast<float>(number));
      const int w = app.buffers.imageWidth, h = app.buffers.imageHeight;
      if (h > w) {
        app.params.newHeight = static_cast<int32_t>(longSide);
        app.params.newWidth =
            static_cast<int32_t>(static_cast<int64_t>(std::nearbyint(longSide * w)) / h);
      } else {
        app.params.newWidth = static_cast<int32_t>(longSide);
        app.params.newHeight =
            static_cast<int32_t>(static_cast<int64_t>(std::nearbyint(longSide * h)) / w);
      }
      return;
    }
    default:
      break;
  }
  if (const BatchValue* v = FindValue(rest)) {
    const int32_t value = ReadInteger(rest.substr(std::string(v->name).size()));
    p.ConsoleLine(std::string("set ") + v->consoleName + " to " + FormatNumber(value));
    v->set(app.params, value);
    return;
  }
  // An unknown value name does nothing and prints nothing on the console; a warning on the
  // error output keeps a misspelt name from passing unseen.
  ReportFailure(app, argument, "unknown value name, skipped");
}

// Brings workingImage and the generated palette up to date before something writes them out,
// so that a save holds what the window would show.
void RunPendingPipeline(App& app) {
  if (app.requests.pipelineRequest == kPipelineRerun) RunPipeline(app);
}

}  // namespace

void RunBatchCommand(App& app) {
  Platform& p = *app.platform;
  app.optionFlags |= kTransparency;
  const size_t index = static_cast<size_t>(app.batch.argumentIndex);
  std::string argument = index < app.arguments.size() ? app.arguments[index] : "";
  app.batch.argumentIndex += 1;
  if (argument.empty()) {
    app.quit = true;
    return;
  }
  const char command = argument[0];
  const std::string rest = argument.substr(1);
  switch (command) {
    case 'o':
      p.ConsoleLine("opening file: " + rest);
      app.enteredFileName = rest;
      LoadImageFile(app);
      if (app.statusMessage != kStatusFileLoaded) return Fail(app, argument);
      break;
    case 's':
      p.ConsoleLine("saving file: " + rest);
      RunPendingPipeline(app);
      app.enteredFileName = rest;
      SaveEnteredFile(app);
      if (app.statusMessage != kStatusFileSaved) return Fail(app, argument);
      return;
    case 'r':
      p.ConsoleLine("resizing image");
      ResizeImage(app, app.params.newWidth, app.params.newHeight);
      break;
    case '4':
      p.ConsoleLine("resize to quarter");
      ResizeImage(app, app.buffers.imageWidth >> 1, app.buffers.imageHeight >> 1);
      break;
    case 'p':
      p.ConsoleLine("pasting image");
      PasteClipboard(app, app.params.newWidth, app.params.newHeight);
      break;
    case 'v':
      SetValue(app, argument);
      break;
    case '+':
    case '-':
      if (const BatchSwitch* s = FindSwitch(rest)) {
        SetSwitch(app, *s, command == '+');
      } else {
        return RejectArgument(app, argument, "unknown switch; kelvaro --help lists them");
      }
      break;
    case 'l':
      p.ConsoleLine("loading palette: " + rest);
      app.enteredFileName = rest;
      LoadEnteredPaletteFile(app);
      if (app.statusMessage != kStatusPaletteLoaded) return Fail(app, argument);
      break;
    case 'm':
      p.ConsoleLine("loading color map: " + rest);
      app.enteredFileName = rest;
      LoadEnteredColorMapFile(app);
      if (app.statusMessage != kStatusColorMapLoaded) return Fail(app, argument);
      break;
    case 'w':
      p.ConsoleLine("saving palette: " + rest);
      RunPendingPipeline(app);
      app.enteredFileName = rest;
      SaveEnteredPaletteFile(app);
      if (app.statusMessage != kStatusPaletteSaved) return Fail(app, argument);
      return;
    default:
      return RejectArgument(app, argument, "unknown command; kelvaro --help lists the commands");
  }
  // Every command but the two writers may have changed the image, a stage or its parameters;
  // the stages run again before the next write.
  app.requests.pipelineRequest = kPipelineRerun;
}

std::string BatchUsage() {
  std::string text =
      "Usage:\n"
      "  kelvaro [image file]        open the window (screen mode from KELVARO.INI)\n"
      "  kelvaro batch COMMAND...    run the commands left to right without a window\n"
      "  kelvaro --help | -h         this text\n"
      "  kelvaro --version           the version\n"
      "\n"
      "Batch commands, one argument each, the operand right after the letter:\n"
      "  o<file>           open an image file (BMP, PNG, baseline JPEG)\n"
      "  s<file>           save what the window would show, in the format set by vt\n"
      "  r                 resize to vh x vv\n"
      "  4                 halve both sides\n"
      "  p                 paste the clipboard file at column vh, row vv\n"
      "  l<file>           load a palette file (3 bytes blue, green, red per colour)\n"
      "  m<file>           load a colour-map file (3 bytes blue, green, red per colour)\n"
      "  w<file>           save the current palette (after the stages have run)\n"
      "  vt<n>             save format: 24, 16, 8 = BMP bits per pixel, 70 = JPEG\n"
      "  vq<n>             JPEG quality 1..6\n"
      "  va<n>             paste alpha 0..255\n"
      "  vh<n>             width for r, column for p\n"
      "  vv<n>             height for r, row for p\n"
      "  vl<n>             long side for r; the other side keeps the proportion\n";
  auto pad = [](std::string s, size_t width) {
    s.resize(std::max(s.size() + 1, width), ' ');
    return s;
  };
  for (const BatchValue& v : kValues)
    text += "  " + pad(std::string("v") + v.name + "<n>", 18) + v.help + "\n";
  text += "  +<switch> switches on, -<switch> off:\n";
  for (const BatchSwitch& s : kSwitches)
    text += "  " + pad(std::string("+") + s.name, 18) + s.help + "\n";
  text +=
      "The stages run in the order adjust, depth, palette or custompal before every s and w;\n"
      "an 8-bit BMP (vt8) needs +palette or +custompal with 1..256 colours.\n"
      "Example: kelvaro batch ophoto.jpg +depth vdepth2 +dither +fs +palette vcolors16 vt8 "
      "sout.bmp\n"
      "\n"
      "Exit codes: 0 every command succeeded, 1 a command failed, 2 the command line is wrong\n"
      "or the window cannot open.\n"
      "\n"
      "Environment:\n"
      "  KELVARO_CLIPBOARD   the clipboard file of this run (default KELVARO.TMP beside the\n"
      "                      program)\n"
      "  XDG_CONFIG_HOME     when the program's folder cannot be written, KELVARO.INI and\n"
      "                      KELVARO.TMP live in $XDG_CONFIG_HOME/kelvaro (default\n"
      "                      $HOME/.config/kelvaro); a KELVARO.INI beside the program wins\n";
  return text;
}

}  // namespace kelvaro

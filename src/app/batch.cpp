#include "app/batch.h"

#include <algorithm>
#include <charconv>

#include "app/edit_commands.h"
#include "app/image_files.h"
#include "app/palette_files.h"
#include "app/paste.h"
#include "app/render.h"
#include "app/report.h"
#include "app/startup.h"
#include "pipeline/resize.h"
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

// Ends the run with exit code 1. A failure line goes to the error output unless the operation
// already wrote one: the subject is the file (a command without a name is named by itself), the
// reason the codec's own words, or else the status in plain words.
void EndWithFailure(App& app, const std::string& argument, int failuresBefore) {
  if (app.failuresReported == failuresBefore) {
    const std::string subject = argument.size() > 1 ? argument.substr(1) : argument;
    ReportFailure(
        app, subject,
        app.lastFailureReason.empty() ? StatusReason(app.statusMessage) : app.lastFailureReason);
  }
  app.batch.exitCode = kExitCommandFailed;
  app.quit = true;
}

// A command that did not succeed: its status text on the console, then the end of the run.
void Fail(App& app, const std::string& argument, int failuresBefore) {
  app.platform->ConsoleLine(StatusText(app.statusMessage));
  EndWithFailure(app, argument, failuresBefore);
}

// An argument that is no command: "invalid argument", the reason on the error output, and the
// end of the run with exit code 1, like any other failed command.
void RejectArgument(App& app, const std::string& argument, const std::string& reason) {
  app.platform->ConsoleLine("invalid argument: " + argument);
  ReportFailure(app, argument, reason);
  app.batch.exitCode = kExitCommandFailed;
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

// Runs a "v" command (a letter, or a value name, then the number); false when the text after
// "v" names no value.
bool SetValue(App& app, const std::string& rest) {
  Platform& p = *app.platform;
  if (rest.empty()) return false;
  if (const BatchValue* v = FindValue(rest)) {
    const int32_t value = ReadInteger(rest.substr(std::string(v->name).size()));
    p.ConsoleLine(std::string("set ") + v->consoleName + " to " + FormatNumber(value));
    v->set(app.params, value);
    return true;
  }
  const int32_t number = ReadInteger(rest.substr(1));
  switch (rest[0]) {
    case 't':
      p.ConsoleLine("set format to " + FormatNumber(number));
      app.saveFormat = number;
      break;
    case 'a':
      p.ConsoleLine("set alpha to " + FormatNumber(number));
      app.pen.alpha = number;
      break;
    case 'q':
      p.ConsoleLine("set jpeg quality to " + FormatNumber(number));
      app.params.jpegQuality = number;
      break;
    case 'v':
      p.ConsoleLine("set vertical to " + FormatNumber(number));
      app.params.newHeight = number;
      break;
    case 'h':
      p.ConsoleLine("set horizontal to " + FormatNumber(number));
      app.params.newWidth = number;
      break;
    case 'l': {
      p.ConsoleLine("set long side to " + FormatNumber(number));
      const TargetSize size = LongSideSize(number, app.buffers.imageWidth, app.buffers.imageHeight);
      app.params.newWidth = size.width;
      app.params.newHeight = size.height;
      break;
    }
    default:
      return false;
  }
  return true;
}

// A resize that is refused keeps the image and ends the run, saying why.
void Resize(App& app, int width, int height) {
  if (ResizeImage(app, width, height)) return;
  std::string reason = SizeRefusalReason(width, height);
  if (reason.empty()) {
    reason = "not enough memory for " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels";
  }
  ReportFailure(app, "", "resize refused: " + reason);
  app.batch.exitCode = kExitCommandFailed;
  app.quit = true;
}

// "x,y,w,h": four integers with nothing else; false for anything malformed.
bool ReadRectangle(const std::string& text, int64_t (&v)[4]) {
  const char* p = text.data();
  const char* end = p + text.size();
  for (int i = 0; i < 4; ++i) {
    if (i > 0 && (p == end || *p++ != ',')) return false;
    int32_t number = 0;
    const auto [next, error] = std::from_chars(p, end, number);
    if (error != std::errc()) return false;
    v[i] = number;
    p = next;
  }
  return p == end;
}

// The edits of batch mode: "fx", "fy" flip, "tr", "tl" turn, "c" and "k" crop and copy the
// rectangle x,y,w,h of image pixels. Returns false for an argument that is none of them.
bool RunEditCommand(App& app, const std::string& argument) {
  Platform& p = *app.platform;
  bool done = true;
  int64_t v[4];
  app.statusMessage = kStatusNone;  // a failure below prints its own status, not an earlier one
  if (argument == "fx" || argument == "fy") {
    p.ConsoleLine(argument == "fx" ? "flipping x" : "flipping y");
    argument == "fx" ? FlipX(app) : FlipY(app);
  } else if (argument == "tr" || argument == "tl") {
    p.ConsoleLine(argument == "tr" ? "rotating right" : "rotating left");
    done = argument == "tr" ? RotateRight(app) : RotateLeft(app);
  } else if ((argument[0] == 'c' || argument[0] == 'k') && ReadRectangle(argument.substr(1), v)) {
    p.ConsoleLine((argument[0] == 'c' ? "cropping image to " : "copying to clipboard ") +
                  argument.substr(1));
    // A side below 1 selects nothing; otherwise the rectangle is clipped at the image's edge.
    done = v[2] >= 1 && v[3] >= 1;
    if (done && argument[0] == 'c')
      done = CropImageRect(app, v[0], v[1], v[0] + v[2] - 1, v[1] + v[3] - 1);
    if (done && argument[0] == 'k')
      done = CopyImageRect(app, v[0], v[1], v[0] + v[2] - 1, v[1] + v[3] - 1);
    if (!done && app.statusMessage == kStatusNone) app.statusMessage = kStatusNothingSelected;
  } else {
    return false;
  }
  if (!done) Fail(app, argument, app.failuresReported);
  return true;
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
  const int failuresBefore = app.failuresReported;
  const char command = argument[0];
  const std::string rest = argument.substr(1);
  switch (command) {
    case 'o':
      p.ConsoleLine("opening file: " + rest);
      app.enteredFileName = rest;
      LoadImageFile(app);
      if (app.statusMessage != kStatusFileLoaded) return Fail(app, argument, failuresBefore);
      break;
    case 's':
      p.ConsoleLine("saving file: " + rest);
      RunPendingPipeline(app);
      app.enteredFileName = rest;
      SaveEnteredFile(app);
      if (app.statusMessage != kStatusFileSaved) return Fail(app, argument, failuresBefore);
      return;
    case 'r':
      p.ConsoleLine("resizing image");
      Resize(app, app.params.newWidth, app.params.newHeight);
      break;
    case '4': {
      p.ConsoleLine("resize to quarter");
      const TargetSize half = QuarterSize(app.buffers.imageWidth, app.buffers.imageHeight);
      Resize(app, half.width, half.height);
      break;
    }
    case 'p':
      p.ConsoleLine("pasting image");
      // The reason (missing, unreadable or empty clipboard) is on the error stream already.
      if (!PasteClipboard(app, app.params.newWidth, app.params.newHeight))
        return EndWithFailure(app, argument, failuresBefore);
      break;
    case 'v':
      if (!SetValue(app, rest))
        return RejectArgument(app, argument, "unknown value; kelvaro --help lists them");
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
      if (app.statusMessage != kStatusPaletteLoaded) return Fail(app, argument, failuresBefore);
      break;
    case 'm':
      p.ConsoleLine("loading color map: " + rest);
      app.enteredFileName = rest;
      LoadEnteredColorMapFile(app);
      if (app.statusMessage != kStatusColorMapLoaded) return Fail(app, argument, failuresBefore);
      break;
    case 'w':
      p.ConsoleLine("saving palette: " + rest);
      RunPendingPipeline(app);
      app.enteredFileName = rest;
      SaveEnteredPaletteFile(app);
      if (app.statusMessage != kStatusPaletteSaved) return Fail(app, argument, failuresBefore);
      return;
    default:
      if (RunEditCommand(app, argument)) break;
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
      "  o<file>           open an image file (BMP, PNG, baseline or progressive JPEG)\n"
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
      "  vl<n>             long side for r; the other side keeps the proportion\n"
      "  fx, fy            flip left-right, top-bottom\n"
      "  tr, tl            turn a quarter right, left\n"
      "  c<x>,<y>,<w>,<h>  crop to that rectangle of image pixels (clipped at the edges)\n"
      "  k<x>,<y>,<w>,<h>  copy that rectangle to the clipboard file\n";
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
      "Exit codes: 0 every command succeeded; 1 a command failed or was not understood (the run\n"
      "stops there); 2 an unknown option (--...) or the window cannot open.\n"
      "\n"
      "Environment:\n"
      "  KELVARO_MAX_PIXELS  the largest image in pixels (default and ceiling 268435456;\n"
      "                      K, M, G suffixes)\n"
      "  KELVARO_CLIPBOARD   the clipboard file of this run (default KELVARO.TMP beside the\n"
      "                      program)\n"
      "  XDG_CONFIG_HOME     when the program's folder cannot be written, KELVARO.INI and\n"
      "                      KELVARO.TMP live in $XDG_CONFIG_HOME/kelvaro (default\n"
      "                      $HOME/.config/kelvaro); a KELVARO.INI beside the program wins\n";
  return text;
}

}  // namespace kelvaro

#include <charconv>
#include <cmath>

#include "app/edit_commands.h"
#include "core/main_loop.h"
#include "core/startup.h"
#include "editing/paste.h"
#include "formats/image_loader.h"
#include "pipeline/render.h"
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

void Fail(App& app) {
  app.platform->ConsoleLine(kStatusTexts[app.statusMessage < kStatusCount ? app.statusMessage : 0]);
  app.batch.exitCode = 1;
  app.quit = true;
}

void SetValue(App& app, char which, const std::string& operand) {
  Platform& p = *app.platform;
  const int32_t number = ReadInteger(operand);
  switch (which) {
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
      break;
    }
    default:
      break;
  }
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
  if (!done) Fail(app);
  return true;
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
      if (app.statusMessage != kStatusFileLoaded) Fail(app);
      break;
    case 's':
      p.ConsoleLine("saving file: " + rest);
      app.enteredFileName = rest;
      SaveEnteredFile(app);
      if (app.statusMessage != kStatusFileSaved) Fail(app);
      break;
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
      if (!rest.empty()) SetValue(app, rest[0], rest.substr(1));
      break;
    default:
      if (RunEditCommand(app, argument)) break;
      p.ConsoleLine("invalid argument: " + argument);
      app.batch.exitCode = 1;
      app.quit = true;
      break;
  }
}

}  // namespace kelvaro

#include "app/batch.h"

#include <charconv>

#include "app/edit_commands.h"
#include "app/image_files.h"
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

void Fail(App& app) {
  app.platform->ConsoleLine(StatusText(app.statusMessage));
  app.batch.exitCode = 1;
  app.quit = true;
}

// Runs a "v" command; false when the letter names no value.
bool SetValue(App& app, char which, const std::string& operand) {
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
      // Held in the int range: a long side near 2^31 does not overflow.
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

// Ends the run with exit code 1 after a command that failed without a status text.
void FailWithoutStatus(App& app) {
  app.batch.exitCode = 1;
  app.quit = true;
}

void Resize(App& app, int width, int height) {
  if (ResizeImage(app, width, height)) return;
  std::string reason = SizeRefusalReason(width, height);
  if (reason.empty()) {
    reason = "not enough memory for " + std::to_string(width) + " x " + std::to_string(height) +
             " pixels";
  }
  ReportFailure(app, "", "resize refused: " + reason);
  FailWithoutStatus(app);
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
      if (!PasteClipboard(app, app.params.newWidth, app.params.newHeight)) FailWithoutStatus(app);
      break;
    case 'v':
      if (!rest.empty() && SetValue(app, rest[0], rest.substr(1))) break;
      [[fallthrough]];
    default:
      if (RunEditCommand(app, argument)) break;
      p.ConsoleLine("invalid argument: " + argument);
      app.batch.exitCode = 1;
      app.quit = true;
      break;
  }
}

}  // namespace kelvaro

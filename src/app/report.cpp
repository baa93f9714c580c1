#include "app/report.h"

#include "platform/platform.h"

namespace kelvaro {

void ReportFailure(App& app, const std::string& subject, const std::string& reason) {
  app.failuresReported += 1;
  if (!app.platform) return;
  app.platform->ErrorLine("kelvaro: " + (subject.empty() ? "" : subject + ": ") + reason);
}

std::string StatusReason(uint8_t statusMessage) {
  switch (statusMessage) {
    case kStatusCanceled:
      return "no file name given";
    case kStatusUnrecognizedFile:
      return "unrecognized file format or empty file";
    case kStatusSizeTooLarge:
      return "file is too large";
    case kStatusDataDecodeError:
      return "data decode error";
    case kStatusNeedPalette:
      return "an 8-bit BMP needs a palette stage (+palette or +custompal) of 1 to 256 colours";
    case kStatusCouldNotOpen:
      return "couldn't open file";
    case kStatusNotImplemented:
      return "function not implemented";
    default: {
      // Any other status: its own text without the padding.
      std::string text = StatusText(statusMessage);
      while (!text.empty() && text.back() == ' ') text.pop_back();
      return text.empty() ? "failed" : text;
    }
  }
}

}  // namespace kelvaro

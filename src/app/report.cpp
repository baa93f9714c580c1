/*
 * Builds the text of failure lines. ReportFailure counts each call in app.failuresReported, then
 * writes a "kelvaro:"-prefixed line with the subject run through EscapeControlCharacters.
 * StatusReason turns a status code into a plain reason, falling back on the status line's own
 * text.
 */
#include "app/report.h"

#include "platform/platform.h"

namespace kelvaro {

std::string EscapeControlCharacters(const std::string& name) {
  std::string out;
  out.reserve(name.size());
  // Each byte is handled on its own as unsigned. UTF-8 bytes of 0x80 and above pass through
  // unchanged; only ASCII controls and the backslash are rewritten.
  for (const char ch : name) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\a':
        out += "\\a";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\v':
        out += "\\v";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // Other control bytes become a three-digit octal escape taken from bits 6-7, 3-5 and 0-2.
        // Example: 0x1B is 27, which gives digits 0, 3, 3 and so "\033".
        if (c < 0x20 || c == 0x7F) {
          const char octal[] = {'\\', static_cast<char>('0' + (c >> 6)),
                                static_cast<char>('0' + ((c >> 3) & 7)),
                                static_cast<char>('0' + (c & 7)), 0};
          out += octal;
        } else {
          out += ch;
        }
    }
  }
  return out;
}

void ReportFailure(App& app, const std::string& subject, const std::string& reason) {
  // The count rises before the platform check, so a failure is counted even when there is no
  // platform to print it.
  app.failuresReported += 1;
  if (!app.platform) return;
  app.platform->ErrorLine("kelvaro: " +
                          (subject.empty() ? "" : EscapeControlCharacters(subject) + ": ") +
                          reason);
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
      // A status text that is blank once its trailing spaces are trimmed falls back to "failed".
      return text.empty() ? "failed" : text;
    }
  }
}

}  // namespace kelvaro

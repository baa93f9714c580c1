// Failure reasons on the error stream. The status line and the console keep their fixed texts;
// the reason why a file could not be read or written, or what a damaged file that still loaded
// was missing, goes to the platform's error lines as "kelvaro: <subject>: <reason>".
#pragma once

#include <string>

#include "app/app.h"

namespace kelvaro {

// Writes "kelvaro: <subject>: <reason>" (or "kelvaro: <reason>" when subject is empty; subject
// is the file or argument concerned, with its control characters escaped) through
// Platform::ErrorLine, and counts it in app.failuresReported.
void ReportFailure(App& app, const std::string& subject, const std::string& reason);

// A name as it may stand on one terminal line: control characters (below 0x20, and 0x7F) and
// the backslash are written as C escapes, as ls does ("\n", "\t", "\033", "\\"), so a file
// name can neither split an error line nor send escape sequences to the terminal.
std::string EscapeControlCharacters(const std::string& name);

// The outcome held in a status message in plain words ("couldn't open file"), for the reason
// of a failure line when the operation had nothing more precise to say.
std::string StatusReason(uint8_t statusMessage);

}  // namespace kelvaro

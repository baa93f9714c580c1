// Failure reasons on the error stream. The status line and the console keep their fixed texts;
// the reason why a file could not be read or written, or what a damaged file that still loaded
// was missing, goes to the platform's error lines as "kelvaro: <file>: <reason>".
#pragma once

#include <string>

#include "app/app.h"

namespace kelvaro {

// Writes "kelvaro: <file>: <reason>" (or "kelvaro: <reason>" when file is empty) through
// Platform::ErrorLine.
void ReportFailure(App& app, const std::string& file, const std::string& reason);

}  // namespace kelvaro

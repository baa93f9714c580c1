// Failure lines for the user: "kelvaro: <subject>: <reason>" on the platform's error output,
// beside the status texts that the console and the status line show.
#pragma once

#include <string>

#include "app/app.h"

namespace kelvaro {

// Writes one line "kelvaro: <subject>: <reason>" (subject: the file or argument concerned).
void ReportFailure(App& app, const std::string& subject, const std::string& reason);

// The outcome held in a status message in plain words ("couldn't open file"), for the reason
// of a failure line.
std::string StatusReason(uint8_t statusMessage);

}  // namespace kelvaro

// Loads the window module (beside the program, or in the installed lib/kelvaro/) and creates its platform. Loading SDL and its many
// shared libraries costs milliseconds of dynamic linking, which the runs without a window do
// not pay.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kelvaro {

// The file name of the window module.
inline constexpr const char* kWindowModuleName = "libkelvaro_sdl.so";
// Where an installed program keeps it, relative to the program's folder (bin/ ->
// lib/kelvaro/).
inline constexpr const char* kInstalledModuleFolder = "../lib/kelvaro";

// The places the module is looked for, in order: beside the program (the build folder), then
// the installed layout.
std::vector<std::string> WindowModuleCandidates(const std::string& programFolder);

// The real window from the module (see CreateSdlPlatform); nullptr and a one-line reason in
// *error when the module cannot be loaded or no display can be opened.
std::unique_ptr<Platform> LoadWindowPlatform(std::string* error);

}  // namespace kelvaro

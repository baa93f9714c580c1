// Loads the window module beside the program and creates its platform. Loading SDL and its many
// shared libraries costs milliseconds of dynamic linking, which the runs without a window do
// not pay.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace kelvaro {

// The file name of the window module, looked for in the program's folder.
inline constexpr const char* kWindowModuleName = "libkelvaro_sdl.so";

// The real window from the module (see CreateSdlPlatform); nullptr and a one-line reason in
// *error when the module cannot be loaded or no display can be opened.
std::unique_ptr<Platform> LoadWindowPlatform(std::string* error);

}  // namespace kelvaro

// The real window. SdlPlatform (in sdl_platform.cpp, built into the program only) shows the
// framebuffer in an SDL2 window; nothing of SDL is visible outside that file.
#pragma once

#include <memory>
#include <string>

#include "platform/platform.h"

namespace kelvaro {

// Opens the display and a (still hidden) window; the first mode set shows it. Returns
// nullptr and a one-line reason in *error when no display can be opened.
std::unique_ptr<Platform> CreateSdlPlatform(std::string* error);

}  // namespace kelvaro

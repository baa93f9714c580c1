// The entry of the window module (libkelvaro_sdl.so): the program loads it only when it opens a
// window, so that batch runs, --help and --version never load SDL and the libraries behind it.
#include "platform/sdl_platform.h"

extern "C" __attribute__((visibility("default"))) kelvaro::Platform* KelvaroCreateSdlPlatform(
    std::string* error) {
  return kelvaro::CreateSdlPlatform(error).release();
}

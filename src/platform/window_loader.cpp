#include "platform/window_loader.h"

#include <dlfcn.h>

#include "platform/file.h"

namespace kelvaro {

std::unique_ptr<Platform> LoadWindowPlatform(std::string* error) {
  const std::string path = JoinPath(ProgramFolder(), kWindowModuleName);
  // The module stays loaded until the process ends: the platform's code lives in it.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    const char* reason = ::dlerror();
    if (error) *error = std::string("cannot load the window module: ") + (reason ? reason : path);
    return nullptr;
  }
  using Create = Platform* (*)(std::string*);
  auto create = reinterpret_cast<Create>(::dlsym(module, "KelvaroCreateSdlPlatform"));
  if (!create) {
    if (error) *error = "the window module " + path + " has no entry point";
    return nullptr;
  }
  return std::unique_ptr<Platform>(create(error));
}

}  // namespace kelvaro

#include "platform/window_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include "platform/folders.h"

namespace kelvaro {

std::vector<std::string> WindowModuleCandidates(const std::string& programFolder) {
  return {JoinPath(programFolder, kWindowModuleName),
          JoinPath(JoinPath(programFolder, kInstalledModuleFolder), kWindowModuleName)};
}

std::unique_ptr<Platform> LoadWindowPlatform(std::string* error) {
  const std::vector<std::string> candidates = WindowModuleCandidates(ProgramFolder());
  // The first candidate that exists is the one to load: a module that is there but fails to
  // load (a missing SDL library) reports its own reason rather than "not found".
  std::string path = candidates.front();
  for (const std::string& candidate : candidates) {
    if (::access(candidate.c_str(), F_OK) == 0) {
      path = candidate;
      break;
    }
  }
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

#include "platform/platform.h"

#include <cstdio>

namespace kelvaro {

void Platform::ErrorLine(const std::string& text) {
  // One write per line, so that the lines of processes sharing a terminal do not interleave.
  const std::string line = text + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace kelvaro

#include "core/parallel.h"

#include <system_error>
#include <thread>
#include <vector>

namespace kelvaro {

void RunParts(int parts, const std::function<void(int part)>& part) {
  parts = std::clamp(parts, 1, kMaxKernelThreads);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(parts - 1));
  int started = 1;
  for (; started < parts; ++started) {
    try {
      threads.emplace_back(part, started);
    } catch (const std::system_error&) {
      break;  // no thread to be had: the calling thread runs the rest
    }
  }
  part(0);
  for (int p = started; p < parts; ++p) part(p);
  for (std::thread& t : threads) t.join();
}

}  // namespace kelvaro

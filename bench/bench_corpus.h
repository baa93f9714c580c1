// The corpus of real test images for the benchmarks: KELVARO_CORPUS_DIR in the environment,
// when set, overrides the build's corpus folder.
#pragma once

#include <cstdlib>
#include <string>

namespace kelvaro::bench {

inline std::string CorpusPath(const std::string& relative) {
  const char* dir = std::getenv("KELVARO_CORPUS_DIR");
  return std::string(dir && *dir ? dir : KELVARO_CORPUS_DIR) + "/" + relative;
}

// The 12 MP reference photo of the benchmarks.
inline std::string ReferencePhotoPath() { return CorpusPath("photos/42_IndexError.jpg"); }

}  // namespace kelvaro::bench

// Refuses every #include under src/ that leaves its layer; run by the build and by ctest.
//
//   kelvaro_layer_guard LAYER_TABLE SRC_FOLDER
// Prints one line per refused include and exits 1, or exits 0 when every include stays in its
// layer or points down.
#include <cstdio>

#include "layer_guard/layer_guard.h"

int main(int argc, char** argv) {
  using namespace kelvaro::guard;
  if (argc != 3) {
    std::fprintf(stderr, "usage: kelvaro_layer_guard LAYER_TABLE SRC_FOLDER\n");
    return 2;
  }
  LayerTable table;
  std::string error;
  if (!ReadLayerTable(argv[1], table, error)) {
    std::fprintf(stderr, "kelvaro_layer_guard: %s\n", error.c_str());
    return 2;
  }
  const std::vector<Violation> violations = CheckTree(argv[2], table);
  for (const Violation& v : violations) std::fprintf(stderr, "%s\n", Describe(v).c_str());
  if (!violations.empty()) {
    std::fprintf(stderr, "kelvaro_layer_guard: %zu include(s) leave their layer\n",
                 violations.size());
    return 1;
  }
  return 0;
}

// The layer guard: reads every #include under src/ and refuses those that leave their layer,
// whatever the spelling ("../", an absolute path, a symbolic link, a digraph, a line splice).
//
// The per-layer include folders of the build already refuse "app/app.h" from formats/, but the
// compiler looks in the including file's own folder first, so "../app/app.h" would compile. The
// guard resolves each include the way the compiler does and checks where it really lands.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

namespace kelvaro::guard {

// The layers, bottom to top, as the build defines them (written by CMake to layer_table.txt).
struct LayerTable {
  struct Layer {
    std::string name;
    std::vector<std::string> folders;
  };
  std::vector<Layer> layers;
  // Folders below it that a layer sees only some files of: layer -> folder -> file names.
  std::map<std::string, std::map<std::string, std::set<std::string>>> narrow;
};

// Reads the table: one line per layer, "layer <name> <folder>...", bottom first, and
// "narrow <layer> <folder> <file>..." for a folder of which the layer sees only those files.
bool ReadLayerTable(const std::string& path, LayerTable& table, std::string& error);
bool ParseLayerTable(const std::string& text, LayerTable& table, std::string& error);

// The layer a folder of src/ belongs to; "" for a folder of no layer. Files directly in src/
// (main.cpp) belong to the program on top of every layer: pass "".
std::string LayerOf(const LayerTable& table, const std::string& folder);
// Whether a file in `fromFolder` ("" for src/ itself) may include `file` of `toFolder`.
bool MayInclude(const LayerTable& table, const std::string& fromFolder, const std::string& toFolder,
                const std::string& file);

struct Violation {
  std::string file;  // relative to src/
  int line = 0;
  std::string text;    // the include as written
  std::string reason;  // why it is refused
};

// Checks every file under `srcRoot`; also refuses any symbolic link there and any file in a
// folder that belongs to no layer.
std::vector<Violation> CheckTree(const std::string& srcRoot, const LayerTable& table);
std::string Describe(const Violation& violation);

}  // namespace kelvaro::guard

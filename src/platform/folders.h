// Folders and names: listing a folder by wildcard, the program's and the user's folders, the
// environment, and the small path helpers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvaro {

// Names in `folder` that match the wildcard `pattern` (case-insensitive, '*' and '?'), regular
// files only, in a stable sorted order (byte-wise).
std::vector<std::string> ListFolder(const std::string& folder, const std::string& pattern);
// Subfolder names of `folder` ("." excluded, ".." included unless at the root), sorted.
std::vector<std::string> ListSubfolders(const std::string& folder);
bool WildcardMatch(const std::string& pattern, const std::string& name);

// The folder that holds the running executable (no trailing separator).
std::string ProgramFolder();
// The user's configuration folder for this program: $XDG_CONFIG_HOME/kelvaro, else
// $HOME/.config/kelvaro; empty when neither variable is set to an absolute path.
std::string UserConfigFolder();
// The value of an environment variable; empty when it is not set.
std::string EnvironmentValue(const char* name);
// The machine's physical memory in bytes; 0 when the system does not say.
uint64_t PhysicalMemoryBytes();
// The cores this process may run on (its CPU affinity mask, so taskset and container limits
// count), at least 1.
int UsableCores();
// True when files can be created in `folder` (an existing folder with write and search access).
bool FolderWritable(const std::string& folder);
// Creates `folder` and any missing parents (mode 0700 for the new ones, as they hold one user's
// settings). True when the folder exists afterwards; otherwise errno says why.
bool MakeFolders(const std::string& folder);
// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);
// The name without its folder.
std::string BaseName(const std::string& path);
std::string CurrentFolder();
bool ChangeFolder(const std::string& path);
// Joins a folder and a file name with the separator.
// The folder `path` names, taken from `base` when relative, as an absolute path with "." and
// ".." resolved by name (links are kept as they are); empty when it is not a folder.
std::string ResolveFolder(const std::string& base, const std::string& path);
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace kelvaro

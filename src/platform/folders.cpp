/*
 * Lists folder entries by case-insensitive wildcard in byte-wise sorted order, finds the program's
 * and the user's configuration folders, reads memory and core counts from the system, creates
 * folder chains, and does plain path arithmetic on strings. ListFolder and ListSubfolders both run
 * through ListEntries, which filters with WildcardMatch and builds paths with JoinPath. No state
 * is kept between calls, but an empty folder name means the process's current folder, so
 * ListEntries, ListSubfolders and ResolveFolder depend on it.
 */
#include "platform/folders.h"

#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

namespace kelvaro {

// Remembers only the latest '*' and backtracks to it, letting it swallow one more character on
// each mismatch. Example: "*.bmp" against "a.BMP" fails at 'a', retries from n=1, then matches
// ".BMP" case-insensitively.
bool WildcardMatch(const std::string& pattern, const std::string& name) {
  size_t p = 0, n = 0, starP = std::string::npos, starN = 0;
  auto lower = [](char c) {
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  };
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starN = n;
    } else if (starP != std::string::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

namespace {

std::vector<std::string> ListEntries(const std::string& folder, bool wantFolders,
                                     const std::string& pattern) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return names;
  while (dirent* e = ::readdir(dir)) {
    std::string name = e->d_name;
    if (name == ".") continue;
    // The pattern filters files only; subfolders are always listed whole.
    if (!wantFolders && !WildcardMatch(pattern, name)) continue;
    // The entry's type comes with it on most file systems; only links and unknown types need
    // a stat (a folder of 10 000 files is listed without 10 000 system calls).
    bool isFolder = e->d_type == DT_DIR;
    // A stat follows a link, so a link to a folder counts as a folder; an entry whose stat fails,
    // such as a dangling link, is skipped.
    if (e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) {
      struct stat st;
      if (::stat(JoinPath(folder.empty() ? "." : folder, name).c_str(), &st) != 0) continue;
      isFolder = S_ISDIR(st.st_mode);
    } else if (e->d_type != DT_DIR && e->d_type != DT_REG) {
      continue;  // devices, FIFOs and sockets are neither files to open nor folders
    }
    if (wantFolders != isFolder) continue;
    names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

std::vector<std::string> ListFolder(const std::string& folder, const std::string& pattern) {
  return ListEntries(folder, false, pattern);
}

std::vector<std::string> ListSubfolders(const std::string& folder) {
  std::vector<std::string> names = ListEntries(folder, true, "*");
  std::string full = folder.empty() ? CurrentFolder() : folder;
  // The folder name is compared as text, so ".." is dropped only for exactly "/" or for an empty
  // name while the current folder is the root.
  if (full == "/") names.erase(std::remove(names.begin(), names.end(), ".."), names.end());
  return names;
}

std::string ProgramFolder() {
  char buf[PATH_MAX];
  // readlink writes no terminator, so the string is built from the returned length; failure falls
  // back to ".".
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

uint64_t PhysicalMemoryBytes() {
  // Page count times page size, multiplied in 64 bits.
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

int UsableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask comes first; the online processor count and then 1 are the fallbacks.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<int>(online) : 1;
}

std::string UserConfigFolder() {
  // XDG Base Directory Specification: a relative XDG_CONFIG_HOME is invalid and is ignored.
  const std::string xdg = EnvironmentValue("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg[0] == '/') return JoinPath(xdg, "kelvaro");
  const std::string home = EnvironmentValue("HOME");
  if (!home.empty() && home[0] == '/') return JoinPath(JoinPath(home, ".config"), "kelvaro");
  return "";
}

bool FolderWritable(const std::string& folder) {
  struct stat st;
  const std::string name = folder.empty() ? "." : folder;
  return ::stat(name.c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         ::access(name.c_str(), W_OK | X_OK) == 0;
}

bool MakeFolders(const std::string& folder) {
  if (folder.empty()) return true;
  struct stat st;
  if (::stat(folder.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    errno = ENOTDIR;
    return false;
  }
  // The search starts before the last character, so a trailing slash is not taken as the split:
  // "a/b/" gets parent "a", and "/x" gets no parent to create.
  const size_t slash = folder.find_last_of('/', folder.size() > 1 ? folder.size() - 2 : 0);
  if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash)))
    return false;
  // Another process may create it at the same moment; that is success too.
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  const int error = errno;
  // The stat can change errno, so mkdir's error is restored when the folder still does not exist.
  if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  errno = error;
  return false;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string CurrentFolder() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return ".";
  return buf;
}

bool ChangeFolder(const std::string& path) { return ::chdir(path.c_str()) == 0; }

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ResolveFolder(const std::string& base, const std::string& path) {
  namespace fs = std::filesystem;
  fs::path resolved = fs::path(path);
  if (resolved.is_relative()) resolved = fs::path(base.empty() ? CurrentFolder() : base) / path;
  if (resolved.is_relative()) resolved = fs::path(CurrentFolder()) / resolved;
  // Removes "." and ".." by text only, so "d/link/.." becomes "d" wherever the link points.
  resolved = resolved.lexically_normal();
  std::string text = resolved.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::error_code error;
  // The error_code form gives an empty result instead of throwing when the path is missing or
  // cannot be examined.
  return fs::is_directory(text, error) ? text : std::string();
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  // An empty folder leaves the name relative to the current folder; a folder ending in '/' gets no
  // second one ("/" and "etc" give "/etc").
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace kelvaro

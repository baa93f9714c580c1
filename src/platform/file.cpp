#include "platform/file.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>

namespace kelvaro {

bool File::Open(const std::string& name) {
  Close();
  if (name.empty()) return false;
  fp_ = std::fopen(name.c_str(), "r+b");
  if (!fp_) {
    // Create it only when it really is missing; "w+b" on an existing unreadable file would
    // truncate it.
    struct stat st;
    if (::stat(name.c_str(), &st) != 0) fp_ = std::fopen(name.c_str(), "w+b");
  }
  if (!fp_) fp_ = std::fopen(name.c_str(), "rb");
  if (fp_) {
    struct stat st;
    if (::fstat(fileno(fp_), &st) == 0 && S_ISDIR(st.st_mode)) Close();
  }
  return fp_ != nullptr;
}

bool File::OpenReadOnly(const std::string& name) {
  Close();
  fp_ = std::fopen(name.c_str(), "rb");
  return fp_ != nullptr;
}

bool File::OpenMemory(const void* data, size_t size) {
  Close();
  // fmemopen may refuse a zero-sized buffer; glibc's handles it, others get a one-byte dummy.
  static char empty = 0;
  fp_ = ::fmemopen(size ? const_cast<void*>(data) : &empty, size, "rb");
  return fp_ != nullptr;
}

bool File::Create(const std::string& name) {
  Close();
  fp_ = std::fopen(name.c_str(), "w+b");
  return fp_ != nullptr;
}

void File::Close() {
  if (fp_) std::fclose(fp_);
  fp_ = nullptr;
  lastAccess_ = LastAccess::None;
}

void File::PrepareFor(LastAccess access) {
  if (lastAccess_ != LastAccess::None && lastAccess_ != access) {
    if (access == LastAccess::Write) {
      fseeko(fp_, 0, SEEK_CUR);
    } else {
      std::fflush(fp_);
    }
  }
  lastAccess_ = access;
}

size_t File::Read(void* dst, size_t n) {
  if (fp_) PrepareFor(LastAccess::Read);
  size_t got = fp_ ? std::fread(dst, 1, n, fp_) : 0;
  if (got < n) std::memset(static_cast<uint8_t*>(dst) + got, 0, n - got);
  return got;
}

uint8_t File::ReadByte() {
  if (!fp_) return 0;
  PrepareFor(LastAccess::Read);
  int c = std::getc(fp_);
  return c == EOF ? 0 : static_cast<uint8_t>(c);
}

uint16_t File::ReadU16LE() {
  uint8_t b[2];
  Read(b, 2);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}

uint32_t File::ReadU32LE() {
  uint8_t b[4];
  Read(b, 4);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
         static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

bool File::AtEnd() {
  if (!fp_) return true;
  if (std::feof(fp_)) return true;
  PrepareFor(LastAccess::Read);
  int c = std::getc(fp_);
  if (c == EOF) return true;
  std::ungetc(c, fp_);
  return false;
}

bool File::Seek(int64_t position) {
  if (!fp_ || position < 0) return false;
  lastAccess_ = LastAccess::None;
  return fseeko(fp_, static_cast<off_t>(position), SEEK_SET) == 0;
}

int64_t File::Position() { return fp_ ? static_cast<int64_t>(ftello(fp_)) : 0; }

int64_t File::Length() {
  if (!fp_) return 0;
  std::fflush(fp_);
  struct stat st;
  int fd = fileno(fp_);
  if (fd >= 0 && ::fstat(fd, &st) == 0) return static_cast<int64_t>(st.st_size);
  // Memory streams have no descriptor.
  off_t here = ftello(fp_);
  if (fseeko(fp_, 0, SEEK_END) != 0) return 0;
  off_t end = ftello(fp_);
  fseeko(fp_, here, SEEK_SET);
  return end < 0 ? 0 : static_cast<int64_t>(end);
}

bool File::Write(const void* src, size_t n) {
  if (!fp_) return false;
  PrepareFor(LastAccess::Write);
  return std::fwrite(src, 1, n, fp_) == n;
}

bool File::Flush() { return fp_ && std::fflush(fp_) == 0; }

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

bool AtomicFileWriter::Open(const std::string& target) {
  Abandon();
  if (target.empty()) return false;
  struct stat st;
  // A folder, or a file we may not write, is refused before anything is created.
  if (::stat(target.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode) || ::access(target.c_str(), W_OK) != 0) return false;
  }
  target_ = target;
  std::string pattern = target + ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  temporary_ = name.data();
  fp_ = ::fdopen(fd, "wb");
  if (!fp_) {
    ::close(fd);
    ::unlink(temporary_.c_str());
    temporary_.clear();
    return false;
  }
  // Keep the permissions of the file being replaced, or the usual ones for a new file.
  if (::stat(target.c_str(), &st) == 0) {
    ::fchmod(fd, st.st_mode & 07777);
  } else {
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
  }
  failed_ = false;
  return true;
}

bool AtomicFileWriter::Write(const void* src, size_t n) {
  if (!fp_ || failed_) return false;
  if (n && std::fwrite(src, 1, n, fp_) != n) failed_ = true;
  return !failed_;
}

bool AtomicFileWriter::Commit() {
  if (!fp_) return false;
  bool ok = !failed_ && std::fflush(fp_) == 0 && ::fsync(fileno(fp_)) == 0;
  ok = (std::fclose(fp_) == 0) && ok;
  fp_ = nullptr;
  if (ok) ok = std::rename(temporary_.c_str(), target_.c_str()) == 0;
  if (!ok) ::unlink(temporary_.c_str());
  temporary_.clear();
  return ok;
}

void AtomicFileWriter::Abandon() {
  if (fp_) std::fclose(fp_);
  fp_ = nullptr;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

bool ReadWholeFile(const std::string& name, std::vector<uint8_t>& out) {
  std::FILE* fp = std::fopen(name.c_str(), "rb");
  if (!fp) return false;
  out.clear();
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(fp);
  return true;
}

bool FileExists(const std::string& name) {
  struct stat st;
  return ::stat(name.c_str(), &st) == 0;
}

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
    if (!wantFolders && !WildcardMatch(pattern, name)) continue;
    // The entry's type comes with it on most file systems; only links and unknown types need
    // a stat (a folder of 10 000 files is listed without 10 000 system calls).
    bool isFolder = e->d_type == DT_DIR;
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
  if (full == "/") names.erase(std::remove(names.begin(), names.end(), ".."), names.end());
  return names;
}

std::string ProgramFolder() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string CurrentFolder() {
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return ".";
  return buf;
}

bool ChangeFolder(const std::string& path) { return ::chdir(path.c_str()) == 0; }

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace kelvaro

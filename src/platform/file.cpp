#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace kelvaro {

bool File::Open(const std::string& name) {
  Close();
  damage_.clear();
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

namespace {

// fmemopen may refuse a zero-sized buffer; glibc's handles it, others get a one-byte dummy.
char emptyStream = 0;

std::FILE* OpenMemoryStream(const void* data, size_t size) {
  return ::fmemopen(size ? const_cast<void*>(data) : &emptyStream, size, "rb");
}

// Closes fd keeping errno.
void CloseKeepingErrno(int fd) {
  const int error = errno;
  ::close(fd);
  errno = error;
}

}  // namespace

bool File::OpenReadOnly(const std::string& name, int64_t maxStreamBytes) {
  Close();
  damage_.clear();
  if (name.empty()) {
    errno = ENOENT;
    return false;
  }
  // O_RDONLY never creates anything, and a FIFO opened this way sees the end of the data when
  // its writer closes it (a reader-writer open would keep it open forever).
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    CloseKeepingErrno(fd);
    return false;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    errno = EISDIR;
    return false;
  }
  if (S_ISREG(st.st_mode)) {
    fp_ = ::fdopen(fd, "rb");
    if (!fp_) CloseKeepingErrno(fd);
    return fp_ != nullptr;
  }
  // A FIFO, device or socket: read to its end now, so that the readers can seek and measure it.
  std::vector<uint8_t> data;
  uint8_t block[65536];
  for (;;) {
    const ssize_t n = ::read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      CloseKeepingErrno(fd);
      return false;
    }
    if (n == 0) break;
    if (static_cast<int64_t>(data.size()) + n > maxStreamBytes) {
      ::close(fd);
      errno = EFBIG;
      return false;
    }
    data.insert(data.end(), block, block + n);
  }
  ::close(fd);
  stream_ = std::move(data);
  fp_ = OpenMemoryStream(stream_.data(), stream_.size());
  if (!fp_) stream_.clear();
  return fp_ != nullptr;
}

bool File::OpenMemory(const void* data, size_t size) {
  Close();
  damage_.clear();
  fp_ = OpenMemoryStream(data, size);
  return fp_ != nullptr;
}

bool File::Create(const std::string& name) {
  Close();
  damage_.clear();
  fp_ = std::fopen(name.c_str(), "w+b");
  return fp_ != nullptr;
}

void File::Close() {
  if (fp_) std::fclose(fp_);
  fp_ = nullptr;
  lastAccess_ = LastAccess::None;
  stream_ = std::vector<uint8_t>();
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

namespace {

bool unnamedTemporariesAllowed = true;

// The folder part of a path: "" for a bare name, "/" for a name in the root.
std::string FolderPartOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links from `name` to the final path, which need not exist (a dangling link
// gives the missing file it names). False with errno ELOOP after 40 links.
bool ResolveLinks(const std::string& name, std::string& out) {
  std::string path = name;
  for (int links = 0; links < 40; ++links) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      out = path;
      return true;
    }
    std::vector<char> buf(static_cast<size_t>(std::max<off_t>(st.st_size, PATH_MAX)) + 1);
    const ssize_t n = ::readlink(path.c_str(), buf.data(), buf.size());
    if (n < 0) return false;
    std::string link(buf.data(), static_cast<size_t>(n));
    if (link.empty() || link[0] != '/') link = JoinPath(FolderPartOf(path), link);
    path = link;
  }
  errno = ELOOP;
  return false;
}

// Writes all n bytes to fd; false with errno set when that fails.
bool WriteAll(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t k = ::write(fd, p, n);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return false;
    if (k == 0) {
      errno = EIO;
      return false;
    }
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

// Makes the rename itself durable; a folder that cannot be synced is not an error.
void SyncFolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

constexpr size_t kWriteBlock = size_t{1} << 20;

}  // namespace

void AtomicFileWriter::SetUnnamedTemporariesAllowed(bool allowed) {
  unnamedTemporariesAllowed = allowed;
}

std::string AtomicFileWriter::TemporaryName(const std::string& target, long pid) {
  // FNV-1a of the target's own name: the same target always gets the same prefix, and the
  // temporary name has a fixed length of at most 44 bytes, whatever the target's length.
  uint64_t hash = 0xCBF29CE484222325ull;
  for (unsigned char c : BaseName(target)) {
    hash ^= c;
    hash *= 0x100000001B3ull;
  }
  char name[64];
  std::snprintf(name, sizeof name, ".kelvaro-%016llx-%ld.tmp",
                static_cast<unsigned long long>(hash), pid);
  return name;
}

AtomicFileWriter::~AtomicFileWriter() { Abandon(); }

bool AtomicFileWriter::Fail(int error) { return FailWith(std::strerror(error)); }

bool AtomicFileWriter::FailWith(const std::string& reason) {
  reason_ = reason;
  failed_ = true;
  return false;
}

void AtomicFileWriter::RemoveStaleTemporaries(const std::string& folder) const {
  const std::string mine = TemporaryName(target_, 0);
  const std::string prefix = mine.substr(0, mine.size() - 5);  // without "0.tmp"
  DIR* dir = ::opendir(folder.empty() ? "." : folder.c_str());
  if (!dir) return;
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name.size() <= prefix.size() + 4 || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0) {
      continue;
    }
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    const long pid = std::stol(digits);
    // Only temporaries of processes that no longer exist are left-overs.
    if (pid != static_cast<long>(::getpid()) &&
        (pid == 0 || (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH))) {
      ::unlinkat(::dirfd(dir), name.c_str(), 0);
    }
  }
  ::closedir(dir);
}

bool AtomicFileWriter::CreateTemporary(const std::string& folder) {
  RemoveStaleTemporaries(folder);
  const char* dir = folder.empty() ? "." : folder.c_str();
  if (unnamedTemporariesAllowed) {
    fd_ = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd_ >= 0) return true;
    // File systems without unnamed temporaries refuse with one of these; anything else (no
    // such folder, no permission, read-only, full) is the answer for a named one too.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return Fail(errno);
  }
  temporary_ = JoinPath(folder, TemporaryName(target_, static_cast<long>(::getpid())));
  fd_ = ::open(temporary_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
  if (fd_ < 0 && errno == EEXIST) {
    // Our own pid's name: an earlier writer of this process that never finished.
    ::unlink(temporary_.c_str());
    fd_ = ::open(temporary_.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
  }
  if (fd_ < 0) {
    temporary_.clear();
    return Fail(errno);
  }
  return true;
}

bool AtomicFileWriter::Open(const std::string& target) {
  Abandon();
  reason_.clear();
  failed_ = false;
  buffer_.clear();
  if (target.empty()) return Fail(ENOENT);
  struct stat st;
  std::string path;
  // A name that leads to a FIFO, device or socket is written through by that name: its links
  // may end in one of /proc's descriptor links (/dev/stdout on a pipe), which no path spells.
  const bool stream =
      ::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
  if (stream) {
    path = target;
  } else if (!ResolveLinks(target, path)) {
    return Fail(errno);
  }
  target_ = path;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return Fail(errno);
  if (exists) {
    if (S_ISDIR(st.st_mode)) return Fail(EISDIR);
    if (!S_ISREG(st.st_mode)) {
      // A FIFO, device or socket is written through. O_NONBLOCK makes a FIFO without a reader
      // fail at once (ENXIO) instead of waiting for one; writing then blocks as usual.
      fd_ = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
      if (fd_ < 0) {
        if (errno == ENXIO && S_ISFIFO(st.st_mode))
          return FailWith("no process is reading the FIFO");
        return Fail(errno);
      }
      const int flags = ::fcntl(fd_, F_GETFL);
      if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
      mode_ = Mode::kWriteThrough;
      return true;
    }
    // A file we may not write is refused, though its folder might let us replace it.
    if (::access(path.c_str(), W_OK) != 0) return Fail(errno);
  }
  if (!CreateTemporary(FolderPartOf(path))) return false;
  mode_ = Mode::kReplace;
  if (exists) {
    // The owner first: a change of owner clears the set-user-ID and set-group-ID bits. A
    // process that may not give the file away keeps its own ownership.
    if (::fchown(fd_, st.st_uid, st.st_gid) != 0 &&
        ::fchown(fd_, static_cast<uid_t>(-1), st.st_gid) != 0) {
      // Neither: the new file belongs to the process, as any file it creates.
    }
    ::fchmod(fd_, st.st_mode & 07777);
    if (st.st_nlink > 1) mode_ = Mode::kInPlace;
  }
  return true;
}

bool AtomicFileWriter::Write(const void* src, size_t n) {
  if (fd_ < 0 || failed_) return false;
  const uint8_t* p = static_cast<const uint8_t*>(src);
  if (buffer_.size() + n <= kWriteBlock) {
    buffer_.insert(buffer_.end(), p, p + n);
    return true;
  }
  if (!buffer_.empty()) {
    if (!WriteAll(fd_, buffer_.data(), buffer_.size())) return Fail(errno);
    buffer_.clear();
  }
  if (n >= kWriteBlock) {
    if (!WriteAll(fd_, p, n)) return Fail(errno);
  } else {
    buffer_.assign(p, p + n);
  }
  return true;
}

bool AtomicFileWriter::CopyIntoTarget() {
  const int out = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC);
  if (out < 0) return Fail(errno);
  std::vector<uint8_t> block(kWriteBlock);
  off_t size = 0;
  bool ok = ::lseek(fd_, 0, SEEK_SET) == 0;
  while (ok) {
    const ssize_t n = ::read(fd_, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = WriteAll(out, block.data(), static_cast<size_t>(n));
    size += n;
  }
  ok = ok && ::ftruncate(out, size) == 0 && ::fsync(out) == 0;
  if (!ok) Fail(errno);
  if (::close(out) != 0 && ok) ok = Fail(errno);
  return ok;
}

bool AtomicFileWriter::Commit() {
  if (fd_ < 0) return false;
  bool ok = !failed_;
  if (ok && !buffer_.empty()) {
    ok = WriteAll(fd_, buffer_.data(), buffer_.size()) || Fail(errno);
    buffer_.clear();
  }
  if (ok && mode_ == Mode::kWriteThrough) {
    ok = ::close(fd_) == 0 || Fail(errno);
    fd_ = -1;
    mode_ = Mode::kNone;
    return ok;
  }
  ok = ok && (::fsync(fd_) == 0 || Fail(errno));
  if (ok && mode_ == Mode::kInPlace) {
    ok = CopyIntoTarget();
  } else if (ok) {
    const std::string folder = FolderPartOf(target_);
    if (temporary_.empty()) {
      // Give the unnamed file a name beside the target, then rename it over the target. Linking
      // by descriptor needs CAP_DAC_READ_SEARCH; /proc gives everyone the same through the
      // descriptor's link.
      const std::string name = JoinPath(folder, TemporaryName(target_, ::getpid()));
      ::unlink(name.c_str());
      const std::string procLink = "/proc/self/fd/" + std::to_string(fd_);
      if (::linkat(fd_, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) != 0 &&
          ::linkat(AT_FDCWD, procLink.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
        ok = Fail(errno);
      } else {
        temporary_ = name;
      }
    }
    if (ok) {
      if (std::rename(temporary_.c_str(), target_.c_str()) == 0) {
        temporary_.clear();
        SyncFolder(folder);
      } else {
        ok = Fail(errno);
      }
    }
  }
  Abandon();
  return ok;
}

void AtomicFileWriter::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  buffer_.clear();
  mode_ = Mode::kNone;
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

std::string EnvironmentValue(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

uint64_t PhysicalMemoryBytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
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
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  const size_t slash = folder.find_last_of('/', folder.size() > 1 ? folder.size() - 2 : 0);
  if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash)))
    return false;
  // Another process may create it at the same moment; that is success too.
  return ::mkdir(folder.c_str(), 0700) == 0 ||
         (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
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
  resolved = resolved.lexically_normal();
  std::string text = resolved.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::error_code error;
  return fs::is_directory(text, error) ? text : std::string();
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '/') return folder + name;
  return folder + "/" + name;
}

}  // namespace kelvaro

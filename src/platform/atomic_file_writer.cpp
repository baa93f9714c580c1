#include "platform/atomic_file_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "platform/folders.h"

namespace kelvaro {

namespace {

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
// How much written data gathers before its disk write is started.
constexpr uint64_t kWritebackStep = uint64_t{8} << 20;

}  // namespace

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
  if (options_.temporaries == TemporaryFiles::kUnnamedWhereSupported) {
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

bool AtomicFileWriter::OpenWriteThrough(const std::string& name, bool isFifo) {
  // O_NONBLOCK makes a FIFO without a reader fail at once (ENXIO) instead of waiting for one;
  // writing then blocks as usual.
  fd_ = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd_ < 0) {
    if (errno == ENXIO && isFifo) return FailWith("no process is reading the FIFO");
    return Fail(errno);
  }
  const int flags = ::fcntl(fd_, F_GETFL);
  if (flags >= 0) ::fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK);
  mode_ = Mode::kWriteThrough;
  return true;
}

bool AtomicFileWriter::Open(const std::string& target) {
  Abandon();
  reason_.clear();
  failed_ = false;
  otherNames_ = 0;
  buffer_.clear();
  written_ = startedTo_ = 0;
  if (target.empty()) return Fail(ENOENT);
  // What the name opens, as the system follows it. A pipe, terminal or device is written
  // through that very name: /proc/self/fd/N and /dev/stdout are links whose text ("pipe:[N]")
  // names nothing, but opening them reaches the descriptor's pipe.
  struct stat st;
  if (::stat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    target_ = target;
    return OpenWriteThrough(target, S_ISFIFO(st.st_mode));
  }
  std::string path;
  if (!ResolveLinks(target, path)) return Fail(errno);
  target_ = path;
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return Fail(errno);
  if (exists) {
    if (S_ISDIR(st.st_mode)) return Fail(EISDIR);
    // Appeared as something else since the first look.
    if (!S_ISREG(st.st_mode)) return OpenWriteThrough(path, S_ISFIFO(st.st_mode));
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
    if (st.st_nlink > 1 && options_.hardLinks == HardLinkSaving::kRewriteInPlace)
      mode_ = Mode::kInPlace;
  }
  return true;
}

bool AtomicFileWriter::WriteOut(const uint8_t* p, size_t n) {
  if (!WriteAll(fd_, p, n)) return false;
  written_ += n;
  // A file that the commit will sync starts going to the disk while the rest is still being
  // made, so the sync at the end waits only for the last part. Only a hint: errors (a pipe, a
  // file system without it) change nothing.
  if (mode_ != Mode::kWriteThrough && written_ - startedTo_ >= kWritebackStep) {
    ::sync_file_range(fd_, static_cast<off_t>(startedTo_),
                      static_cast<off_t>(written_ - startedTo_), SYNC_FILE_RANGE_WRITE);
    startedTo_ = written_;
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
    if (!WriteOut(buffer_.data(), buffer_.size())) return Fail(errno);
    buffer_.clear();
  }
  if (n >= kWriteBlock) {
    if (!WriteOut(p, n)) return Fail(errno);
  } else {
    buffer_.assign(p, p + n);
  }
  return true;
}

bool AtomicFileWriter::WriteUnbuffered(const void* src, size_t n) {
  if (fd_ < 0 || failed_) return false;
  if (!buffer_.empty()) {
    if (!WriteOut(buffer_.data(), buffer_.size())) return Fail(errno);
    buffer_.clear();
  }
  if (n > 0 && !WriteOut(static_cast<const uint8_t*>(src), n)) return Fail(errno);
  return true;
}

bool AtomicFileWriter::LockTarget() {
  // A rewrite in place needs the target open for writing; a replacement only holds the lock.
  lockFd_ = ::open(target_.c_str(),
                   (mode_ == Mode::kInPlace ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NOCTTY);
  // A file we may write but not read: flock works on a write-only descriptor too.
  if (lockFd_ < 0 && errno == EACCES && mode_ == Mode::kReplace)
    lockFd_ = ::open(target_.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (lockFd_ < 0) {
    // Nothing to lock yet: the first save of a new name.
    if (errno == ENOENT && mode_ == Mode::kReplace) return true;
    return Fail(errno);
  }
  while (::flock(lockFd_, LOCK_EX) != 0) {
    if (errno != EINTR) return Fail(errno);
  }
  return true;
}

bool AtomicFileWriter::CopyIntoTarget() {
  std::vector<uint8_t> block(kWriteBlock);
  off_t size = 0;
  bool ok = ::lseek(fd_, 0, SEEK_SET) == 0 && ::lseek(lockFd_, 0, SEEK_SET) == 0;
  while (ok) {
    const ssize_t n = ::read(fd_, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    ok = WriteAll(lockFd_, block.data(), static_cast<size_t>(n));
    size += n;
  }
  ok = ok && ::ftruncate(lockFd_, size) == 0 && ::fsync(lockFd_) == 0;
  return ok || Fail(errno);
}

bool AtomicFileWriter::RenameOverTarget() {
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
      return Fail(errno);
    }
    temporary_ = name;
  }
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) return Fail(errno);
  temporary_.clear();
  SyncFolder(folder);
  // The names the old file still has are the ones that keep its content.
  struct stat st;
  if (lockFd_ >= 0 && ::fstat(lockFd_, &st) == 0 && st.st_nlink > 0)
    otherNames_ = static_cast<int>(st.st_nlink);
  return true;
}

bool AtomicFileWriter::Commit() {
  if (fd_ < 0) return false;
  bool ok = !failed_;
  if (ok && !buffer_.empty()) {
    ok = WriteOut(buffer_.data(), buffer_.size()) || Fail(errno);
    buffer_.clear();
  }
  if (ok && mode_ == Mode::kWriteThrough) {
    ok = ::close(fd_) == 0 || Fail(errno);
    fd_ = -1;
    mode_ = Mode::kNone;
    return ok;
  }
  ok = ok && (::fsync(fd_) == 0 || Fail(errno));
  ok = ok && LockTarget();
  if (ok) ok = mode_ == Mode::kInPlace ? CopyIntoTarget() : RenameOverTarget();
  Abandon();
  return ok;
}

void AtomicFileWriter::Abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
  // Closing the descriptor releases the flock.
  if (lockFd_ >= 0) ::close(lockFd_);
  lockFd_ = -1;
  buffer_.clear();
  mode_ = Mode::kNone;
}

bool NamesStandardOutput(const std::string& name) {
  struct stat named, out;
  return !name.empty() && ::stat(name.c_str(), &named) == 0 && ::fstat(1, &out) == 0 &&
         named.st_dev == out.st_dev && named.st_ino == out.st_ino;
}

}  // namespace kelvaro

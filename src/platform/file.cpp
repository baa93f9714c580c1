#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kelvaro {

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

// The first read of a stream: large enough that a small image arrives in one or two reads,
// small enough that an empty device costs nothing.
constexpr size_t kFirstStreamBlock = size_t{1} << 16;

// Reads fd to its end into `data`. The buffer grows by doubling but never past maxBytes + 1, and
// no read asks for more than that: a stream without end (/dev/zero) is refused once it passes
// maxBytes, after at most maxBytes + 1 bytes were held. False with errno set (EFBIG for a
// stream that is too long).
bool ReadStream(int fd, int64_t maxBytes, std::vector<uint8_t>& data) {
  const size_t cap = static_cast<size_t>(std::max<int64_t>(maxBytes, 0)) + 1;
  size_t used = 0;
  data.resize(std::min(cap, kFirstStreamBlock));
  for (;;) {
    if (used == data.size()) {
      if (used == cap) {
        errno = EFBIG;
        return false;
      }
      data.resize(std::min(cap, std::max(kFirstStreamBlock, 2 * used)));
    }
    const ssize_t n = ::read(fd, data.data() + used, data.size() - used);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  data.resize(used);
  data.shrink_to_fit();
  return true;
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
  if (!ReadStream(fd, maxStreamBytes, data)) {
    CloseKeepingErrno(fd);
    return false;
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

void File::Close() {
  if (fp_) std::fclose(fp_);
  fp_ = nullptr;
  stream_ = std::vector<uint8_t>();
}

size_t File::Read(void* dst, size_t n) {
  size_t got = fp_ ? std::fread(dst, 1, n, fp_) : 0;
  if (got < n) std::memset(static_cast<uint8_t*>(dst) + got, 0, n - got);
  return got;
}

uint8_t File::ReadByte() {
  if (!fp_) return 0;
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
  int c = std::getc(fp_);
  if (c == EOF) return true;
  std::ungetc(c, fp_);
  return false;
}

bool File::Seek(int64_t position) {
  if (!fp_ || position < 0) return false;
  return fseeko(fp_, static_cast<off_t>(position), SEEK_SET) == 0;
}

int64_t File::Position() { return fp_ ? static_cast<int64_t>(ftello(fp_)) : 0; }

int64_t File::Length() {
  if (!fp_) return 0;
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

}  // namespace kelvaro

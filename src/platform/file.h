// Reading files: every file the program loads (images, palettes, colour maps, the clipboard, the
// settings file) is opened read-only and never created; a FIFO or device is read as a stream to
// its end and then served from memory. Reads past the end deliver zero bytes for the missing
// part. Positions are byte offsets from the start of the file. Files are written through
// AtomicFileWriter (atomic_file_writer.h); folders are listed through folders.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kelvaro {

class File {
 public:
  File() = default;
  ~File() { Close(); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing file read-only; never creates anything. A folder is refused (EISDIR). A
  // FIFO, device or socket is read to its end at once (the writer's close ends it) and served
  // from memory, so seeking and Length() work; a stream longer than maxStreamBytes is refused
  // (EFBIG) as soon as it passes that length, having held at most maxStreamBytes + 1 bytes. On
  // failure errno tells why.
  bool OpenReadOnly(const std::string& name, int64_t maxStreamBytes = kDefaultMaxStreamBytes);
  // The default bound on a stream read into memory: a 32-bit image of the largest size the
  // image buffers allow, and 1 MiB for headers.
  static constexpr int64_t kDefaultMaxStreamBytes = (int64_t{1} << 30) + (int64_t{1} << 20);
  // Reads from a block of memory (for fuzzers and tests). The block must outlive the File.
  bool OpenMemory(const void* data, size_t size);
  void Close();
  bool IsOpen() const { return fp_ != nullptr; }

  // Reads up to n bytes at the current position; the bytes past the end of the file are set to
  // zero. Returns the number of bytes that really came from the file.
  size_t Read(void* dst, size_t n);
  uint8_t ReadByte();
  uint16_t ReadU16LE();
  uint32_t ReadU32LE();
  // True once a read has reached the end of the file.
  bool AtEnd();
  bool Seek(int64_t position);
  int64_t Position();
  int64_t Length();

  // What a reader found missing or damaged in a file it still loaded ("pixel data offset ...
  // lies past the end of the file"). Empty when nothing was noted; the first note is kept.
  void NoteDamage(const std::string& what) {
    if (damage_.empty()) damage_ = what;
  }
  const std::string& Damage() const { return damage_; }

 private:
  std::FILE* fp_ = nullptr;
  std::vector<uint8_t> stream_;  // the contents of a FIFO or device, read at open
  std::string damage_;
};

// Reads a whole file into `out`; false when it cannot be opened.
bool ReadWholeFile(const std::string& name, std::vector<uint8_t>& out);
bool FileExists(const std::string& name);

}  // namespace kelvaro

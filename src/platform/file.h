// File access for every file the program reads or writes.
//
// Files to be read (images, palettes, colour maps, the clipboard) are opened read-only and never
// created; a FIFO or device is read as a stream to its end and then served from memory. The
// settings file is the one file opened for reading and writing: an existing file is opened
// without truncation, a missing one is created empty, and when neither is possible the file is
// opened read-only. Reads past the end deliver zero bytes for the missing part. Positions are
// byte offsets from the start of the file. Files are written through AtomicFileWriter.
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

  // Opens for reading and writing, creating a missing file (the settings file). Returns false
  // when even read-only opening fails.
  bool Open(const std::string& name);
  // Opens an existing file read-only; never creates anything. A folder is refused (EISDIR). A
  // FIFO, device or socket is read to its end at once (the writer's close ends it) and served
  // from memory, so seeking and Length() work; a stream longer than maxStreamBytes is refused
  // (EFBIG). On failure errno tells why.
  bool OpenReadOnly(const std::string& name, int64_t maxStreamBytes = kDefaultMaxStreamBytes);
  // The default bound on a stream read into memory: a 32-bit image of the largest size the
  // image buffers allow, and 1 MiB for headers.
  static constexpr int64_t kDefaultMaxStreamBytes = (int64_t{1} << 30) + (int64_t{1} << 20);
  // Reads from a block of memory (read-only; for fuzzers and tests). The block must outlive the
  // File.
  bool OpenMemory(const void* data, size_t size);
  // Creates (or truncates) a file for writing.
  bool Create(const std::string& name);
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
  // Returns false when not every byte was written.
  bool Write(const void* src, size_t n);
  // Flushes buffered output; false when the data could not be written.
  bool Flush();

  // What a reader found missing or damaged in a file it still loaded ("pixel data offset ...
  // lies past the end of the file"). Empty when nothing was noted; the first note is kept.
  void NoteDamage(const std::string& what) {
    if (damage_.empty()) damage_ = what;
  }
  const std::string& Damage() const { return damage_; }

 private:
  // C streams need a positioning call between a read and a following write and a flush
  // between a write and a following read (C11 7.21.5.3); the class inserts them.
  enum class LastAccess { None, Read, Write };
  void PrepareFor(LastAccess access);

  std::FILE* fp_ = nullptr;
  LastAccess lastAccess_ = LastAccess::None;
  std::vector<uint8_t> stream_;  // the contents of a FIFO or device, read at open
  std::string damage_;
};

// Writes a file in full or not at all. The data go to a temporary file in the target's folder
// (an unnamed O_TMPFILE file where the file system has them, so a crash leaves nothing behind),
// which replaces the target only when every byte has been written and flushed. An existing
// target stays as it was when anything fails. The corners:
//  - a symbolic link is followed: its final target is replaced and the link stays a link (a
//    link to a missing file creates that file);
//  - a FIFO, device or socket is written through directly (never replaced by a regular file);
//  - a file with several hard links is rewritten in place after the temporary copy is complete,
//    so every link sees the new content;
//  - a replaced file keeps its permissions and, where the process may set it, its owner;
//  - where unnamed temporaries are not available the temporary is named
//    ".kelvaro-<hash of the target name>-<pid>.tmp" (it fits wherever the target's name
//    fits); a save of the same target removes such files left by processes that died.
// FailureReason() gives the system's reason for the last failure ("No space left on device").
class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  bool Open(const std::string& target);
  bool Write(const void* src, size_t n);
  // Puts the temporary file in place of the target. False (target untouched) when any write
  // failed or the final step failed.
  bool Commit();
  // Drops the temporary file; the target is untouched.
  void Abandon();
  // Why the last Open, Write or Commit failed, as the system words it; empty if none did.
  const std::string& FailureReason() const { return reason_; }

  // Tests: use named temporaries even where O_TMPFILE works.
  static void SetUnnamedTemporariesAllowed(bool allowed);
  // The name a named temporary for `target` gets in process `pid` (without the folder).
  static std::string TemporaryName(const std::string& target, long pid);

 private:
  enum class Mode { kNone, kReplace, kInPlace, kWriteThrough };
  bool Fail(int error);
  bool FailWith(const std::string& reason);
  bool CreateTemporary(const std::string& folder);
  void RemoveStaleTemporaries(const std::string& folder) const;
  bool CopyIntoTarget();

  int fd_ = -1;
  Mode mode_ = Mode::kNone;
  std::string target_;     // the final target (symbolic links resolved)
  std::string temporary_;  // the named temporary, empty while unnamed
  bool failed_ = false;
  std::string reason_;
  std::vector<uint8_t> buffer_;  // output collected before a write call
};

// Whole-file helpers.
bool ReadWholeFile(const std::string& name, std::vector<uint8_t>& out);
bool FileExists(const std::string& name);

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
// True when files can be created in `folder` (an existing folder with write and search access).
bool FolderWritable(const std::string& folder);
// Creates `folder` and any missing parents (mode 0700 for the new ones, as they hold one user's
// settings). True when the folder exists afterwards.
bool MakeFolders(const std::string& folder);
// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);
// The name without its folder.
std::string BaseName(const std::string& path);
std::string CurrentFolder();
bool ChangeFolder(const std::string& path);
// The folder `path` names, taken from `base` when relative, as an absolute path with "." and
// ".." resolved by name (links are kept as they are); empty when it is not a folder.
std::string ResolveFolder(const std::string& base, const std::string& path);
// Joins a folder and a file name with the separator.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace kelvaro

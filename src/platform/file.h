// File access for every file the program reads or writes.
//
// A file is a plain byte stream opened for reading and writing: an existing file is opened
// without truncation, a missing one is created empty, and when neither is possible the file is
// opened read-only. Reads past the end deliver zero bytes for the missing part. Positions are
// byte offsets from the start of the file.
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

  // Opens by the convention above. Returns false when even read-only opening fails.
  bool Open(const std::string& name);
  // Opens an existing file read-only; never creates it.
  bool OpenReadOnly(const std::string& name);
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

 private:
  // C streams need a positioning call between a read and a following write and a flush
  // between a write and a following read (C11 7.21.5.3); the class inserts them.
  enum class LastAccess { None, Read, Write };
  void PrepareFor(LastAccess access);

  std::FILE* fp_ = nullptr;
  LastAccess lastAccess_ = LastAccess::None;
};

// Writes a file in full or not at all: the data go to a temporary file in the same folder,
// which replaces the target only when every byte has been written and flushed. An existing
// target stays as it was when anything fails.
class AtomicFileWriter {
 public:
  AtomicFileWriter() = default;
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  bool Open(const std::string& target);
  bool Write(const void* src, size_t n);
  // Renames the temporary file over the target. False (target untouched) when any write
  // failed or the rename failed.
  bool Commit();
  // Removes the temporary file; the target is untouched.
  void Abandon();

 private:
  std::FILE* fp_ = nullptr;
  std::string target_;
  std::string temporary_;
  bool failed_ = false;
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
// True when files can be created in `folder` (an existing folder with write and search access).
bool FolderWritable(const std::string& folder);
// Creates `folder` and any missing parents (mode 0700 for the new ones, as they hold one user's
// settings). True when the folder exists afterwards.
bool MakeFolders(const std::string& folder);
// The folder part of a path ("." when it has none).
std::string FolderOf(const std::string& path);
std::string CurrentFolder();
bool ChangeFolder(const std::string& path);
// Joins a folder and a file name with the separator.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace kelvaro

// Writing files in full or not at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvaro {

// What a save does to a target that has other hard links.
enum class HardLinkSaving : uint8_t {
  // The name gets a new file, as any other target does: atomic, and the other names keep the
  // old content (OtherNamesKeepingOldContent() says how many).
  kReplace,
  // The old file is rewritten in place from the complete temporary copy, so every name sees the
  // new content. Not atomic: a reader during the copy, or a crash in it, can see a mix.
  kRewriteInPlace,
};

// Where the temporary file comes from.
enum class TemporaryFiles : uint8_t {
  kUnnamedWhereSupported,  // O_TMPFILE, else a named one
  kNamed,                  // always a named one (tests of the named path on any file system)
};

struct AtomicWriterOptions {
  HardLinkSaving hardLinks = HardLinkSaving::kReplace;
  TemporaryFiles temporaries = TemporaryFiles::kUnnamedWhereSupported;
};

// Writes a file in full or not at all. The data go to a temporary file in the target's folder
// (an unnamed O_TMPFILE file where the file system has them, so a crash leaves nothing behind),
// which replaces the target only when every byte has been written and flushed. An existing
// target stays as it was when anything fails. The corners:
//  - a symbolic link is followed: its final target is replaced and the link stays a link (a
//    link to a missing file creates that file);
//  - a FIFO, device, socket or terminal is written through directly (never replaced by a
//    regular file). The name is opened as it stands, so /dev/stdout, /proc/self/fd/N and a
//    shell's process substitution (/dev/fd/N) reach the pipe or terminal their descriptor holds;
//  - a file with several hard links is handled as AtomicWriterOptions::hardLinks says;
//  - every commit to an existing file holds an exclusive flock on it, so saves to one target
//    from several processes follow one another and never interleave;
//  - a replaced file keeps its permissions and, where the process may set it, its owner;
//  - where unnamed temporaries are not available the temporary is named
//    ".kelvaro-<hash of the target name>-<pid>.tmp" (it fits wherever the target's name
//    fits); a save of the same target removes such files left by processes that died.
// FailureReason() gives the system's reason for the last failure ("No space left on device").
class AtomicFileWriter {
 public:
  explicit AtomicFileWriter(AtomicWriterOptions options = {}) : options_(options) {}
  ~AtomicFileWriter();
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;

  bool Open(const std::string& target);
  bool Write(const void* src, size_t n);
  // Writes the bytes collected so far, then `n` bytes straight from `src` without copying them
  // into the writer's buffer: for callers that hand over large blocks. The same contract as
  // Write (a failure fails the commit).
  bool WriteUnbuffered(const void* src, size_t n);
  // Puts the temporary file in place of the target. False (target untouched) when any write
  // failed or the final step failed.
  bool Commit();
  // Drops the temporary file; the target is untouched.
  void Abandon();
  // Why the last Open, Write or Commit failed, as the system words it; empty if none did.
  const std::string& FailureReason() const { return reason_; }
  // After a commit that replaced a hard-linked file: how many other names still hold the old
  // content (0 otherwise).
  int OtherNamesKeepingOldContent() const { return otherNames_; }
  // True when the open target is written through (a pipe, terminal or device).
  bool WritesThrough() const { return mode_ == Mode::kWriteThrough; }

  // The name a named temporary for `target` gets in process `pid` (without the folder).
  static std::string TemporaryName(const std::string& target, long pid);

 private:
  enum class Mode { kNone, kReplace, kInPlace, kWriteThrough };
  bool Fail(int error);
  // Writes n bytes to the open file and starts the disk write of what has gathered.
  bool WriteOut(const uint8_t* p, size_t n);
  bool FailWith(const std::string& reason);
  bool OpenWriteThrough(const std::string& name, bool isFifo);
  bool CreateTemporary(const std::string& folder);
  void RemoveStaleTemporaries(const std::string& folder) const;
  bool LockTarget();
  bool CopyIntoTarget();
  bool RenameOverTarget();

  AtomicWriterOptions options_;
  int fd_ = -1;
  int lockFd_ = -1;  // the existing target, held under flock during the commit
  Mode mode_ = Mode::kNone;
  std::string target_;     // the final target (symbolic links resolved)
  std::string temporary_;  // the named temporary, empty while unnamed
  bool failed_ = false;
  int otherNames_ = 0;
  std::string reason_;
  std::vector<uint8_t> buffer_;  // output collected before a write call
  uint64_t written_ = 0;         // bytes written to fd_
  uint64_t startedTo_ = 0;       // bytes whose disk write has been started
};

// True when `name` opens the file or pipe this process's standard output is connected to
// ("/dev/stdout", "/proc/self/fd/1", or a name of the same terminal, pipe or file).
bool NamesStandardOutput(const std::string& name);

}  // namespace kelvaro

// The file access convention, atomic saving and folder listing.
#include "platform/atomic_file_writer.h"
#include "platform/file.h"
#include "platform/folders.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace kelvaro {
namespace {

namespace fs = std::filesystem;

// A fresh folder per test, removed afterwards.
class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kelvaro_file_test.XXXXXX").string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(::mkdtemp(name.data()), nullptr);
    dir_ = name.data();
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path(const std::string& name) const { return JoinPath(dir_, name); }
  void WriteBytes(const std::string& name, const std::string& bytes) const {
    std::FILE* f = std::fopen(Path(name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  std::string ReadBytes(const std::string& name) const {
    std::vector<uint8_t> data;
    if (!ReadWholeFile(Path(name), data)) return "<missing>";
    return std::string(data.begin(), data.end());
  }
  // Names in the folder, the temporary files of AtomicFileWriter included.
  std::vector<std::string> AllNames() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_;
};

TEST_F(FileTest, ReadsPastTheEndGiveZeros) {
  WriteBytes("short.bin", std::string("\x01\x02\x03", 3));
  File f;
  ASSERT_TRUE(f.OpenReadOnly(Path("short.bin")));
  uint8_t buf[6];
  std::memset(buf, 0xEE, sizeof buf);
  ASSERT_TRUE(f.Seek(1));
  EXPECT_EQ(f.Read(buf, 6), 2u);
  const uint8_t want[6] = {2, 3, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(buf, want, 6), 0);
  EXPECT_TRUE(f.AtEnd());
  EXPECT_EQ(f.ReadByte(), 0);
  EXPECT_EQ(f.ReadU32LE(), 0u);
  // Little-endian helpers on real data.
  ASSERT_TRUE(f.Seek(0));
  EXPECT_FALSE(f.AtEnd());
  EXPECT_EQ(f.ReadU16LE(), 0x0201);
  EXPECT_EQ(f.Position(), 2);
  EXPECT_EQ(f.ReadU16LE(), 0x0003);  // half past the end
  EXPECT_FALSE(f.Seek(-1));
}

TEST_F(FileTest, AClosedFileReadsZeros) {
  File f;
  uint8_t b[2] = {9, 9};
  EXPECT_EQ(f.Read(b, 2), 0u);
  EXPECT_EQ(b[0], 0);
  EXPECT_TRUE(f.AtEnd());
  EXPECT_EQ(f.Length(), 0);
  EXPECT_FALSE(f.IsOpen());
}

TEST_F(FileTest, AtomicWriterReplacesTheTargetOnCommit) {
  WriteBytes("photo.bmp", "old contents");
  AtomicFileWriter w;
  ASSERT_TRUE(w.Open(Path("photo.bmp")));
  ASSERT_TRUE(w.Write("new", 3));
  // Until the commit the old file is untouched.
  EXPECT_EQ(ReadBytes("photo.bmp"), "old contents");
  ASSERT_TRUE(w.Write("!", 1));
  ASSERT_TRUE(w.Commit());
  EXPECT_EQ(ReadBytes("photo.bmp"), "new!");
  EXPECT_EQ(AllNames(), std::vector<std::string>{"photo.bmp"});
}

TEST_F(FileTest, AtomicWriterCreatesANewFile) {
  AtomicFileWriter w;
  ASSERT_TRUE(w.Open(Path("new.jpg")));
  ASSERT_TRUE(w.Write("\xFF\xD8", 2));
  ASSERT_TRUE(w.Commit());
  EXPECT_EQ(ReadBytes("new.jpg"), "\xFF\xD8");
  struct stat st;
  ASSERT_EQ(::stat(Path("new.jpg").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IRUSR, 0u);
}

TEST_F(FileTest, AtomicWriterKeepsTheOldFileWhenAbandoned) {
  WriteBytes("keep.bmp", "precious");
  {
    AtomicFileWriter w;
    ASSERT_TRUE(w.Open(Path("keep.bmp")));
    ASSERT_TRUE(w.Write("half", 4));
    w.Abandon();
    EXPECT_FALSE(w.Commit());
  }
  {
    AtomicFileWriter w;  // destroyed without a commit
    ASSERT_TRUE(w.Open(Path("keep.bmp")));
    ASSERT_TRUE(w.Write("half", 4));
  }
  EXPECT_EQ(ReadBytes("keep.bmp"), "precious");
  EXPECT_EQ(AllNames(), std::vector<std::string>{"keep.bmp"});
}

TEST_F(FileTest, AtomicWriterKeepsTheOldFileWhenAWriteFails) {
  WriteBytes("keep.bmp", "precious");
  // A file size limit makes the writes fail the way a full disk does (EFBIG instead of
  // SIGXFSZ once the signal is ignored), even for root.
  struct rlimit old;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool opened, committed;
  std::string reason;
  {
    AtomicFileWriter w;
    opened = w.Open(Path("keep.bmp"));
    std::vector<uint8_t> big(1 << 16, 0x5A);
    // Buffered and unbuffered writes in turn: either one's failure fails the commit.
    for (int i = 0; i < 4; ++i) {
      if (i % 2) {
        w.WriteUnbuffered(big.data(), big.size());
      } else {
        w.Write(big.data(), big.size());
      }
    }
    committed = opened && w.Commit();
    reason = w.FailureReason();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_TRUE(opened);
  EXPECT_FALSE(committed);
  EXPECT_EQ(reason, std::strerror(EFBIG));  // what a full disk would say as ENOSPC
  EXPECT_EQ(ReadBytes("keep.bmp"), "precious");
  EXPECT_EQ(AllNames(), std::vector<std::string>{"keep.bmp"});  // no temporary left behind
}

TEST_F(FileTest, AtomicWriterReportsAFailedRename) {
  AtomicFileWriter w;
  ASSERT_TRUE(w.Open(Path("out.bmp")));
  ASSERT_TRUE(w.Write("data", 4));
  // A folder that is not empty now sits where the file should go: the rename fails.
  ASSERT_TRUE(fs::create_directories(Path("out.bmp/inner")));
  EXPECT_FALSE(w.Commit());
  EXPECT_TRUE(fs::is_directory(Path("out.bmp/inner")));
  EXPECT_EQ(AllNames(), std::vector<std::string>{"out.bmp"});
}

TEST_F(FileTest, AtomicWriterRefusesFoldersAndMissingFolders) {
  AtomicFileWriter w;
  EXPECT_FALSE(w.Open(dir_));
  EXPECT_FALSE(w.Open(Path("missing/out.bmp")));
  EXPECT_FALSE(w.Open(""));
  EXPECT_FALSE(w.Write("x", 1));
  EXPECT_FALSE(w.Commit());
  EXPECT_TRUE(AllNames().empty());
}

TEST_F(FileTest, ReadOnlyOpeningNeverCreatesAndSaysWhy) {
  File f;
  errno = 0;
  EXPECT_FALSE(f.OpenReadOnly(Path("absent.bmp")));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(f.OpenReadOnly(dir_));
  EXPECT_EQ(errno, EISDIR);
  EXPECT_FALSE(f.OpenReadOnly(""));
  EXPECT_FALSE(f.OpenReadOnly(Path("no/such.bmp")));
  EXPECT_TRUE(AllNames().empty());
  // A device: /dev/null is an empty stream, /dev/zero one that never ends and is refused once
  // it passes the bound.
  ASSERT_TRUE(f.OpenReadOnly("/dev/null"));
  EXPECT_EQ(f.Length(), 0);
  EXPECT_TRUE(f.AtEnd());
  EXPECT_FALSE(f.OpenReadOnly("/dev/zero", 1 << 20));
  EXPECT_EQ(errno, EFBIG);
}

TEST_F(FileTest, AFifoIsReadToItsEndAndCanThenBeSought) {
  const std::string fifo = Path("in.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string sent(200000, '\0');  // more than a pipe buffer holds
  for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7);
  std::thread writer([&] {
    std::FILE* w = std::fopen(fifo.c_str(), "wb");
    if (!w) return;
    std::fwrite(sent.data(), 1, sent.size(), w);
    std::fclose(w);
  });
  File f;
  const bool opened = f.OpenReadOnly(fifo);
  writer.join();
  ASSERT_TRUE(opened);
  EXPECT_EQ(f.Length(), static_cast<int64_t>(sent.size()));
  ASSERT_TRUE(f.Seek(199999));
  EXPECT_EQ(f.ReadByte(), static_cast<uint8_t>(sent[199999]));
  ASSERT_TRUE(f.Seek(1));
  EXPECT_EQ(f.ReadByte(), 7);
  EXPECT_EQ(AllNames(), std::vector<std::string>{"in.fifo"});
}

// A pipe reached through a link into /proc (what /dev/stdout is when the output is piped) is
// written through by that name, though the link's text names no path.
TEST_F(FileTest, AtomicWriterWritesThroughAPipeBehindADescriptorLink) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const std::string link = Path("out");
  ASSERT_EQ(::symlink(("/proc/self/fd/" + std::to_string(fds[1])).c_str(), link.c_str()), 0);
  AtomicFileWriter w;
  ASSERT_TRUE(w.Open(link)) << w.FailureReason();
  ASSERT_TRUE(w.Write("image", 5));
  ASSERT_TRUE(w.Commit());
  ::close(fds[1]);
  char got[16] = {};
  EXPECT_EQ(::read(fds[0], got, sizeof got), 5);
  EXPECT_EQ(std::string(got), "image");
  ::close(fds[0]);
  EXPECT_TRUE(fs::is_symlink(link));  // the link stays
}

// The stream bound is exact: a FIFO of exactly maxStreamBytes loads, one byte more is refused as
// soon as it arrives (the reader holds at most the bound plus one byte, never a doubled buffer).
TEST_F(FileTest, AStreamIsRefusedAtItsBoundExactly) {
  constexpr int64_t kBound = 300000;
  for (const int64_t sent : {kBound, kBound + 1}) {
    SCOPED_TRACE(sent);
    const std::string fifo = Path("bound.fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      const std::string data(static_cast<size_t>(sent), 'z');
      size_t done = 0;
      while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n <= 0) break;  // the reader gave up (EPIPE)
        done += static_cast<size_t>(n);
      }
      ::close(fd);
    });
    File f;
    auto oldHandler = std::signal(SIGPIPE, SIG_IGN);
    errno = 0;
    const bool opened = f.OpenReadOnly(fifo, kBound);
    const int error = errno;
    writer.join();
    std::signal(SIGPIPE, oldHandler);
    if (sent == kBound) {
      ASSERT_TRUE(opened);
      EXPECT_EQ(f.Length(), kBound);
    } else {
      EXPECT_FALSE(opened);
      EXPECT_EQ(error, EFBIG);
    }
  }
}

TEST_F(FileTest, DamageNotesKeepTheFirstAndResetOnOpen) {
  WriteBytes("a.bin", "abc");
  File f;
  ASSERT_TRUE(f.OpenReadOnly(Path("a.bin")));
  EXPECT_EQ(f.Damage(), "");
  f.NoteDamage("first");
  f.NoteDamage("second");
  f.Close();
  EXPECT_EQ(f.Damage(), "first");  // still there for the caller after the close
  ASSERT_TRUE(f.OpenReadOnly(Path("a.bin")));
  EXPECT_EQ(f.Damage(), "");
}

TEST_F(FileTest, AtomicWriterKeepsOwnerAndPermissions) {
  WriteBytes("p.bmp", "old");
  ASSERT_EQ(::chmod(Path("p.bmp").c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(Path("p.bmp").c_str(), 1234, 5678), 0);
  }
  AtomicFileWriter w;
  ASSERT_TRUE(w.Open(Path("p.bmp")));
  ASSERT_TRUE(w.Write("new", 3));
  ASSERT_TRUE(w.Commit());
  struct stat st;
  ASSERT_EQ(::stat(Path("p.bmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  EXPECT_EQ(ReadBytes("p.bmp"), "new");
}

TEST_F(FileTest, NamedTemporariesLeftByACrashAreRemovedByTheNextSave) {
  WriteBytes("t.bmp", "old");
  const AtomicWriterOptions named{HardLinkSaving::kReplace, TemporaryFiles::kNamed};
  // A process that dies half-way through a save leaves its named temporary behind.
  const pid_t child = ::fork();
  if (child == 0) {
    AtomicFileWriter w(named);
    if (w.Open(Path("t.bmp")) && w.Write(std::string(3 << 20, 'x').data(), 3 << 20)) ::_exit(0);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::string leftover = AtomicFileWriter::TemporaryName(Path("t.bmp"), child);
  EXPECT_EQ(AllNames(), (std::vector<std::string>{leftover, "t.bmp"}));
  // A temporary of a process that is still running is left alone.
  const std::string live = AtomicFileWriter::TemporaryName(Path("t.bmp"), ::getppid());
  WriteBytes(live, "busy");
  // Another target's temporaries are not touched either.
  const std::string other = AtomicFileWriter::TemporaryName(Path("u.bmp"), child);
  WriteBytes(other, "other");
  {
    AtomicFileWriter w(named);
    ASSERT_TRUE(w.Open(Path("t.bmp")));
    ASSERT_TRUE(w.Write("new", 3));
    ASSERT_TRUE(w.Commit());
  }
  std::vector<std::string> expected = {live, other, "t.bmp"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(AllNames(), expected);
  EXPECT_EQ(ReadBytes("t.bmp"), "new");
  // The temporary's name has a fixed length, so it fits wherever the target's name fits.
  EXPECT_EQ(AtomicFileWriter::TemporaryName(std::string(255, 'a'), 4194304).size(),
            AtomicFileWriter::TemporaryName("a", 4194304).size());
  EXPECT_LE(AtomicFileWriter::TemporaryName("a", 4194304).size(), 44u);
}

// A hard-linked target: replaced by default (the other name keeps the old bytes and the writer
// counts it), rewritten in place on request; either way through both kinds of temporary.
TEST_F(FileTest, AtomicWriterReplacesOrRewritesHardLinkedFiles) {
  for (HardLinkSaving links : {HardLinkSaving::kReplace, HardLinkSaving::kRewriteInPlace}) {
    for (TemporaryFiles temporaries : {TemporaryFiles::kUnnamedWhereSupported, TemporaryFiles::kNamed}) {
      const bool inPlace = links == HardLinkSaving::kRewriteInPlace;
      SCOPED_TRACE(testing::Message() << "in place " << inPlace << ", named "
                                      << (temporaries == TemporaryFiles::kNamed));
      WriteBytes("h.bmp", "a much longer old content");
      ASSERT_EQ(::link(Path("h.bmp").c_str(), Path("h2.bmp").c_str()), 0);
      ASSERT_EQ(::link(Path("h.bmp").c_str(), Path("h3.bmp").c_str()), 0);
      AtomicFileWriter w({links, temporaries});
      ASSERT_TRUE(w.Open(Path("h.bmp")));
      ASSERT_TRUE(w.Write("new", 3));
      EXPECT_EQ(ReadBytes("h2.bmp"), "a much longer old content");  // untouched until the commit
      ASSERT_TRUE(w.Commit());
      EXPECT_EQ(ReadBytes("h.bmp"), "new");
      const std::string other = inPlace ? "new" : "a much longer old content";
      EXPECT_EQ(ReadBytes("h2.bmp"), other);
      EXPECT_EQ(ReadBytes("h3.bmp"), other);
      EXPECT_EQ(w.OtherNamesKeepingOldContent(), inPlace ? 0 : 2);
      EXPECT_EQ(AllNames(), (std::vector<std::string>{"h.bmp", "h2.bmp", "h3.bmp"}));
      ::unlink(Path("h2.bmp").c_str());
      ::unlink(Path("h3.bmp").c_str());
    }
  }
}

TEST(WildcardMatchTest, MatchesLikeTheDosFileSystem) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*.bmp", "photo.bmp", true},
      {"*.bmp", "PHOTO.BMP", true},
      {"*.BMP", "photo.bmp", true},
      {"*.bmp", "photo.bmp.txt", false},
      {"*.bmp", "bmp", false},
      {"*.bmp", ".bmp", true},
      {"*", "", true},
      {"*", "anything", true},
      {"", "", true},
      {"", "a", false},
      {"?.png", "a.png", true},
      {"?.png", "ab.png", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYY", false},
      {"*a*", "bab", true},
      {"**.jpg", "x.jpg", true},
      {"p?oto*.jp?", "Photo1.JPG", true},
      {"*.jpg", "x.jpeg", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.pattern << " vs " << c.name);
    EXPECT_EQ(WildcardMatch(c.pattern, c.name), c.match);
  }
}

TEST_F(FileTest, ListFolderMatchesCaseInsensitivelyAndSorts) {
  for (const char* name : {"b.bmp", "A.BMP", "c.Bmp", "a.png", "notes.txt", "Z.bmp"}) {
    WriteBytes(name, "x");
  }
  ASSERT_TRUE(fs::create_directory(Path("folder.bmp")));  // folders are not listed
  EXPECT_EQ(ListFolder(dir_, "*.bmp"),
            (std::vector<std::string>{"A.BMP", "Z.bmp", "b.bmp", "c.Bmp"}));
  EXPECT_EQ(ListFolder(dir_, "*.PNG"), std::vector<std::string>{"a.png"});
  EXPECT_TRUE(ListFolder(dir_, "*.jpg").empty());
  EXPECT_TRUE(ListFolder(Path("missing"), "*").empty());
  EXPECT_EQ(ListSubfolders(dir_), (std::vector<std::string>{"..", "folder.bmp"}));
}

TEST(FolderTest, ProgramAndCurrentFolders) {
  std::string program = ProgramFolder();
  EXPECT_TRUE(fs::exists(JoinPath(program, "kelvaro_tests"))) << program;
  std::string before = CurrentFolder();
  ASSERT_TRUE(ChangeFolder(program));
  EXPECT_EQ(fs::canonical(CurrentFolder()), fs::canonical(program));
  EXPECT_FALSE(ChangeFolder("/no/such/folder"));
  ASSERT_TRUE(ChangeFolder(before));
  auto root = ListSubfolders("/");
  EXPECT_EQ(std::count(root.begin(), root.end(), ".."), 0);
  EXPECT_EQ(JoinPath("a", "b"), "a/b");
  EXPECT_EQ(JoinPath("a/", "b"), "a/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
}

}  // namespace
}  // namespace kelvaro

// "kelvaro each": the plan (inputs, output names, refusals) and the whole program on many
// files, compared with one-at-a-time batch runs.
#include "shell/each.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "app/batch.h"
#include "support/test_support.h"

namespace kelvaro {
namespace {

namespace fs = std::filesystem;

const std::string kProgram = std::string(KELVARO_BINARY_DIR) + "/kelvaro";

#define REQUIRE_PROGRAM() \
  if (!fs::exists(kProgram)) GTEST_SKIP() << "the program is not built"

std::string Quote(const std::string& s) { return test::ShellQuote(s); }
std::string ReadText(const std::string& path) { return test::ReadTextFile(path); }

// Runs from `folder` with the current folder there; restores it after.
struct InFolder {
  explicit InFolder(const std::string& folder) : before(fs::current_path()) {
    fs::current_path(folder);
  }
  ~InFolder() { fs::current_path(before); }
  fs::path before;
};

struct Planned {
  bool ok;
  int exitCode;
  std::string error;
  EachPlan plan;
};

Planned Plan(const std::vector<std::string>& arguments) {
  Planned p;
  p.exitCode = 0;
  p.ok = PlanEach(arguments, p.plan, p.error, p.exitCode);
  return p;
}

std::vector<std::pair<std::string, std::string>> Jobs(const EachPlan& plan) {
  std::vector<std::pair<std::string, std::string>> jobs;
  for (const EachJob& j : plan.jobs) jobs.emplace_back(j.input, j.output);
  return jobs;
}

TEST(Each, OutputNamesFollowThePattern) {
  struct Case {
    std::string input, pattern, extension, output;
  } cases[] = {
      {"photos/a.png", "", "jpg", "photos/a.jpg"},
      {"a.png", "", "bmp", "a.bmp"},
      {"photos/a.b.png", "out/%s.jpg", "jpg", "out/a.b.jpg"},
      {"/abs/x.jpeg", "%s-small.jpg", "jpg", "x-small.jpg"},
      {"x.bmp", "%s/%s.bmp", "bmp", "x/x.bmp"},
      {".hidden", "", "bmp", ".hidden.bmp"},
      {"-", "", "jpg", "-"},
      {"-", "%s.jpg", "jpg", "stdin.jpg"},
      {"noext", "-", "jpg", "-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input + " " + c.pattern);
    EXPECT_EQ(EachOutputName(c.input, c.pattern, c.extension), c.output);
  }
}

// Files, folders in name order (only image names, subfolders with -r), quoted globs; outputs
// beside the input in the format vt sets, else in the one the load keeps.
TEST(Each, InputsExpandInNameOrderAndOutputsTakeTheSaveFormat) {
  const std::string folder = test::MakeTempFolder("each-plan");
  InFolder here(folder);
  fs::create_directories("in/sub");
  for (const char* name : {"in/b.bmp", "in/a.BMP", "in/c.png", "in/sub/d.bmp", "x.bmp"})
    test::WriteBmp(name, 2, 2, 0x102030);
  test::WriteFileBytes("in/notes.txt", {'h', 'i'});
  test::WriteFileBytes("in/e.jpg", {0xFF, 0xD8, 0xFF});

  Planned p = Plan({"in", "-o", "out/%s.jpg", "--", "vt70", "vq5"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(Jobs(p.plan),
            (std::vector<std::pair<std::string, std::string>>{{"in/a.BMP", "out/a.jpg"},
                                                              {"in/b.bmp", "out/b.jpg"},
                                                              {"in/c.png", "out/c.jpg"},
                                                              {"in/e.jpg", "out/e.jpg"}}));
  EXPECT_EQ(p.plan.commands, (std::vector<std::string>{"vt70", "vq5"}));

  // No vt: a BMP or PNG is saved as BMP, a JPEG as JPEG (here over itself, so with a pattern).
  p = Plan({"-r", "-j", "2", "in", "x.bmp", "-o", "out/%s.%s", "--", "fx"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(Jobs(p.plan),
            (std::vector<std::pair<std::string, std::string>>{{"in/a.BMP", "out/a.a"},
                                                              {"in/b.bmp", "out/b.b"},
                                                              {"in/c.png", "out/c.c"},
                                                              {"in/e.jpg", "out/e.e"},
                                                              {"in/sub/d.bmp", "out/d.d"},
                                                              {"x.bmp", "out/x.x"}}));
  EXPECT_EQ(p.plan.workers, 2);
  p = Plan({"in/c.png", "in/e.jpg", "-o", "%s-new.%s", "--"});
  ASSERT_TRUE(p.ok) << p.error;
  p = Plan({"in/c.png", "in/e.jpg", "--", "vt24"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(Jobs(p.plan), (std::vector<std::pair<std::string, std::string>>{
                              {"in/c.png", "in/c.bmp"}, {"in/e.jpg", "in/e.bmp"}}));
  p = Plan({"in/c.png", "--", "fx"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(p.plan.jobs[0].output, "in/c.bmp");
  p = Plan({"in/e.jpg", "--", "fx"});  // a JPEG stays JPEG, so over itself
  EXPECT_EQ(p.error, "in/e.jpg: the output would overwrite the input; --overwrite allows it");

  // A quoted glob, sorted; -j1 takes the number joined.
  p = Plan({"-j1", "in/*.bmp", "--", "vt70"});
  ASSERT_TRUE(p.ok) << p.error;
  EXPECT_EQ(Jobs(p.plan),
            (std::vector<std::pair<std::string, std::string>>{{"in/b.bmp", "in/b.jpg"}}));
  EXPECT_EQ(p.plan.workers, 1);
  // Never more workers than inputs.
  p = Plan({"-j", "8", "x.bmp", "--", "vt70"});
  EXPECT_EQ(p.plan.workers, 1);
  fs::remove_all(folder);
}

TEST(Each, RefusesBeforeAnythingRuns) {
  const std::string folder = test::MakeTempFolder("each-refuse");
  InFolder here(folder);
  fs::create_directories("in");
  test::WriteBmp("in/a.bmp", 2, 2, 0);
  test::WriteBmp("in/b.bmp", 2, 2, 0);
  test::WriteBmp("a.jpg", 2, 2, 0);
  struct Case {
    std::vector<std::string> arguments;
    int exitCode;
    std::string error;
  } cases[] = {
      {{"in", "vt70"},
       2,
       "each needs -- between the inputs and the commands; kelvaro --help "
       "shows each"},
      {{"--", "vt70"}, 2, "each: no input given"},
      {{"-x", "in", "--"}, 2, "each: unknown option -x; kelvaro --help shows each"},
      {{"-j", "0", "in", "--"}, 2, "-j takes a whole number from 1 to 256, not '0'"},
      {{"-j", "two", "in", "--"}, 2, "-j takes a whole number from 1 to 256, not 'two'"},
      {{"in", "-o"}, 2, "-o needs a value; kelvaro --help shows each"},
      {{"in", "--", "vt32"}, 1, "vt32: vt takes 24, 16, 8, 70, png or gif"},
      {{"in", "--", "vh12x"}, 1, "vh12x: vh takes a whole decimal number, not '12x'"},
      {{"in", "--", ""}, 1, ": an empty command"},
      {{"in", "--", "sout.bmp"},
       1,
       "sout.bmp: each opens and saves every input itself; name the outputs with -o"},
      {{"in", "--", "oa.bmp"},
       1,
       "oa.bmp: each opens and saves every input itself; name the outputs with -o"},
      {{"in", "--", "wp.pal"},
       1,
       "wp.pal: each opens and saves every input itself; name the outputs with -o"},
      {{"in", "--", "k0,0,2,2"},
       1,
       "k0,0,2,2: k writes the clipboard file, which every input would write at once"},
      {{"in/*.gif", "--", "vt70"}, 1, "in/*.gif: no file matches"},
      {{"-o", "one.jpg", "in", "--", "vt70"},
       1,
       "in/a.bmp and in/b.bmp would both be written to one.jpg; give -o a pattern with %s"},
      {{"in/a.bmp", "in/a.bmp", "-o", "%s.jpg", "--"},
       1,
       "in/a.bmp and in/a.bmp would both be written to a.jpg; give -o a pattern with %s"},
      {{"in", "--", "fx"},
       1,
       "in/a.bmp: the output would overwrite the input; --overwrite allows it"},
      {{"in/a.bmp", "-o", "in/%s.bmp", "--"},
       1,
       "in/a.bmp: the output would overwrite the input; --overwrite allows it"},
      {{"in/a.bmp", "a.jpg", "-o", "%s.jpg", "--", "vt70"},
       1,
       "a.jpg is both an input and the output of in/a.bmp"},
      {{"in/a.bmp", "a.jpg", "-o", "%s.jpg", "--overwrite", "--", "vt70"},
       1,
       "a.jpg is both an input and the output of in/a.bmp"},
  };
  for (const Case& c : cases) {
    std::string trace;
    for (const std::string& a : c.arguments) trace += a + " ";
    SCOPED_TRACE(trace);
    Planned p = Plan(c.arguments);
    EXPECT_FALSE(p.ok);
    EXPECT_EQ(p.exitCode, c.exitCode);
    EXPECT_EQ(p.error, c.error);
  }
  // The flag lets an output replace its own input, and only its own.
  Planned p = Plan({"--overwrite", "in", "--", "fx"});
  EXPECT_TRUE(p.ok) << p.error;
  fs::remove_all(folder);
}

// --- The whole program ------------------------------------------------------------------------

using test::ProgramResult;

ProgramResult RunProgram(const std::string& folder, const std::string& arguments,
                         const std::string& environment = "") {
  return test::RunProgram(kProgram, folder, arguments, environment);
}

// The summary line without its time.
std::string WithoutTime(const std::string& err) {
  const size_t at = err.rfind(" in ");
  return at == std::string::npos ? err : err.substr(0, at) + "\n";
}

// 100 generated images of different sizes and content, resized and written as JPEG and as
// 8-bit BMP on two workers: every output equals the one-at-a-time batch run's byte for byte,
// and the console text equals the serial runs' text, input after input.
TEST(Each, HundredFilesOnTwoWorkersEqualOneAtATimeRuns) {
  REQUIRE_PROGRAM();
  const std::string folder = test::MakeTempFolder("each-100");
  fs::create_directories(folder + "/in");
  for (int i = 0; i < 100; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/in/img%03d.bmp", i);
    test::WriteBmp(folder + name, 40 + i % 23, 30 + i % 17, [i](int c, int r) {
      return static_cast<uint32_t>(((c * (i + 3)) & 255) << 16 | ((r * 5 + i) & 255) << 8 |
                                   ((c ^ r) * 7 & 255));
    });
  }
  const std::vector<std::pair<std::string, std::string>> runs = {
      {"vl24 r vq5 vt70", "jpg"}, {"+depth vdepth3 +dither +fs +palette vcolors16 vt8 fx", "bmp"}};
  for (const auto& [commands, extension] : runs) {
    SCOPED_TRACE(commands);
    ProgramResult each =
        RunProgram(folder, "each -j 2 -o 'out/%s." + extension + "' in -- " + commands);
    EXPECT_EQ(each.exitCode, 0) << each.err;
    EXPECT_EQ(WithoutTime(each.err), "kelvaro: 100 converted, 0 failed\n");
    std::string serialOut;
    for (int i = 0; i < 100; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "img%03d", i);
      const std::string ref = std::string("ref/") + name + "." + extension;
      fs::create_directories(folder + "/ref");
      ProgramResult one =
          RunProgram(folder, "batch oin/" + std::string(name) + ".bmp " + commands + " s" + ref);
      ASSERT_EQ(one.exitCode, 0) << one.err;
      // The same lines but the save's name.
      const std::string out = "out/" + std::string(name) + "." + extension;
      std::string text = one.out;
      text.replace(text.find("saving file: " + ref), 13 + ref.size(), "saving file: " + out);
      serialOut += text;
      const std::vector<uint8_t> expected = test::ReadFileBytes(folder + "/" + ref);
      ASSERT_FALSE(expected.empty());
      EXPECT_EQ(test::ReadFileBytes(folder + "/" + out), expected) << out;
    }
    EXPECT_EQ(each.out, serialOut);
    fs::remove_all(folder + "/out");
    fs::remove_all(folder + "/ref");
  }
  fs::remove_all(folder);
}

// A failed input writes its line and the rest go on; the summary counts it and the exit code is
// 1. With --fail-fast no input starts after the failure.
TEST(Each, FailuresAreReportedAndTheRestGoOnUnlessFailFast) {
  REQUIRE_PROGRAM();
  const std::string folder = test::MakeTempFolder("each-fail");
  fs::create_directories(folder + "/in");
  for (const char* name : {"a.bmp", "c.bmp", "d.bmp"})
    test::WriteBmp(folder + "/in/" + name, 8, 8, 0x405060);
  test::WriteFileBytes(folder + "/in/b.bmp", {'B', 'M', 1, 2});
  ProgramResult r = RunProgram(folder, "each -j 2 -o 'out/%s.jpg' in -- vt70");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(WithoutTime(r.err),
            "kelvaro: in/b.bmp: BMP info header shorter than 40 bytes\n"
            "kelvaro: 3 converted, 1 failed\n");
  for (const char* name : {"a", "c", "d"})
    EXPECT_TRUE(fs::exists(folder + "/out/" + name + ".jpg"));
  EXPECT_FALSE(fs::exists(folder + "/out/b.jpg"));
  // The console text of the failed input is whole, in its place.
  EXPECT_NE(r.out.find("saving file: out/a.jpg\r\nopening file: in/b.bmp\r\nError: "),
            std::string::npos);
  fs::remove_all(folder + "/out");

  r = RunProgram(folder, "each -j 1 --fail-fast -o 'out/%s.jpg' in -- vt70");
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(WithoutTime(r.err),
            "kelvaro: in/b.bmp: BMP info header shorter than 40 bytes\n"
            "kelvaro: 1 converted, 1 failed, 2 not started\n");
  EXPECT_TRUE(fs::exists(folder + "/out/a.jpg"));
  EXPECT_FALSE(fs::exists(folder + "/out/c.jpg"));
  fs::remove_all(folder);
}

// The progress line is drawn only when the error output is a terminal (here a pseudo-terminal
// from script(1)); otherwise the error output holds whole lines only.
TEST(Each, ProgressLineOnlyOnATerminal) {
  REQUIRE_PROGRAM();
  if (test::RunCommand("command -v script >/dev/null") != 0) GTEST_SKIP() << "no script(1)";
  const std::string folder = test::MakeTempFolder("each-tty");
  fs::create_directories(folder + "/in");
  for (int i = 0; i < 4; ++i)
    test::WriteBmp(folder + "/in/" + std::to_string(i) + ".bmp", 16, 16, 0x101010u * i);
  ProgramResult plain = RunProgram(folder, "each -o 'out/%s.jpg' in -- vt70");
  EXPECT_EQ(plain.exitCode, 0);
  EXPECT_EQ(plain.err.find('\r'), std::string::npos);
  fs::remove_all(folder + "/out");
  const std::string inner = Quote(kProgram) + " each -o 'out/%s.jpg' in -- vt70 >/dev/null";
  const int code = test::RunCommand("cd " + Quote(folder) + " && script -qec " + Quote(inner) +
                                    " /dev/null >" + Quote(folder + "/tty.txt"));
  EXPECT_EQ(code, 0);
  const std::string tty = ReadText(folder + "/tty.txt");
  EXPECT_NE(tty.find("4/4 done, "), std::string::npos) << tty;
  EXPECT_NE(tty.find("\r\x1b[K"), std::string::npos);
  EXPECT_NE(tty.find("kelvaro: 4 converted, 0 failed in "), std::string::npos);
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kelvaro

namespace kelvaro {
namespace {

// "o-" reads the standard input and "s-" writes the standard output, through real pipes on both
// sides; the console lines then go to the error output, so the image is all the pipe carries.
TEST(Each, StreamsThroughPipesCarryOnlyTheImage) {
  REQUIRE_PROGRAM();
  const std::string folder = test::MakeTempFolder("each-pipe");
  test::WriteBmp(folder + "/in.bmp", 90, 60, [](int c, int r) {
    return static_cast<uint32_t>((c * 3) << 16 | (r * 4) << 8 | ((c + r) & 255));
  });
  ProgramResult ref = RunProgram(folder, "batch oin.bmp vl45 r vt70 sref.jpg");
  ASSERT_EQ(ref.exitCode, 0);
  const std::vector<uint8_t> expected = test::ReadFileBytes(folder + "/ref.jpg");
  ASSERT_GT(expected.size(), 100u);
  const std::string lines =
      "opening file: -\r\nset long side to  45\r\nresizing image\r\nset format to  70\r\n"
      "saving file: -\r\n";
  struct Case {
    std::string command;
    std::string err;
  } cases[] = {
      {"batch o- vl45 r vt70 s-", lines},
      {"each - -- vl45 r vt70", lines + "kelvaro: 1 converted, 0 failed\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(test::RunCommand("cd " + Quote(folder) + " && cat in.bmp | { env -u DISPLAY HOME=" +
                               Quote(folder) + " " + Quote(kProgram) + " " + c.command +
                               " 2>err.txt; echo $? >code.txt; } | cat > piped.jpg"),
              0);
    EXPECT_EQ(ReadText(folder + "/code.txt"), "0\n");
    EXPECT_EQ(test::ReadFileBytes(folder + "/piped.jpg"), expected);
    EXPECT_EQ(WithoutTime(ReadText(folder + "/err.txt")), c.err);
  }
  // An empty standard input is a failed open, named "-".
  ASSERT_EQ(test::RunCommand("cd " + Quote(folder) + " && { " + Quote(kProgram) +
                             " batch o- s- </dev/null 2>err.txt; echo $? >code.txt; } | cat > "
                             "piped.jpg"),
            0);
  EXPECT_EQ(ReadText(folder + "/code.txt"), "1\n");
  EXPECT_EQ(ReadText(folder + "/err.txt"),
            "opening file: -\r\nError: unrecognized file \r\n"
            "kelvaro: -: unrecognized file format or empty file\n");
  EXPECT_TRUE(test::ReadFileBytes(folder + "/piped.jpg").empty());
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kelvaro

namespace kelvaro {
namespace {

// The stand-in for ssh in the test of the README's commands: skips the options and the host and
// runs the command here, in $FAKE_REMOTE_HOME, the "other machine"'s home.
constexpr const char* kFakeSsh = R"(#!/bin/sh
while [ $# -gt 0 ]; do
  case "$1" in
    -l|-p|-o|-S|-i|-F|-E|-b|-c|-D|-e|-I|-J|-L|-m|-O|-Q|-R|-W|-w) shift 2 ;;
    -*) shift ;;
    *) shift; break ;;
  esac
done
[ "$1" = "--" ] && shift
echo "$*" >> "$FAKE_SSH_LOG"
cd "$FAKE_REMOTE_HOME" || exit 255
exec sh -c "$*"
)";

// The README's command lines for many files run as written (each, GNU parallel on this machine
// and through --sshlogin with --transferfile/--return/--cleanup, xargs), with `kelvaro` on the
// PATH and ssh replaced by a script that runs its command locally in another folder. Their
// outputs equal the one-at-a-time batch runs'. The lines run with SHELL set, as in a login
// session: without it GNU parallel's remote jobs exit 0 having run nothing.
TEST(Each, TheReadmeCommandLinesForManyFilesRunAsWritten) {
  REQUIRE_PROGRAM();
  if (test::RunCommand("command -v parallel >/dev/null && command -v rsync >/dev/null && "
                       "/usr/bin/python3 -c 'import PIL' 2>/dev/null") != 0)
    GTEST_SKIP() << "needs GNU parallel, rsync and Pillow (tools/setup.sh)";
  const std::string folder = test::MakeTempFolder("each-readme");
  fs::create_directories(folder + "/bin");
  fs::create_directories(folder + "/remote");
  fs::create_directories(folder + "/photos");
  fs::create_directories(folder + "/scans");
  fs::create_symlink(kProgram, folder + "/bin/kelvaro");
  test::WriteFileBytes(folder + "/bin/ssh",
                       std::vector<uint8_t>(kFakeSsh, kFakeSsh + std::strlen(kFakeSsh)));
  fs::permissions(folder + "/bin/ssh", fs::perms::owner_all);
  for (int i = 1; i <= 3; ++i) {
    const std::string n = std::to_string(i);
    test::WriteBmp(folder + "/tmp" + n + ".bmp", 70 + 10 * i, 50, [i](int c, int r) {
      return static_cast<uint32_t>((c * i * 9) << 16 | (r * 5) << 8 | ((c * r) & 255));
    });
    ASSERT_EQ(RunProgram(folder, "batch otmp" + n + ".bmp vt70 sphotos/p" + n + ".jpg").exitCode,
              0);
    ASSERT_EQ(test::RunCommand("cd " + Quote(folder) +
                               " && /usr/bin/python3 -c \"from PIL import Image; Image.open('tmp" +
                               n + ".bmp').save('scans/s" + n + ".png')\""),
              0);
  }

  std::vector<std::string> lines;
  {
    const std::string readme = ReadText(std::string(KELVARO_SOURCE_DIR) + "/README.md");
    const size_t from = readme.find("### Many files in one call");
    const size_t to = readme.find("\n## ", from);
    ASSERT_NE(from, std::string::npos);
    size_t at = from;
    while ((at = readme.find("\n    ", at)) < to) {
      at += 5;
      const std::string line = readme.substr(at, readme.find('\n', at) - at);
      for (const char* start : {"kelvaro each -", "mkdir ", "parallel ", "ls photos"})
        if (line.rfind(start, 0) == 0) lines.push_back(line);
    }
  }
  ASSERT_EQ(lines.size(), 6u);  // two of each, mkdir, two of parallel, xargs
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    const int code =
        test::RunCommand("cd " + Quote(folder) + " && env -u DISPLAY SHELL=/bin/sh HOME=" + Quote(folder) +
                         " PATH=" + Quote(folder + "/bin") + ":\"$PATH\" FAKE_REMOTE_HOME=" +
                         Quote(folder + "/remote") + " FAKE_SSH_LOG=" + Quote(folder + "/ssh.log") +
                         " sh -c " + Quote(line) + " >/dev/null 2>" + Quote(folder + "/.err"));
    EXPECT_EQ(code, 0) << ReadText(folder + "/.err");
  }
  // The other machine got the photos and sent the results back (rsync's sender there), and
  // --cleanup left nothing behind.
  const std::string log = ReadText(folder + "/ssh.log");
  EXPECT_NE(log.find("rsync --server --sender"), std::string::npos) << log;
  EXPECT_TRUE(fs::is_empty(folder + "/remote"));

  const std::string retro = "+depth vdepth2 +dither +fs +palette vcolors16 vt8";
  struct Output {
    std::string file, reference;
  } outputs[] = {
      {"thumbs/p1.jpg", "batch ophotos/p1.jpg vl160 r vt70 vq5 s"},
      {"thumbs/p3.jpg", "batch ophotos/p3.jpg vl160 r vt70 vq5 s"},
      {"retro/s2.bmp", "batch oscans/s2.png " + retro + " s"},
      {"retro/p1.bmp", "batch ophotos/p1.jpg " + retro + " s"},
      {"photos/p1.bmp", "batch ophotos/p1.jpg " + retro + " s"},
      {"photos/p2.bmp", "batch ophotos/p2.jpg " + retro + " s"},
      {"photos/p3.bmp", "batch ophotos/p3.jpg " + retro + " s"},
  };
  for (const Output& o : outputs) {
    SCOPED_TRACE(o.file);
    ASSERT_EQ(RunProgram(folder, o.reference + "reference").exitCode, 0);
    const std::vector<uint8_t> expected = test::ReadFileBytes(folder + "/reference");
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(test::ReadFileBytes(folder + "/" + o.file), expected);
  }
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kelvaro

namespace kelvaro {
namespace {

// The clipboard is read once before any input runs: every input pastes the same image, as its
// batch run would; a clipboard that cannot be read stops the run before anything is written.
TEST(Each, PastesTheClipboardReadOnceIntoEveryInput) {
  REQUIRE_PROGRAM();
  const std::string folder = test::MakeTempFolder("each-paste");
  fs::create_directories(folder + "/in");
  for (int i = 0; i < 4; ++i)
    test::WriteBmp(folder + "/in/" + std::to_string(i) + ".bmp", 20 + i, 12, 0x204080u * i);
  // A 3 x 2 clipboard image: width, height, then the pixels.
  std::vector<uint8_t> clip = {3, 0, 0, 0, 2, 0, 0, 0};
  for (int p = 0; p < 6; ++p) clip.insert(clip.end(), {uint8_t(40 * p), 200, 10, 0});
  test::WriteFileBytes(folder + "/clip.tmp", clip);
  const std::string commands = "vh2 vv3 va160 p vt24";
  ProgramResult each = RunProgram(folder, "each -j 2 -o 'out/%s.bmp' in -- " + commands,
                                  "KELVARO_CLIPBOARD=clip.tmp");
  ASSERT_EQ(each.exitCode, 0) << each.err;
  for (int i = 0; i < 4; ++i) {
    const std::string n = std::to_string(i);
    ASSERT_EQ(RunProgram(folder, "batch oin/" + n + ".bmp " + commands + " sref.bmp",
                         "KELVARO_CLIPBOARD=clip.tmp")
                  .exitCode,
              0);
    EXPECT_EQ(test::ReadFileBytes(folder + "/out/" + n + ".bmp"),
              test::ReadFileBytes(folder + "/ref.bmp"));
  }
  fs::remove_all(folder + "/out");
  ProgramResult missing =
      RunProgram(folder, "each -o 'out/%s.bmp' in -- p vt24", "KELVARO_CLIPBOARD=none.tmp");
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err, "kelvaro: none.tmp: the clipboard file cannot be read\n");
  EXPECT_FALSE(fs::exists(folder + "/out"));
  fs::remove_all(folder);
}

}  // namespace
}  // namespace kelvaro

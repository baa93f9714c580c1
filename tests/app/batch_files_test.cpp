// Batch mode against the file system: exit codes and error lines, the pixel limit, loads that
// never create files, saves to every kind of target, and saves killed half-way. The whole-process
// tests run kelvaro_headless in batch mode.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/image_files.h"
#include "app/palette_files.h"
#include "app/paste.h"
#include "app/report.h"
#include "core/image_buffers.h"
#include "core/parallel.h"
#include "platform/file.h"
#include "platform/folders.h"
#include "support/app_fixture.h"

namespace kelvaro {
namespace {

namespace fs = std::filesystem;
using test::AppRun;

// Writes the low `bytes` bytes of x into v starting at `at`, least significant first; for example
// x = 5000 with 4 bytes gives 0x88, 0x13, 0x00, 0x00. Nothing checks bounds, so callers keep at +
// bytes within v.size().
void PutLe(std::vector<uint8_t>& v, size_t at, uint32_t x, int bytes) {
  for (int i = 0; i < bytes; ++i)
    v[at + static_cast<size_t>(i)] = static_cast<uint8_t>(x >> (8 * i));
}

// A 24-bit BMP header announcing w x h with the pixel data at `offset`, followed by `dataBytes`
// bytes of 0x7F.
std::vector<uint8_t> BmpBytes(uint32_t w, uint32_t h, uint32_t offset, size_t dataBytes) {
  // The 54 header bytes start as zeros, so every field not set below reads as 0.
  std::vector<uint8_t> v(54, 0);
  v[0] = 'B';
  v[1] = 'M';
  // Only the pixel data offset, width and height come from the arguments; the other fields are the
  // same for every file built here.
  PutLe(v, 10, offset, 4);
  PutLe(v, 14, 40, 4);
  PutLe(v, 18, w, 4);
  PutLe(v, 22, h, 4);
  PutLe(v, 26, 1, 2);
  PutLe(v, 28, 24, 2);
  // Zero padding runs up to `offset`, so the pixel data starts exactly where the header says; an
  // offset below 54 leaves the header length unchanged.
  v.resize(std::max<size_t>(54, offset), 0);
  // Each data byte is 0x7F, so every channel of every pixel reads 0x7F. BmpBytes(4, 3, 54, 36) is
  // 90 bytes: three rows of 4 x 3 bytes, which need no padding.
  v.resize(v.size() + dataBytes, 0x7F);
  return v;
}

// A PNG signature and an IHDR chunk announcing w x h (CRCs are not checked), nothing else.
std::vector<uint8_t> PngHeaderBytes(uint32_t w, uint32_t h) {
  // The fixed leading bytes come before the size; the width and height appended next complete the
  // announced header.
  std::vector<uint8_t> v = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A,
                            0,    0,   0,   13,  'I',  'H',  'D',  'R'};
  // Width first, then height, each most significant byte first: the reverse of PutLe's byte order.
  for (uint32_t x : {w, h})
    for (int i = 3; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
  for (uint8_t b : {8, 2, 0, 0, 0, 0, 0, 0, 0}) v.push_back(b);
  return v;
}

// SOI and a baseline frame header of w x h with three components.
std::vector<uint8_t> JpegFrameBytes(uint16_t w, uint16_t h) {
  // Height comes before width in these bytes, each most significant byte first; the truncation to
  // uint8_t keeps one byte of each half.
  return {0xFF,
          0xD8,
          0xFF,
          0xC0,
          0x00,
          0x11,
          0x08,
          static_cast<uint8_t>(h >> 8),
          static_cast<uint8_t>(h),
          static_cast<uint8_t>(w >> 8),
          static_cast<uint8_t>(w),
          0x03,
          0x01,
          0x11,
          0x00,
          0x02,
          0x11,
          0x00,
          0x03,
          0x11,
          0x00};
}

// File names only, sorted so comparisons do not depend on directory order; an empty folder gives
// an empty vector.
std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  // The old value is copied into a std::string before setenv runs, because the pointer from getenv
  // may not survive the change.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    // The comma operator stores the old value and records that there was one, in a single
    // statement.
    if (old) old_ = old, hadOld_ = true;
    ::setenv(name, value, 1);
  }
  // Puts back the value found at construction, or removes the variable if there was none. Nested
  // ScopedEnvs for one name therefore have to end in reverse order.
  ~ScopedEnv() {
    if (hadOld_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Only the pointer is kept, so the name must outlive the object; every caller here passes a
  // string literal.
  const char* name_;
  std::string old_;
  bool hadOld_ = false;
};

// ---------------------------------------------------------------------------------------------
// In-process: the exit-code table.

TEST(BatchExitCodes, Table) {
  // The zero.jpg case below reads a corpus file, so the whole table needs the corpus.
  KELVARO_REQUIRE_CORPUS();
  // The expected console lines use the program's own status texts rather than spelling them out,
  // so they track its wording.
  const std::string decode = StatusText(kStatusDataDecodeError);
  const std::string cannotOpen = StatusText(kStatusCouldNotOpen);
  // Each case runs as a fresh batch with the files written below and checks the exit code, every
  // console line in order, and at most one error line.
  struct Case {
    const char* what;
    std::vector<std::string> args;  // "@" stands for the run's folder
    int exitCode;
    std::vector<std::string> console;
    const char* error;  // part of the one error line; "" = no error line
  } cases[] = {
      {"no commands", {}, 0, {}, ""},
      {"convert",
       {"o@/img.bmp", "vt16", "s@/out.bmp"},
       0,
       {"opening file: @/img.bmp", "set format to  16", "saving file: @/out.bmp"},
       ""},
      {"missing file",
       {"o@/none.bmp", "s@/out.bmp"},
       1,
       {"opening file: @/none.bmp", cannotOpen},
       "@/none.bmp: No such file or directory"},
      {"a folder", {"o@"}, 1, {"opening file: @", cannotOpen}, "@: Is a directory"},
      {"unknown command", {"x1", "s@/out.bmp"}, 1, {"invalid argument: x1"}, "x1: unknown command"},
      {"v with an unknown letter",
       {"vr24", "s@/out.bmp"},
       1,
       {"invalid argument: vr24"},
       "vr24: unknown value"},
      {"v alone", {"v", "s@/out.bmp"}, 1, {"invalid argument: v"}, "v: unknown value"},
      {"resize beyond the pixel limit",
       {"o@/img.bmp", "vh100000", "vv100000", "r", "s@/out.bmp"},
       1,
       {"opening file: @/img.bmp", "set horizontal to  100000", "set vertical to  100000",
        "resizing image"},
       "resize refused: 100000 x 100000 pixels (10000000000) exceeds the pixel limit of "
       "268435456 (KELVARO_MAX_PIXELS)"},
      {"resize to a side of 0",
       {"vh0", "vv5", "r", "s@/out.bmp"},
       1,
       {"set horizontal to  0", "set vertical to  5", "resizing image"},
       "resize refused: 0 x 5 pixels: a side is below 1"},
      {"resize to a negative side",
       {"vh-4", "r"},
       1,
       {"set horizontal to -4", "resizing image"},
       "a side is below 1"},
      {"quarter of a 1 x 1 image",
       {"o@/one.bmp", "4", "s@/out.bmp"},
       1,
       {"opening file: @/one.bmp", "resize to quarter"},
       "resize refused: 0 x 0 pixels: a side is below 1"},
      {"long side near 2^31",
       {"o@/img.bmp", "vl2147483584", "vl2147483647", "vl-2147483648"},
       0,
       {"opening file: @/img.bmp", "set long side to  2147483584", "set long side to  2147483647",
        "set long side to -2147483648"},
       ""},
      {"truncated BMP loads",
       {"o@/cut.bmp"},
       0,
       {"opening file: @/cut.bmp"},
       "@/cut.bmp: the file ends 24 bytes short of its 36 bytes of pixel data"},
      {"BMP pixel offset past the end loads",
       {"o@/far.bmp"},
       0,
       {"opening file: @/far.bmp"},
       "@/far.bmp: pixel data offset 5000 lies past the end of the file (66 bytes)"},
      {"PNG ending before its image is complete loads",
       {"o@/short.png"},
       0,
       {"opening file: @/short.png"},
       "the image data end 7 bytes before the image is complete"},
      {"JPEG frame with a side of 0 loads",
       {"o@/zero.jpg"},
       0,
       {"opening file: @/zero.jpg"},
       "@/zero.jpg: the image has a side of 0 (0 x 149)"},
      {"header beyond the default pixel limit",
       {"o@/huge.bmp"},
       1,
       {"opening file: @/huge.bmp", decode},
       "16385 x 16384 pixels (268451840) exceeds the pixel limit of 268435456"},
      {"save into a missing folder",
       {"s@/no/x.bmp"},
       1,
       {"saving file: @/no/x.bmp", cannotOpen},
       "@/no/x.bmp: No such file or directory"},
  };
  // Each case gets its own AppRun, so files, settings and image state never carry over from one
  // case to the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppRun run;
    auto expand = [&](std::string s) {
      // Every '@' is replaced by the run's folder, searching from the start again after each
      // replacement.
      for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, run.folder);
      return s;
    };
    // img.bmp is complete at 36 bytes; one.bmp's single 3-byte row is padded to 4. cut.bmp has 12
    // of img.bmp's 36 bytes, which is the "24 bytes short of its 36" expected above.
    test::WriteFileBytes(run.Path("img.bmp"), BmpBytes(4, 3, 54, 36));
    test::WriteFileBytes(run.Path("one.bmp"), BmpBytes(1, 1, 54, 4));
    test::WriteFileBytes(run.Path("cut.bmp"), BmpBytes(4, 3, 54, 12));
    {
      // far.bmp is built with offset 54 and then has the offset field overwritten with 5000. The
      // file stays 54 + 12 = 66 bytes long, matching "past the end of the file (66 bytes)".
      std::vector<uint8_t> far = BmpBytes(4, 3, 54, 12);
      PutLe(far, 10, 5000, 4);
      test::WriteFileBytes(run.Path("far.bmp"), far);
    }
    {
      // A 2 x 2 RGB image whose IDAT holds only its first row, then IEND.
      std::vector<uint8_t> png = PngHeaderBytes(2, 2);
      // zlib stream of one stored block holding the filter byte and 6 sample bytes, then its
      // Adler-32.
      const std::vector<uint8_t> idat = {0x78, 0x01, 0x01, 0x07, 0x00, 0xF8, 0xFF, 0,    1,
                                         2,    3,    4,    5,    6,    0x00, 0x3F, 0x00, 0x16};
      // Chunk length, most significant byte first, then the type, then the data; this is the
      // layout the IHDR in PngHeaderBytes also uses.
      for (int i = 3; i >= 0; --i) png.push_back(static_cast<uint8_t>(idat.size() >> (8 * i)));
      for (char ch : std::string("IDAT")) png.push_back(static_cast<uint8_t>(ch));
      png.insert(png.end(), idat.begin(), idat.end());
      // Four zero bytes go where IDAT's CRC belongs. Then comes an IEND chunk of length 0 with a
      // zero CRC, so the stream ends cleanly after the short image data.
      for (int b :
           std::initializer_list<int>{0, 0, 0, 0, 0, 0, 0, 0, 'I', 'E', 'N', 'D', 0, 0, 0, 0})
        png.push_back(static_cast<uint8_t>(b));
      test::WriteFileBytes(run.Path("short.png"), png);
    }
    {
      // A real JPEG whose frame header says width 0.
      std::vector<uint8_t> jpeg =
          test::ReadFileBytes(test::CorpusPath("jpeg/libjpeg-turbo/testorig.jpg"));
      // Finds the first 0xFF 0xC0 marker. The bound i + 9 < size keeps the writes at i + 7 and i +
      // 8 inside the vector.
      for (size_t i = 0; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
          // Going by JpegFrameBytes, whose marker starts at index 2 and whose width sits at 9 and
          // 10, these are the two width bytes. The height stays as in the file, which is the 149
          // in the expected "(0 x 149)".
          jpeg[i + 7] = jpeg[i + 8] = 0;
          break;
        }
      }
      test::WriteFileBytes(run.Path("zero.jpg"), jpeg);
    }
    // 16385 x 16384 = 268435456 + 16384 = 268451840, just above the default limit. With no pixel
    // data at all, only the header can trigger the refusal.
    test::WriteFileBytes(run.Path("huge.bmp"), BmpBytes(16385, 16384, 54, 0));
    // "batch" comes first and the case's commands follow it, with '@' expanded.
    std::vector<std::string> args = {"batch"};
    for (const std::string& a : c.args) args.push_back(expand(a));
    run.Start(args);
    EXPECT_EQ(run.Run(), c.exitCode);
    std::vector<std::string> console;
    for (const std::string& line : c.console) console.push_back(expand(line));
    EXPECT_EQ(run.platform.ConsoleLines(), console);
    const auto& errors = run.platform.ErrorLines();
    // An empty `error` means no error line is allowed. The streamed errors[0] is evaluated only
    // when the expectation fails, that is, only when there is at least one line.
    if (*c.error == '\0') {
      EXPECT_TRUE(errors.empty()) << errors[0];
    } else {
      ASSERT_EQ(errors.size(), 1u);
      // rfind with position 0 tests for a prefix: the line must begin with the program name.
      EXPECT_EQ(errors[0].rfind("kelvaro: ", 0), 0u) << errors[0];
      EXPECT_NE(errors[0].find(expand(c.error)), std::string::npos) << errors[0];
    }
    // A failed run never saves what follows the failure.
    if (c.exitCode != 0) {
      // out.bmp exists only if a save ran, so its absence shows that commands after the failing
      // one did not run.
      EXPECT_FALSE(fs::exists(run.Path("out.bmp")));
    }
    // These extra checks are picked by the case's text, so a renamed case silently skips them.
    if (std::string(c.what) == "resize beyond the pixel limit") {
      EXPECT_EQ(run.app->buffers.imageWidth, 4);  // the image is kept
      EXPECT_EQ(run.app->buffers.imageHeight, 3);
    }
    if (std::string(c.what) == "long side near 2^31") {
      // -2147483647 - 1 spells INT_MIN without an out-of-range literal.
      EXPECT_EQ(run.app->params.newWidth, -2147483647 - 1);
      EXPECT_EQ(run.app->params.newHeight, -1610612736);  // round(-2^31 * 3) / 4
    }
  }
}

TEST(BatchExitCodes, ModeNumbersBeyond2To31DoNotOverflow) {
  // Each value exceeds INT_MAX, and 99999999999 exceeds UINT32_MAX as well.
  for (const char* value : {"2147483648", "4294967295", "99999999999"}) {
    SCOPED_TRACE(value);
    // The text given to AppRun holds the mode and cdep lines, separated by CRLF.
    AppRun run(std::string("mode = ") + value + "\r\ncdep = 32\r\n");
    run.Start();
    // Unknown numbered modes (the values wrap to negative numbers) give the fallback mode.
    EXPECT_GT(run.app->screen.screenWidth, 0);
    EXPECT_GT(run.app->screen.screenHeight, 0);
  }
}

// ---------------------------------------------------------------------------------------------
// The pixel limit.

// A save that runs out of room gives the system's reason for BMP as for JPEG (a file size limit
// fails the writes as a full disk does, even for root), and the old file stays.
TEST(SaveFailures, GiveTheSystemsReasonForEveryFormat) {
  // Two output formats run the same scenario, so every format has to report the same reason.
  for (const char* format : {"vt24", "vt70"}) {
    SCOPED_TRACE(format);
    AppRun run;
    test::WriteFileBytes(run.Path("big.img"), {'o', 'l', 'd'});
    // A 3000 x 2000 image at three bytes per pixel is about 18 MB, far past the 64 KiB file size
    // limit set below.
    run.Start({"batch", "vh3000", "vv2000", "r", format, "s" + run.Path("big.img")});
    struct rlimit old;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // With SIGXFSZ ignored, a write past RLIMIT_FSIZE fails with EFBIG instead of killing the
    // process, so the program can report the error.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    small.rlim_cur = 1 << 16;
    // Only Run works under the small limit. The old limit and handler are restored before any
    // ASSERT, so an early return cannot leave the limit on for later tests.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int code = run.Run();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(code, 1);
    ASSERT_EQ(run.platform.ErrorLines().size(), 1u);
    EXPECT_EQ(run.platform.ErrorLines()[0],
              "kelvaro: " + run.Path("big.img") + ": " + std::strerror(EFBIG));
    // The three old bytes survive, so a failed save must not truncate or overwrite the target
    // before the whole new file is written.
    EXPECT_EQ(test::ReadFileBytes(run.Path("big.img")), (std::vector<uint8_t>{'o', 'l', 'd'}));
  }
}

// Names reach the error stream with their control characters escaped, as ls shows them: a
// newline cannot split the line and an escape sequence cannot reach the terminal.
TEST(SaveFailures, NamesOnTheErrorStreamAreEscaped) {
  AppRun run;
  // The name holds a newline, an ESC sequence and a tab. No such file exists, so the load fails
  // and the name appears in the error line.
  const std::string name = run.Path("a\nb\033[31m\tc.bmp");
  run.Start({"batch", "o" + name});
  EXPECT_EQ(run.Run(), 1);
  ASSERT_EQ(run.platform.ErrorLines().size(), 1u);
  // Newline and tab become \n and \t, and ESC becomes the three-digit octal \033.
  EXPECT_EQ(run.platform.ErrorLines()[0],
            "kelvaro: " + run.Path("a\\nb\\033[31m\\tc.bmp") + ": No such file or directory");
  // A backslash is doubled so escapes stay unambiguous, and 0x7F and 0x01 become \177 and \001.
  EXPECT_EQ(EscapeControlCharacters(std::string("x\\y\x7f\x01")), "x\\\\y\\177\\001");
}

TEST(PixelLimit, ParsesNumbersWithUnits) {
  struct Case {
    const char* text;
    bool ok;
    // By these rows, K, M and G multiply by 2^10, 2^20 and 2^30 in either case. Signs, spaces,
    // decimals, exponents, a trailing B and a bare unit all fail.
    int64_t pixels;
  } cases[] = {{"1000000", true, 1000000},
               {"64K", true, 65536},
               {"12M", true, 12 << 20},
               {"1g", true, 1 << 30},
               {"0", true, 0},
               {"", false, 0},
               {"-5", false, 0},
               {"12MB", false, 0},
               {"5MB", false, 0},
               {" 5", false, 0},
               {" 5M", false, 0},
               {"5M ", false, 0},
               {"1e6", false, 0},
               {"+5M", false, 0},
               {"5.5M", false, 0},
               {"M", false, 0},
               {"99999999999999999999999", false, 0},
               {"999999999G", true, 1LL << 40}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // pixels starts at -1, so a success that never wrote the result would show up.
    int64_t pixels = -1;
    EXPECT_EQ(ParsePixelLimit(c.text, pixels), c.ok);
    if (c.ok) {
      EXPECT_EQ(pixels, c.pixels);
    }
  }
}

// KELVARO_THREADS sets the threads of one load or save; what it cannot be is said and the
// default (the usable cores) taken.
TEST(CodecThreads, ComeFromTheEnvironmentOrTheCores) {
  // The expected default is the usable core count clamped into 1..kMaxKernelThreads.
  const int cores = std::clamp(UsableCores(), 1, kMaxKernelThreads);
  struct Case {
    const char* value;  // "" counts as unset
    int threads;
    const char* errorLine;  // "" for none
  } cases[] = {
      {"", cores, ""},
      {"1", 1, ""},
      {"3", 3, ""},
      {"0", cores, ""},
      {"100", kMaxKernelThreads, "kelvaro: KELVARO_THREADS=100 is above the ceiling; using 64"},
      {"two", cores, "kelvaro: KELVARO_THREADS=two is not a number of threads; using "},
      {"-1", cores, "kelvaro: KELVARO_THREADS=-1 is not a number of threads; using "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    // The variable is set even for "", which the program treats as unset; "0" also gives the
    // default without an error line.
    ScopedEnv env("KELVARO_THREADS", c.value);
    AppRun run;
    run.Start({"batch"});
    EXPECT_EQ(run.app->codecThreads, c.threads);
    const std::vector<std::string> errors = run.platform.ErrorLines();
    if (*c.errorLine) {
      ASSERT_EQ(errors.size(), 1u);
      // Only the prefix is compared, because the "using N" ending depends on the machine's core
      // count.
      EXPECT_EQ(errors[0].rfind(c.errorLine, 0), 0u) << errors[0];
    } else {
      EXPECT_TRUE(errors.empty());
    }
  }
}

TEST(PixelLimit, ALowLimitRefusesSmallFilesWithHugeHeadersBeforeAllocating) {
  // 1M = 1048576 pixels, which is below every announced image size in the cases.
  ScopedEnv env("KELVARO_MAX_PIXELS", "1M");
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* reason;
  } cases[] = {
      {"wide.bmp", BmpBytes(2048, 1024, 54, 0),
       "2048 x 1024 pixels (2097152) exceeds the pixel limit of 1048576 (KELVARO_MAX_PIXELS)"},
      {"wide.png", PngHeaderBytes(2048, 1024), "2048 x 1024 pixels (2097152) exceeds"},
      // The JPEG decoder's buffers have 16 columns and rows of margin.
      {"wide.jpg", JpegFrameBytes(2048, 1024), "2064 x 1040 pixels (2146560) exceeds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AppRun run;
    test::WriteFileBytes(run.Path(c.name), c.bytes);
    test::WriteFileBytes(run.Path("small.bmp"), BmpBytes(4, 3, 54, 36));
    // small.bmp loads first, so the refusal can be seen to leave the earlier image in place.
    run.Start({"batch", "o" + run.Path("small.bmp"), "o" + run.Path(c.name)});
    // The 1M limit stands, as it is above the batch screen's 800 x 600 floor.
    EXPECT_EQ(run.app->buffers.pixelLimit, int64_t{1} << 20);
    EXPECT_EQ(run.Run(), 1);
    ASSERT_EQ(run.platform.ErrorLines().size(), 1u);
    EXPECT_NE(run.platform.ErrorLines()[0].find(std::string(c.name) + ": " + c.reason),
              std::string::npos)
        << run.platform.ErrorLines()[0];
    EXPECT_EQ(run.app->buffers.imageWidth, 4);  // the small image stays
    // The allocated width is still 4, so nothing was allocated for the refused header.
    EXPECT_EQ(run.app->buffers.allocatedWidth, 4);
  }
}

// A progressive frame counts its coefficient buffer against the user's limit as against the
// ceiling: a limit the image buffer alone would fit still refuses the frame, naming the count.
TEST(PixelLimit, TheCoefficientBufferCountsAgainstTheUsersLimit) {
  KELVARO_REQUIRE_CORPUS();
  const std::string file = test::CorpusPath("jpeg/derived/kodim23_progressive.jpg");
  // Above the batch screen's 800 x 600 (the floor of any limit) and the 784 x 528 image buffer,
  // below the image buffer plus the coefficients.
  const std::string limit = "600000";
  // The image buffer, 784 x 528 = 413952, and the 800 x 600 = 480000 floor both fit under 600000.
  // Only the added coefficient buffer exceeds it.
  ScopedEnv env("KELVARO_MAX_PIXELS", limit.c_str());
  AppRun run;
  run.Start({"batch", "o" + file});
  EXPECT_EQ(run.Run(), 1);
  ASSERT_EQ(run.platform.ErrorLines().size(), 1u);
  const std::string& line = run.platform.ErrorLines()[0];
  // The error names the frame's 784 x 528 and then the count in parentheses, which includes the
  // coefficients.
  EXPECT_NE(line.find(": 784 x 528 pixels ("), std::string::npos) << line;
  EXPECT_NE(line.find(") exceeds the pixel limit of " + limit), std::string::npos) << line;
}

TEST(PixelLimit, IsNeverBelowTheScreenAndHeldAtTheCeiling) {
  {
    // 100 is below 800 x 600, so the limit is raised to 480000. The 700 x 700 = 490000 resize
    // below exceeds that and the run exits 1.
    ScopedEnv env("KELVARO_MAX_PIXELS", "100");
    AppRun run;
    run.Start({"batch", "vh700", "vv700", "r"});
    EXPECT_EQ(run.app->buffers.pixelLimit, 800 * 600);  // the empty batch image still fits
    EXPECT_EQ(run.Run(), 1);
  }
  {
    // 2G = 2^31 exceeds the 268435456 ceiling. The limit is held at the ceiling and a note is
    // printed, but the run still succeeds.
    ScopedEnv env("KELVARO_MAX_PIXELS", "2G");
    AppRun run;
    run.Start({"batch"});
    EXPECT_EQ(run.app->buffers.pixelLimit, kMaxImagePixels);
    EXPECT_EQ(run.Run(), 0);
    ASSERT_EQ(run.platform.ErrorLines().size(), 1u);
    EXPECT_EQ(run.platform.ErrorLines()[0],
              "kelvaro: KELVARO_MAX_PIXELS=2G is above the ceiling; the limit is 268435456");
  }
}

// A limit that does not parse stops the run before any command: exit 2, one line naming the
// variable and the forms it takes, and nothing loaded or written.
TEST(PixelLimit, FailsClosedOnValuesThatAreNotPixelCounts) {
  // Every value fails ParsePixelLimit, as the unit table shows. Exit 2 keeps this apart from a
  // failing command's exit 1.
  for (const char* value : {"lots", "5MB", " 5M", "1e6", "+5M", "-1"}) {
    SCOPED_TRACE(value);
    ScopedEnv env("KELVARO_MAX_PIXELS", value);
    AppRun run;
    test::WriteFileBytes(run.Path("small.bmp"), BmpBytes(4, 3, 54, 36));
    run.Start({"batch", "o" + run.Path("small.bmp"), "s" + run.Path("out.bmp")});
    EXPECT_EQ(run.Run(), 2);
    ASSERT_EQ(run.platform.ErrorLines().size(), 1u);
    const std::string& line = run.platform.ErrorLines()[0];
    EXPECT_EQ(line.rfind(std::string("kelvaro: KELVARO_MAX_PIXELS=") + value +
                             " is not a pixel count; write a whole number of pixels, optionally "
                             "followed by K, M or G",
                         0),
              0u)
        << line;
    // An empty console shows that not even the first open ran.
    EXPECT_TRUE(run.platform.ConsoleLines().empty());
    EXPECT_FALSE(fs::exists(run.Path("out.bmp")));
  }
}

// ---------------------------------------------------------------------------------------------
// Loads never create files; FIFOs are read to their end.

TEST(LoadsCreateNothing, OnEveryPath) {
  struct Case {
    const char* what;
    // Each lambda starts the run itself and then takes one load path whose name does not exist.
    std::function<void(AppRun&)> load;
  } cases[] = {
      {"image",
       [](AppRun& run) {
         run.Start({"batch"});
         run.app->enteredFileName = run.Path("absent.bmp");
         // absent.bmp is never written, so the load must fail without creating it.
         LoadImageFile(*run.app);
       }},
      {"palette",
       [](AppRun& run) {
         run.Start({"batch"});
         run.app->enteredFileName = run.Path("absent.pal");
         LoadEnteredPaletteFile(*run.app);
       }},
      {"colour map",
       [](AppRun& run) {
         run.Start({"batch"});
         run.app->enteredFileName = run.Path("absent.map");
         LoadEnteredColorMapFile(*run.app);
       }},
      {"clipboard",
       [](AppRun& run) {
         run.Start({"batch"});
         // In batch mode the paste must fail, and the checks below expect the same status and
         // missing-file error as the other paths.
         EXPECT_FALSE(PasteClipboard(*run.app, 0, 0));
       }},
      {"command-line argument (two words joined)",
       [](AppRun& run) {
         // Interactive start-up creates the settings file; nothing else may appear.
         run.Start({run.Path("a.png"), "b.png"});
         // The two words are joined with one space into a single name that does not exist.
         EXPECT_EQ(run.app->enteredFileName, run.Path("a.png") + " b.png");
         // The settings file is removed, so the empty-folder check below covers only what the load
         // created.
         fs::remove(run.Path("KELVARO.INI"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AppRun run;
    c.load(run);
    EXPECT_EQ(run.app->statusMessage, kStatusCouldNotOpen);
    // The folder must be empty; Names(...)[0] is streamed only on failure, when there is at least
    // one name.
    EXPECT_TRUE(Names(run.folder).empty()) << Names(run.folder)[0];
    ASSERT_EQ(run.platform.ErrorLines().size(), 1u);
    EXPECT_NE(run.platform.ErrorLines()[0].find(": No such file or directory"), std::string::npos);
  }
}

TEST(LoadsCreateNothing, AFifoWithAWriterLoadsToItsEnd) {
  AppRun run;
  run.Start({"batch"});
  const std::string fifo = run.Path("pipe.bmp");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // 300 x 200 x 3 = 180000 data bytes; each 900-byte row is a multiple of 4, so there is no row
  // padding.
  std::vector<uint8_t> bmp = BmpBytes(300, 200, 54, 300 * 200 * 3);  // more than a pipe holds
  // The first data byte is the first pixel's blue channel in the bottom row, which lands in the
  // low byte of the packed value as 0x7F7F11.
  bmp[54] = 0x11;
  std::thread writer([&] {
    // Opening a FIFO for writing blocks until a reader opens it, so this returns only once
    // LoadImageFile has opened the name.
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd < 0) return;
    size_t done = 0;
    while (done < bmp.size()) {
      const ssize_t n = ::write(fd, bmp.data() + done, bmp.size() - done);
      // A failed or empty write ends the loop, and the thread then closes its end.
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::close(fd);
  });
  run.app->enteredFileName = fifo;
  LoadImageFile(*run.app);
  // Joined after the load: the writer can finish only if the loader read everything, past the
  // pipe's capacity.
  writer.join();
  EXPECT_EQ(run.app->statusMessage, kStatusFileLoaded);
  EXPECT_EQ(run.app->buffers.imageWidth, 300);
  EXPECT_EQ(run.app->buffers.image.Row(199)[0], 0x7F7F11u);  // bottom row stored first
  EXPECT_EQ(run.app->buffers.image.Row(0)[299], 0x7F7F7Fu);
  EXPECT_TRUE(run.platform.ErrorLines().empty());
  struct stat st;
  // lstat shows the name is still a FIFO, so the load neither replaced nor recreated it.
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// ---------------------------------------------------------------------------------------------
// Whole process.

const std::string& Program() {
  // Built once on first use; the binary lives in the build folder.
  static const std::string path = std::string(KELVARO_BINARY_DIR) + "/kelvaro_headless";
  return path;
}

// Starts kelvaro_headless in batch mode with `commands`, stdout and stderr to files in `logs`.
pid_t StartBatch(const std::vector<std::string>& commands, const std::string& logs) {
  // The two arguments before "batch" are the same in every whole-process run here.
  std::vector<std::string> args = {Program(), "/dev/null", "", "batch"};
  args.insert(args.end(), commands.begin(), commands.end());
  const pid_t pid = ::fork();
  // In the child: stdout and stderr go to files in `logs`, and the working folder becomes `logs`,
  // so any file the program writes relative to its folder lands there too.
  if (pid == 0) {
    const int out = ::open((logs + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open((logs + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit(127) on any setup failure, so the forked child never returns into the test runner's
    // code.
    if (out < 0 || err < 0 || ::chdir(logs.c_str()) != 0) ::_exit(127);
    ::dup2(out, 1);
    ::dup2(err, 2);
    // execv needs mutable, null-terminated char pointers; args lives in the child until exec
    // replaces it.
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  // In the parent this is the child's pid, or -1 if fork failed.
  return pid;
}

struct ProgramResult {
  // -1 remains when fork or waitpid failed or the child died by a signal.
  int exitCode = -1;
  std::string out, err;
};

ProgramResult RunProgram(const std::vector<std::string>& commands, const std::string& logs) {
  ProgramResult r;
  const pid_t pid = StartBatch(commands, logs);
  int status = 0;
  // The logs are read only after the child has exited, so they are complete.
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return r;
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  auto read = [](const std::string& path) {
    std::vector<uint8_t> b = test::ReadFileBytes(path);
    return std::string(b.begin(), b.end());
  };
  r.out = read(logs + "/out");
  r.err = read(logs + "/err");
  return r;
}

class WholeProcess : public testing::Test {
 protected:
  void SetUp() override {
    // Without the binary, every whole-process test is skipped instead of failing.
    if (!fs::exists(Program())) GTEST_SKIP() << "kelvaro_headless not built";
    dir_ = test::MakeTempFolder("saves");
    logs_ = test::MakeTempFolder("logs");
  }
  void TearDown() override {
    std::error_code ec;
    // The owner gets full rights on the folder before removal; the error_code overloads keep
    // teardown from throwing.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
    fs::remove_all(logs_, ec);
  }
  // Paths are built in the per-test save folder, apart from the logs.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }
  std::string dir_, logs_;
};

// A 3 x 2 black image as a 24-bit BMP: 54 + 2 x 12 bytes.
std::vector<uint8_t> NewContent() {
  // This is the file a 3 x 2 batch image saves to. The fields set below complete the header beyond
  // what BmpBytes writes.
  std::vector<uint8_t> v = BmpBytes(3, 2, 54, 0);
  // The total size: 54 + 24 = 78 bytes.
  PutLe(v, 2, 78, 4);
  // The pixel data size: two rows of 3 x 3 = 9 bytes, each padded to 12.
  PutLe(v, 34, 24, 4);
  PutLe(v, 38, 3780, 4);
  PutLe(v, 42, 3780, 4);
  // Zero pixel bytes fill the image, so every pixel is black.
  v.resize(78, 0);
  return v;
}

// Three bytes that form no image, so any save result can be told apart from them.
const std::vector<uint8_t> kOld = {'o', 'l', 'd'};

TEST_F(WholeProcess, SaveTargets) {
  const std::vector<uint8_t> fresh = NewContent();
  auto content = [](const std::string& path) { return test::ReadFileBytes(path); };
  // symlink_status checks the link itself instead of what it points to.
  auto isLink = [](const std::string& path) { return fs::is_symlink(fs::symlink_status(path)); };
  std::vector<uint8_t> fromFifo;
  std::thread reader;
  struct Case {
    std::string what;
    std::string target;  // relative to the folder unless absolute
    std::function<void()> setUp;
    int exitCode;
    std::string reason;  // on stderr after "kelvaro: <target>: " (a note when the save succeeds)
    std::vector<std::string> names;
    std::function<void()> check;
  };
  // The three lengths sit at and around a 255-byte name limit: the 256-byte name must fail with
  // "File name too long".
  const std::string longName = std::string(246, 'n') + ".bmp";  // 250 bytes
  const std::string longest = std::string(251, 'n') + ".bmp";   // 255 bytes
  const std::string tooLong = std::string(252, 'n') + ".bmp";   // 256 bytes
  std::vector<Case> cases = {
      {"new file",
       "new.bmp",
       [] {},
       0,
       "",
       {"new.bmp"},
       [&] { EXPECT_EQ(content(Path("new.bmp")), fresh); }},
      {"existing file keeps its permissions",
       "old.bmp",
       [&] {
         test::WriteFileBytes(Path("old.bmp"), kOld);
         ::chmod(Path("old.bmp").c_str(), 0604);
       },
       0,
       "",
       {"old.bmp"},
       [&] {
         EXPECT_EQ(content(Path("old.bmp")), fresh);
         EXPECT_EQ(fs::status(Path("old.bmp")).permissions(),
                   fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
       }},
      {"symbolic link",
       "link.bmp",
       [&] {
         test::WriteFileBytes(Path("real.bmp"), kOld);
         // A relative target is resolved against the link's folder, so the save must follow it
         // there.
         fs::create_symlink("real.bmp", Path("link.bmp"));  // relative to the link's folder
       },
       0,
       "",
       {"link.bmp", "real.bmp"},
       [&] {
         EXPECT_TRUE(isLink(Path("link.bmp")));
         EXPECT_EQ(content(Path("real.bmp")), fresh);
       }},
      {"symbolic link to a missing file",
       "dangling.bmp",
       [&] { fs::create_symlink(Path("made.bmp"), Path("dangling.bmp")); },
       0,
       "",
       {"dangling.bmp", "made.bmp"},
       [&] {
         EXPECT_TRUE(isLink(Path("dangling.bmp")));
         EXPECT_EQ(content(Path("made.bmp")), fresh);
       }},
      {"FIFO with a reader",
       "pipe.bmp",
       [&] {
         ASSERT_EQ(::mkfifo(Path("pipe.bmp").c_str(), 0600), 0);
         // The reader thread collects everything written until end of file; fromFifo is read only
         // after the join in the check.
         reader = std::thread([&] {
           const int fd = ::open(Path("pipe.bmp").c_str(), O_RDONLY);
           uint8_t buf[4096];
           for (ssize_t n; fd >= 0 && (n = ::read(fd, buf, sizeof buf)) > 0;)
             fromFifo.insert(fromFifo.end(), buf, buf + n);
           if (fd >= 0) ::close(fd);
         });
         // The save must find the reader in place.
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
       },
       0,
       "",
       {"pipe.bmp"},
       [&] {
         reader.join();
         EXPECT_EQ(fromFifo, fresh);
         EXPECT_TRUE(fs::is_fifo(Path("pipe.bmp")));
       }},
      {"FIFO without a reader",
       "lonely.bmp",
       [&] { ASSERT_EQ(::mkfifo(Path("lonely.bmp").c_str(), 0600), 0); },
       1,
       "no process is reading the FIFO",
       {"lonely.bmp"},
       [&] { EXPECT_TRUE(fs::is_fifo(Path("lonely.bmp"))); }},
      {"character device",
       "/dev/null",
       [] {},
       0,
       "",
       {},
       [&] { EXPECT_TRUE(fs::is_character_file(fs::symlink_status("/dev/null"))); }},
      {"hard-linked file: the name gets a new file, the other link keeps the old one",
       "a.bmp",
       [&] {
         test::WriteFileBytes(Path("a.bmp"), kOld);
         fs::create_hard_link(Path("a.bmp"), Path("b.bmp"));
       },
       0,
       "saved as a new file; 1 other hard link keeps the old content (KELVARO_KEEP_LINKS=1 "
       "rewrites every link)",
       {"a.bmp", "b.bmp"},
       [&] {
         EXPECT_EQ(content(Path("a.bmp")), fresh);
         EXPECT_EQ(content(Path("b.bmp")), kOld);
         EXPECT_EQ(fs::hard_link_count(Path("a.bmp")), 1u);
       }},
      {"hard-linked file with KELVARO_KEEP_LINKS=1: rewritten in place",
       "a.bmp",
       [&] {
         test::WriteFileBytes(Path("a.bmp"), kOld);
         fs::create_hard_link(Path("a.bmp"), Path("b.bmp"));
         ::setenv("KELVARO_KEEP_LINKS", "1", 1);
       },
       0,
       "",
       {"a.bmp", "b.bmp"},
       [&] {
         ::unsetenv("KELVARO_KEEP_LINKS");
         EXPECT_EQ(content(Path("a.bmp")), fresh);
         EXPECT_EQ(content(Path("b.bmp")), fresh);
         EXPECT_EQ(fs::hard_link_count(Path("a.bmp")), 2u);
       }},
      {"a file where a folder should be",
       "plain/x.bmp",
       [&] { test::WriteFileBytes(Path("plain"), kOld); },
       1,
       "Not a directory",
       {"plain"},
       [&] { EXPECT_EQ(content(Path("plain")), kOld); }},
      {"missing folder", "missing/x.bmp", [] {}, 1, "No such file or directory", {}, [] {}},
      {"a folder",
       "sub",
       [&] { fs::create_directory(Path("sub")); },
       1,
       "Is a directory",
       {"sub"},
       [] {}},
      {"250-byte name",
       longName,
       [] {},
       0,
       "",
       {longName},
       [&] { EXPECT_EQ(content(Path(longName)), fresh); }},
      {"255-byte name over an old file",
       longest,
       [&] { test::WriteFileBytes(Path(longest), kOld); },
       0,
       "",
       {longest},
       [&] { EXPECT_EQ(content(Path(longest)), fresh); }},
      {"256-byte name", tooLong, [] {}, 1, "File name too long", {}, [] {}},
  };
  // Under root the read-only folder would accept the save, so that case is added only for other
  // users.
  if (::geteuid() != 0) {
    // Permissions cannot stop root; for everyone else a read-only folder refuses the save.
    cases.push_back({"read-only folder",
                     "ro/x.bmp",
                     [&] {
                       fs::create_directory(Path("ro"));
                       ::chmod(Path("ro").c_str(), 0555);
                     },
                     1,
                     "Permission denied",
                     {"ro"},
                     [] {}});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The folder is emptied between cases, so each setUp starts from nothing.
    for (const auto& e : fs::directory_iterator(dir_)) fs::remove_all(e.path());
    c.setUp();
    // Absolute targets such as /dev/null are used as they are; other targets are placed in the
    // folder.
    const std::string target = c.target[0] == '/' ? c.target : Path(c.target);
    // The resize to 3 x 2 produces exactly NewContent(), which the checks compare against.
    ProgramResult r = RunProgram({"vh3", "vv2", "r", "s" + target}, logs_);
    EXPECT_EQ(r.exitCode, c.exitCode);
    if (c.exitCode == 0) {
      // A successful save may still print one note line on stderr, such as the hard-link notice.
      EXPECT_EQ(r.err, c.reason.empty() ? "" : "kelvaro: " + target + ": " + c.reason + "\n");
      EXPECT_EQ(r.out,
                "set horizontal to  3\r\nset vertical to  2\r\nresizing image\r\nsaving file: " +
                    target + "\r\n");
    } else {
      EXPECT_EQ(r.err, "kelvaro: " + target + ": " + c.reason + "\n");
      // Failures also show on the console as the could-not-open line, after the commands before
      // it.
      EXPECT_NE(r.out.find("\r\nError: couldn't open file\r\n"), std::string::npos) << r.out;
    }
    // The exact sorted list shows that no temporary or other file remains after the save.
    EXPECT_EQ(Names(dir_), c.names);  // no temporary or other file left
    c.check();
  }
}

// A save killed at any moment leaves the whole old or the whole new file, and nothing else.
TEST_F(WholeProcess, KilledSavesLeaveTheOldOrTheNewFileAndNothingElse) {
  const std::vector<std::string> commands = {"vh3000", "vv2000", "r", "s" + Path("big.bmp")};
  const auto start = std::chrono::steady_clock::now();
  // The first full run measures how long a save takes and produces the complete new file to
  // compare against.
  ASSERT_EQ(RunProgram(commands, logs_).exitCode, 0);
  const auto whole = std::chrono::steady_clock::now() - start;
  const std::vector<uint8_t> fresh = test::ReadFileBytes(Path("big.bmp"));
  // 54 + 3000 x 2000 x 3 = 18000054 bytes; 9000-byte rows need no padding.
  ASSERT_EQ(fresh.size(), 54u + 3000u * 2000u * 3u);
  int sawOld = 0, sawNew = 0;
  for (int i = 0; i < 10; ++i) {
    SCOPED_TRACE(i);
    test::WriteFileBytes(Path("big.bmp"), kOld);
    const pid_t pid = StartBatch(commands, logs_);
    ASSERT_GT(pid, 0);
    // The kill times step from 0 (i = 0) to the whole measured run (i = 9), so kills land before,
    // during and after the save.
    std::this_thread::sleep_for(whole * i / 9);
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::vector<uint8_t> now = test::ReadFileBytes(Path("big.bmp"));
    // Any partial file or truncated old file fails this check.
    EXPECT_TRUE(now == kOld || now == fresh) << now.size() << " bytes";
    sawOld += now == kOld;
    sawNew += now == fresh;
    EXPECT_EQ(Names(dir_), std::vector<std::string>{"big.bmp"});
  }
  // The first kill comes at 0 ms, before the save can begin.
  EXPECT_GT(sawOld, 0);  // the first kill comes before the save
  std::printf(
      "[ KILLED   ] whole run %lld ms; old file kept %d times, new file %d times\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(whole).count()),
      sawOld, sawNew);
}

// The same with a second hard link to the target: by default the saved name gets a new file,
// so every kill leaves the whole old or the whole new file there, the other link keeps the old
// bytes throughout, and no temporary stays behind.
TEST_F(WholeProcess, KilledSavesToAHardLinkedTargetLeaveTheOldOrTheNewFile) {
  const std::vector<std::string> commands = {"vh3000", "vv2000", "r", "s" + Path("big.bmp")};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunProgram(commands, logs_).exitCode, 0);
  const auto whole = std::chrono::steady_clock::now() - start;
  const std::vector<uint8_t> fresh = test::ReadFileBytes(Path("big.bmp"));
  int sawOld = 0, sawNew = 0, mixed = 0, strays = 0;
  constexpr int kKills = 20;
  for (int i = 0; i < kKills; ++i) {
    SCOPED_TRACE(i);
    // The pair is rebuilt each round, because a save that replaces the name leaves big.bmp as a
    // separate file.
    fs::remove(Path("big.bmp"));
    fs::remove(Path("other.bmp"));
    test::WriteFileBytes(Path("big.bmp"), kOld);
    fs::create_hard_link(Path("big.bmp"), Path("other.bmp"));
    const pid_t pid = StartBatch(commands, logs_);
    ASSERT_GT(pid, 0);
    // Twenty kills spread over 19 equal steps of the measured run.
    std::this_thread::sleep_for(whole * i / (kKills - 1));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    const std::vector<uint8_t> now = test::ReadFileBytes(Path("big.bmp"));
    sawOld += now == kOld;
    sawNew += now == fresh;
    // Mixed results and strays are counted rather than failing at once, so the summary line
    // reports them all.
    mixed += now != kOld && now != fresh;
    // The other link must keep the old bytes after every kill, whenever it comes.
    EXPECT_EQ(test::ReadFileBytes(Path("other.bmp")), kOld);
    strays += Names(dir_) != std::vector<std::string>{"big.bmp", "other.bmp"};
  }
  EXPECT_EQ(mixed, 0);
  EXPECT_EQ(strays, 0);
  EXPECT_GT(sawOld, 0);
  std::printf("[ KILLED   ] hard-linked target, %d kills over %lld ms: old %d, new %d, mixed %d, "
              "stray files %d\n",
              kKills,
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(whole).count()),
              sawOld, sawNew, mixed, strays);
}

// Eight processes save eight different images to one hard-linked target at the same moment.
// Whether the name is replaced (default) or every link rewritten in place (KELVARO_KEEP_LINKS=1,
// under the writer's flock), the target ends as exactly one of the eight images.
TEST_F(WholeProcess, ConcurrentSavesToAHardLinkedTargetNeverInterleave) {
  constexpr int kWriters = 8, kRounds = 6;
  std::vector<std::vector<uint8_t>> images;
  auto commandsFor = [&](int i, const std::string& target) {
    // Widths 1200 + 16i give eight images of different sizes and contents, so the result names at
    // most one writer.
    return std::vector<std::string>{"vh" + std::to_string(1200 + 16 * i), "vv700", "r",
                                    "s" + target};
  };
  for (int i = 0; i < kWriters; ++i) {
    // Reference images come from sequential runs, one per writer, before any race.
    ASSERT_EQ(RunProgram(commandsFor(i, Path("ref.bmp")), logs_).exitCode, 0);
    images.push_back(test::ReadFileBytes(Path("ref.bmp")));
  }
  fs::remove(Path("ref.bmp"));
  for (const bool keepLinks : {false, true}) {
    SCOPED_TRACE(keepLinks ? "KELVARO_KEEP_LINKS=1" : "default");
    // The children started below inherit the variable through fork.
    if (keepLinks) ::setenv("KELVARO_KEEP_LINKS", "1", 1);
    int whole = 0, linkFollowed = 0;
    for (int round = 0; round < kRounds; ++round) {
      fs::remove(Path("t.bmp"));
      fs::remove(Path("u.bmp"));
      test::WriteFileBytes(Path("t.bmp"), kOld);
      fs::create_hard_link(Path("t.bmp"), Path("u.bmp"));
      std::vector<pid_t> pids;
      for (int i = 0; i < kWriters; ++i) {
        // Each writer gets its own log folder, so the out and err files of simultaneous runs do
        // not collide.
        const std::string logs = logs_ + "/" + std::to_string(i);
        fs::create_directories(logs);
        pids.push_back(StartBatch(commandsFor(i, Path("t.bmp")), logs));
      }
      // Every writer must finish with exit 0 before the target is read.
      for (pid_t pid : pids) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      }
      const std::vector<uint8_t> now = test::ReadFileBytes(Path("t.bmp"));
      const bool one = std::find(images.begin(), images.end(), now) != images.end();
      EXPECT_TRUE(one) << now.size() << " bytes";
      whole += one;
      const std::vector<uint8_t> other = test::ReadFileBytes(Path("u.bmp"));
      linkFollowed += other == now;
      // By default the other link keeps the old bytes; with KELVARO_KEEP_LINKS=1 it shows the same
      // image as the target.
      EXPECT_EQ(other, keepLinks ? now : kOld);
      EXPECT_EQ(Names(dir_), (std::vector<std::string>{"t.bmp", "u.bmp"}));
    }
    ::unsetenv("KELVARO_KEEP_LINKS");
    std::printf("[ RACED    ] %s: %d of %d rounds of %d concurrent saves left one whole image; "
                "the other link showed it %d times\n",
                keepLinks ? "in place" : "replace", whole, kRounds, kWriters, linkFollowed);
  }
}

// Runs the program with its standard output on a pipe (and, with `extraFd`, the pipe's write
// end also as descriptor 3); returns the bytes read from the pipe and fills stderr and the
// exit code.
std::vector<uint8_t> RunIntoPipe(const std::vector<std::string>& argv, bool extraFd,
                                 std::string& err, int& exitCode, const std::string& logs) {
  int fds[2];
  // On failure no process starts, and the caller gets no bytes with err and exitCode unchanged.
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int errFd = ::open((logs + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::close(fds[0]);
    // With extraFd the pipe becomes descriptor 3 and stdout goes to /dev/null; otherwise the pipe
    // is stdout.
    if (extraFd) {
      ::dup2(fds[1], 3);
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
    } else {
      ::dup2(fds[1], 1);
    }
    ::dup2(errFd, 2);
    // A copy, because execv needs mutable strings and argv is const.
    std::vector<std::string> args = argv;
    std::vector<char*> raw;
    for (std::string& a : args) raw.push_back(a.data());
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::vector<uint8_t> data;
  uint8_t buf[4096];
  // Reads until end of file, which comes only once every write end is closed. The parent closed
  // its own end just before, so this ends when the child exits.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) data.insert(data.end(), buf, buf + n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // -1 if the child did not exit normally.
  exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  const std::vector<uint8_t> e = test::ReadFileBytes(logs + "/err");
  err.assign(e.begin(), e.end());
  return data;
}

// A save to /dev/stdout or /proc/self/fd/N writes into the pipe the descriptor holds (the
// link's text, "pipe:[N]", names no file); while standard output carries the image, the
// console lines go to standard error. A shell's process substitution is the same through
// /dev/fd/N.
TEST_F(WholeProcess, SavesIntoPipesThroughDescriptorNames) {
  const std::vector<uint8_t> fresh = NewContent();
  const std::string console =
      "set horizontal to  3\r\nset vertical to  2\r\nresizing image\r\nsaving file: ";
  struct Case {
    const char* target;
    bool extraFd;
  } cases[] = {{"/dev/stdout", false}, {"/proc/self/fd/1", false}, {"/proc/self/fd/3", true},
               {"/dev/fd/3", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    std::string err;
    int exitCode = -1;
    const std::vector<uint8_t> piped =
        RunIntoPipe({Program(), "/dev/null", "", "batch", "vh3", "vv2", "r",
                     std::string("s") + c.target},
                    c.extraFd, err, exitCode, logs_);
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(piped, fresh);
    // stderr is checked only when the image goes to stdout; with extraFd, stdout is /dev/null and
    // the console stays there.
    if (!c.extraFd) {
      EXPECT_EQ(err, console + c.target + "\r\n");  // the console moved out of the image's way
    }
  }
  // The process substitution case needs bash; without it, only the descriptor-name cases run.
  if (fs::exists("/bin/bash")) {
    // >(cat > sub.bmp) expands to a /dev/fd/N name in the save command, and cat copies the pipe
    // into sub.bmp.
    const std::string script = "'" + Program() + "' /dev/null '' batch vh3 vv2 r 's'>(cat > '" +
                               Path("sub.bmp") + "'); wait";
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::execl("/bin/bash", "bash", "-c", script.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Waits for the file to reach the expected bytes, up to 100 checks 10 ms apart.
    for (int i = 0; i < 100 && test::ReadFileBytes(Path("sub.bmp")) != fresh; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(test::ReadFileBytes(Path("sub.bmp")), fresh);
  }
}

// Loads in a separate process never create their names either.
TEST_F(WholeProcess, ALoadOfAMissingNameCreatesNothingAndExits1) {
  // The name contains a space. The save after the failed open must not run either.
  ProgramResult r = RunProgram({"o" + Path("x y.png"), "s" + Path("out.bmp")}, logs_);
  EXPECT_EQ(r.exitCode, 1);
  // stderr holds exactly one line naming the missing file.
  EXPECT_EQ(r.err, "kelvaro: " + Path("x y.png") + ": No such file or directory\n");
  // Neither the missing name nor out.bmp was created.
  EXPECT_TRUE(Names(dir_).empty());
}

}  // namespace
}  // namespace kelvaro

// Whole-program conversions with the codecs' thread count at 1, 2 and 3: the App passes
// codecThreads to the PNG decoder and the BMP reader and writer, and the files are the same.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/app_fixture.h"
#include "support/test_support.h"

namespace kelvaro {
namespace {

using test::AppRun;

// Runs `kelvaro batch o<input> <commands> s<output>` with the given codec threads; the bytes of
// the output file.
std::vector<uint8_t> Convert(int threads, const std::string& input,
                             const std::vector<std::string>& commands) {
  AppRun run;
  std::vector<std::string> args = {"batch", "o" + input};
  args.insert(args.end(), commands.begin(), commands.end());
  args.push_back("s" + run.Path("out.bmp"));
  run.Start(args);
  run.app->codecThreads = threads;
  EXPECT_EQ(run.Run(), 0);
  EXPECT_TRUE(run.platform.ErrorLines().empty());
  return test::ReadFileBytes(run.Path("out.bmp"));
}

TEST(BatchCodecThreads, PngToBmpAndBmpToBmpGiveTheSameFiles) {
  KELVARO_REQUIRE_CORPUS();
  const std::string png = test::CorpusPath("png-derived/kodim23_pil_level6.png");
  const std::vector<std::vector<std::string>> formats = {
      {"vt24"}, {"vt16"}, {"+palette", "vcolors200", "vt8"}};
  for (const std::vector<std::string>& format : formats) {
    SCOPED_TRACE(format.back());
    const std::vector<uint8_t> one = Convert(1, png, format);
    ASSERT_GT(one.size(), 768u * 512u);
    // That BMP read back and written again.
    AppRun scratch;
    const std::string bmp = scratch.Path("in.bmp");
    ASSERT_TRUE(test::WriteFileBytes(bmp, one));
    const std::vector<uint8_t> again = Convert(1, bmp, format);
    for (int threads : {2, 3}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(Convert(threads, png, format), one);
      EXPECT_EQ(Convert(threads, bmp, format), again);
    }
  }
}

}  // namespace
}  // namespace kelvaro

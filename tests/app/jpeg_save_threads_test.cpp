// A JPEG save of the program uses the threads of one save (App::codecThreads) and writes the
// bytes of one thread.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/app_fixture.h"

namespace kelvaro {
namespace {

TEST(JpegEncodeThreads, BatchSaveUsesTheCodecThreads) {
  std::vector<std::vector<uint8_t>> files;
  for (const int threads : {1, 2, 3}) {
    SCOPED_TRACE("threads " + std::to_string(threads));
    test::AppRun run;
    const std::string in = run.Path("photo.bmp"), out = run.Path("photo.jpg");
    // 640 x 482: 61 block rows (the last one padded), enough blocks for three runs.
    test::WriteBmp(in, 640, 482, [](int c, int r) {
      return static_cast<uint32_t>((c * 3 & 255) << 16 | ((r ^ c) & 255) << 8 | ((c + r) & 255));
    });
    run.Start({"batch", "o" + in, "vt70", "vq4", "s" + out});
    run.app->codecThreads = threads;
    EXPECT_EQ(run.Run(), 0);
    EXPECT_EQ(run.app->jpegEncoder.lastPartCount, threads);
    files.push_back(test::ReadFileBytes(out));
    ASSERT_GT(files.back().size(), 1000u);
  }
  EXPECT_EQ(files[1], files[0]);
  EXPECT_EQ(files[2], files[0]);
}

}  // namespace
}  // namespace kelvaro

/*
 * Tests the clipboard file writer. It writes an inclusive rectangle of an ImageBuffer as the
 * rectangle's two sides in 32-bit little-endian form, then each pixel's four bytes row by row. The
 * fixture makes a fresh temporary folder and a 4 x 3 image in which pixel n = r * 4 + c holds n in
 * every byte, so the expected files can be written out by hand.
 */
#include "formats/clipboard_file.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kelvaro {
namespace {

class ClipboardFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = test::MakeTempFolder("clipboard");
    ASSERT_TRUE(image.Allocate(4, 3));
    // Pixel (row 2, column 1) gives n = 9, so 9 << 24 | 9 * 0x010101 = 0x09090909.
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 4; ++c)
        image.Row(r)[c] = static_cast<uint32_t>((r * 4 + c) << 24 | (r * 4 + c) * 0x010101);
  }
  void TearDown() override { std::filesystem::remove_all(folder); }
  std::vector<std::string> FolderEntries() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(folder))
      names.push_back(e.path().filename().string());
    return names;
  }
  std::string folder;
  ImageBuffer image;
};

TEST_F(ClipboardFileTest, TwoByTwoIs24BytesWithFourthBytes) {
  const std::string path = folder + "/KELVARO.TMP";
  // An earlier, longer clipboard is replaced as a whole.
  test::WriteFileBytes(path, std::vector<uint8_t>(100, 0xEE));
  // Columns 1..2 and rows 1..2 are both inclusive, so 8 header bytes plus 2 x 2 pixels of 4 bytes
  // make 24.
  ASSERT_EQ(WriteClipboardFile(image, 1, 1, 2, 2, path), kStatusNone);
  const std::vector<uint8_t> expected = {2, 0, 0, 0, 2,  0,  0,  0,  //
                                         5, 5, 5, 5, 6,  6,  6,  6,  // row 1, columns 1..2
                                         9, 9, 9, 9, 10, 10, 10, 10};
  EXPECT_EQ(test::ReadFileBytes(path), expected);
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"KELVARO.TMP"});
}

TEST_F(ClipboardFileTest, UnwritableTargetReportsAndLeavesNothing) {
  test::WriteFileBytes(folder + "/plain", {1});
  for (const std::string& path :
       {folder + "/missing/KELVARO.TMP", folder + "/plain/KELVARO.TMP", folder, std::string()}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(WriteClipboardFile(image, 0, 0, 3, 2, path), kStatusCouldNotOpen);
  }
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"plain"});
}

TEST_F(ClipboardFileTest, RectangleOutsideTheBufferIsRefused) {
  const std::string path = folder + "/KELVARO.TMP";
  // Each rectangle breaks one bound of the 4 x 3 image: a negative left, a right of 4 or a bottom
  // of 3 past the last column or row, or a left or top beyond its right or bottom.
  struct Rect {
    int left, top, right, bottom;
  } rects[] = {{-1, 0, 1, 1}, {0, 0, 4, 1}, {0, 0, 1, 3}, {2, 0, 1, 1}, {0, 2, 1, 1}};
  for (const Rect& r : rects) {
    EXPECT_EQ(WriteClipboardFile(image, r.left, r.top, r.right, r.bottom, path),
              kStatusCouldNotOpen);
  }
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A write that fails part-way (here: beyond the file size limit) keeps the old clipboard whole.
TEST_F(ClipboardFileTest, WriteFailingPartWayKeepsTheOldClipboard) {
  ImageBuffer big;
  ASSERT_TRUE(big.Allocate(200, 200));  // 160 008 bytes of clipboard
  const std::string path = folder + "/KELVARO.TMP";
  const std::vector<uint8_t> old = {2, 0, 0, 0, 1, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
  test::WriteFileBytes(path, old);
  rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Ignoring SIGXFSZ makes a write past the size limit fail with an error instead of ending the
  // process, and the limit and handler are both restored before the checks.
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  limited.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  const StatusMessage status = WriteClipboardFile(big, 0, 0, 199, 199, path);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, previousHandler);
  EXPECT_EQ(status, kStatusCouldNotOpen);
  EXPECT_EQ(test::ReadFileBytes(path), old);
  // Only the old clipboard is left, with no side file beside it after the failed write.
  EXPECT_EQ(FolderEntries(), std::vector<std::string>{"KELVARO.TMP"});
}

}  // namespace
}  // namespace kelvaro

// The Open and save-as prompts: the box with its title, the typed line, and the load or save
// that follows (an empty line cancels the save).
#include "ui/prompts.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "formats/bmp.h"
#include "platform/key_codes.h"
#include "support/app_fixture.h"

namespace kelvaro {
namespace {

using namespace keys;
using test::AppRun;

// The title row of the prompt box: row 7, columns 5..34.
std::string PromptTitle(const AppRun& run) { return run.platform.TextRow(7).substr(4, 30); }

size_t EntriesIn(const std::string& folder) {
  size_t n = 0;
  for (auto it = std::filesystem::directory_iterator(folder);
       it != std::filesystem::directory_iterator(); ++it) {
    ++n;
  }
  return n;
}

// A program with a 30 x 20 image a.bmp in its folder.
class Prompts : public ::testing::Test {
 protected:
  void SetUp() override { test::WriteBmp(run.Path("a.bmp"), 30, 20, 0x123456); }
  // The line the prompt reads: the characters, then Enter.
  void Type(const std::string& line) {
    run.platform.PushText(line);
    run.platform.PushKey(kEnter);
  }
  void ExpectImageA() {
    EXPECT_EQ(run.app->buffers.imageWidth, 30);
    EXPECT_EQ(run.app->buffers.imageHeight, 20);
    EXPECT_EQ(run.app->buffers.image.Row(0)[0] & 0xFFFFFF, 0x123456u);
  }
  AppRun run;
};

TEST_F(Prompts, OpenLoadsTheTypedFile) {
  run.Start();
  Type(run.Path("a.bmp"));
  PromptOpenImage(*run.app);
  EXPECT_EQ(PromptTitle(run), "    OPEN  - enter filename    ");
  EXPECT_EQ(run.app->enteredFileName, run.Path("a.bmp"));
  EXPECT_EQ(run.app->statusMessage, kStatusFileLoaded);
  ExpectImageA();
}

TEST_F(Prompts, OpenOfAMissingFileKeepsTheImage) {
  run.Start({run.Path("a.bmp")});
  Type("nothing-here.bmp");
  PromptOpenImage(*run.app);
  EXPECT_EQ(run.app->statusMessage, kStatusCouldNotOpen);
  ExpectImageA();
}

TEST_F(Prompts, SaveAsWritesTheTypedFileAndBackspaceEdits) {
  run.Start({run.Path("a.bmp")});
  run.platform.PushText(run.Path("bx"));
  run.platform.PushKey(kBackspace);
  Type(".bmp");
  PromptSaveImage(*run.app);
  EXPECT_EQ(PromptTitle(run), "    SAVE  - enter filename    ");
  EXPECT_EQ(run.app->statusMessage, kStatusFileSaved);
  EXPECT_EQ(run.app->currentFileName, run.Path("b.bmp"));
  // The saved file holds the image.
  File file;
  ASSERT_TRUE(file.OpenReadOnly(run.Path("b.bmp")));
  ImageBuffers read;
  int bitCount = 0;
  EXPECT_EQ(file.ReadU16LE(), 0x4D42);
  EXPECT_EQ(ReadBmpImage(file, read, bitCount), BmpReadError::kNone);
  EXPECT_EQ(read.imageWidth, 30);
  EXPECT_EQ(read.image.Row(0)[0] & 0xFFFFFF, 0x123456u);
}

TEST_F(Prompts, SaveAsWithAnEmptyNameCancels) {
  run.Start({run.Path("a.bmp")});
  const size_t files = EntriesIn(run.folder);
  Type("");
  PromptSaveImage(*run.app);
  EXPECT_EQ(run.app->statusMessage, kStatusCanceled);
  EXPECT_EQ(run.app->currentFileName, run.Path("a.bmp"));
  EXPECT_EQ(EntriesIn(run.folder), files);  // nothing written
}

}  // namespace
}  // namespace kelvaro

// The list F3 and F4 step through.
#include "app/folder_images.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace kelvaro {
namespace {

// One listing gives the same order the three patterns gave one after the other: the BMP files,
// then the JPEG, then the PNG files, each group sorted byte-wise, extensions in any case.
TEST(FolderImages, GroupedByExtensionEachSorted) {
  const std::string folder = test::MakeTempFolder("folder_images");
  for (const char* name : {"b.PNG", "a.jpg", "c.bmp", "A.BMP", "x.txt", "d.Jpg", "e.jpeg", "bmp", "f.gif"})
    test::WriteFileBytes(folder + "/" + name, {1});
  std::filesystem::create_directory(folder + "/sub.bmp");  // folders are not images
  EXPECT_EQ(FolderImageFiles(folder),
            (std::vector<std::string>{"A.BMP", "c.bmp", "a.jpg", "d.Jpg", "e.jpeg", "b.PNG", "f.gif"}));
  EXPECT_EQ(FileAtIndex(FolderImageFiles(folder), folder, 3), folder + "/a.jpg");
  EXPECT_EQ(FileAtIndex(FolderImageFiles(folder), folder, 8), "");
  EXPECT_EQ(FileAtIndex(FolderImageFiles(folder), folder, 0), "");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace kelvaro

/*
 * Lists a folder's image files and steps through them for F3 and F4. FolderImageFiles builds the
 * ordered list, FindFileIndex finds the current file's 1-based place in it, and FileAtIndex turns
 * a place back into a name to load. StepFolderImage ties these together and tries one name after
 * another until LoadImageFile reports a loaded file.
 */
#include "app/folder_images.h"

#include "app/image_files.h"
#include "platform/folders.h"

namespace kelvaro {

std::vector<std::string> FolderImageFiles(const std::string& folder) {
  const std::vector<std::string> all = ListFolder(folder, "*");
  std::vector<std::string> files;
  // The patterns are on the outside, so the list groups files by pattern.
  for (const char* pattern : kImageFilePatterns) {
    for (const std::string& name : all) {
      if (WildcardMatch(pattern, name)) files.push_back(name);
    }
  }
  return files;
}

int FindFileIndex(const App& app, const std::vector<std::string>& files) {
  const std::string name = BaseName(app.currentFileName);
  for (size_t i = 0; i < files.size(); ++i) {
    // The place is 1-based so that 0 can mean the file is absent; a name at files[1] gives 2.
    if (files[i] == name) return static_cast<int>(i) + 1;
  }
  return 0;
}

std::string FileAtIndex(const std::vector<std::string>& files, const std::string& folder, int n) {
  if (n < 1 || static_cast<size_t>(n) > files.size()) return "";
  const std::string& name = files[static_cast<size_t>(n) - 1];
  return folder == CurrentFolder() ? name : JoinPath(folder, name);
}

bool StepFolderImage(App& app, int direction) {
  // A failed load changes neither the current file nor its folder, so the listing taken here
  // holds for the whole step.
  const std::string folder = CurrentFileFolder(app);
  const std::vector<std::string> files = FolderImageFiles(folder);
  int index = FindFileIndex(app, files);
  if (direction < 0) {
    // The loop stops before going below 1. From index 3 it tries 2 and then 1; from index 0 or 1
    // it loads nothing.
    while (index > 1) {
      --index;
      app.enteredFileName = FileAtIndex(files, folder, index);
      LoadImageFile(app);
      if (app.statusMessage == kStatusFileLoaded) return true;
    }
    return false;
  }
  for (;;) {
    ++index;
    app.enteredFileName = FileAtIndex(files, folder, index);
    // An empty name means the end of the list has been passed. From index 0 the first file tried
    // is entry 1.
    if (app.enteredFileName.empty()) return false;
    LoadImageFile(app);
    if (app.statusMessage == kStatusFileLoaded) return true;
  }
}

}  // namespace kelvaro

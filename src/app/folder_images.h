// F3 and F4: stepping through the image files of the current image's folder.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"

namespace kelvaro {

// The image files of `folder` in the order F3 and F4 step through them: grouped by
// kImageFilePatterns (the BMPs, the JPEGs under each of their names, the PNGs, the GIFs), each
// group sorted byte-wise, extensions in any case. One listing of the folder.
std::vector<std::string> FolderImageFiles(const std::string& folder);

// The position (1-based) of the current file's name among `files`; 0 when it is not there.
int FindFileIndex(const App& app, const std::vector<std::string>& files);

// The name F3/F4 opens for entry n (1-based) of `files` listed from `folder`: a file of the
// current folder keeps its bare name, any other gets its folder; empty when n is out of range.
std::string FileAtIndex(const std::vector<std::string>& files, const std::string& folder, int n);

// F3 (direction -1) and F4 (+1): loads the previous or next image file of the current file's
// folder, passing over every file that does not load (so a broken file never blocks the files
// after it). The folder is listed once per step, so passing k failures in a folder of N files
// costs one listing and k + 1 loads. Returns true when a file was loaded; otherwise the image
// stays and statusMessage holds the last failure's status.
bool StepFolderImage(App& app, int direction);

}  // namespace kelvaro

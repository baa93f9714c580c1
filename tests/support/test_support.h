// Shared helpers of the tests: paths, temporary folders, reference decoders run as processes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kelvaro::test {

std::string CorpusPath(const std::string& relative);
// A fresh empty folder under the system's temporary folder.
std::string MakeTempFolder(const std::string& tag);
std::vector<std::string> ListFilesRecursive(const std::string& folder,
                                            const std::string& extension);
bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadFileBytes(const std::string& path);

// Decoded pixels of a reference decoder: width, height and RGB bytes.
struct RgbImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};
// Decodes every file with Pillow in one process; files Pillow refuses are left out.
std::map<std::string, RgbImage> DecodeWithPillow(const std::vector<std::string>& files);
// Decodes one file with ImageMagick; false when it refuses.
bool DecodeWithImageMagick(const std::string& file, RgbImage& out);
// Runs a shell command; returns its exit status.
int RunCommand(const std::string& command);

}  // namespace kelvaro::test

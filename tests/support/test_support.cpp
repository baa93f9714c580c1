/*
 * Provides the shared test helpers: where the image corpus is, temporary folders, reading and
 * writing files, running shell commands and the built program, writing BMPs, and making test
 * images. It also includes decoders that run Python with Pillow or the ImageMagick convert tool in
 * a temporary folder. Those decoders exchange P6 PPM files with this code, read back by ReadPpm
 * and deleted with their folder. Each tool's failures come back as missing results, not test
 * failures.
 */
#include "support/test_support.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "core/image_buffers.h"
#include "formats/bmp.h"
#include "platform/atomic_file_writer.h"

namespace kelvaro::test {

const DctBasisTable& DctBasis() {
  // Built on the first call only, and the same table is returned from then on.
  static const DctBasisTable table = [] {
    DctBasisTable t;
    BuildDctBasisTable(t);
    return t;
  }();
  return table;
}

std::string CorpusDir() {
  // A set, non-empty environment variable wins over the folder compiled in.
  const char* fromEnvironment = std::getenv("KELVARO_CORPUS_DIR");
  return fromEnvironment && *fromEnvironment ? fromEnvironment : KELVARO_CORPUS_DIR;
}

std::string CorpusPath(const std::string& relative) { return CorpusDir() + "/" + relative; }

bool HaveCorpus() {
  std::error_code error;
  // The error_code overload returns false for a missing or unreadable folder instead of throwing.
  return std::filesystem::is_directory(CorpusDir(), error);
}

bool CorpusRequired() {
  const char* required = std::getenv("KELVARO_REQUIRE_CORPUS");
  // Only the exact value "1" demands the corpus.
  return required && std::string(required) == "1";
}

std::string MissingCorpusMessage() {
  return "the test image corpus is missing: no folder " + CorpusDir() +
         " (set KELVARO_CORPUS_DIR to the corpus folder)";
}

// mkdtemp replaces the six X's in place and creates the folder, so it needs a writable
// NUL-terminated buffer. Returns "" when it fails.
std::string MakeTempFolder(const std::string& tag) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / ("kelvaro-" + tag + "-XXXXXX")).string();
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) return "";
  return name.data();
}

std::vector<std::string> ListFilesRecursive(const std::string& folder,
                                            const std::string& extension) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::string ext = entry.path().extension().string();
    // Compares extensions case-blind on the file side, e.g. "x.JPG" matches ".jpg". The argument
    // must therefore be lowercase and include the dot.
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == extension) files.push_back(entry.path().string());
  }
  // Sorted so tests visit files in the same order on every run.
  std::sort(files.begin(), files.end());
  return files;
}

bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // False when the file could not be opened or the write failed.
  return static_cast<bool>(out);
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int RunCommand(const std::string& command) {
  int status = std::system(command.c_str());
  // -1 when the shell did not exit normally, e.g. on a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ShellQuote(const std::string& s) {
  std::string quoted = "'";
  // Each single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
  // 'it'\''s'.
  for (char c : s) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ReadTextFile(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFileBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

ProgramResult RunProgram(const std::string& program, const std::string& folder,
                         const std::string& arguments, const std::string& environment) {
  ProgramResult r;
  const std::string out = folder + "/.out", err = folder + "/.err";
  // Runs in folder with no display variables and with HOME and config pointing into folder, with
  // no stdin. arguments and environment are pasted in unquoted, so callers quote them.
  r.exitCode = RunCommand("cd " + ShellQuote(folder) +
                          " && env -u DISPLAY -u WAYLAND_DISPLAY HOME=" + ShellQuote(folder) +
                          " XDG_CONFIG_HOME=" + ShellQuote(folder + "/config") + " " + environment +
                          " " + ShellQuote(program) + " " + arguments + " </dev/null >" +
                          ShellQuote(out) + " 2>" + ShellQuote(err));
  r.out = ReadTextFile(out);
  r.err = ReadTextFile(err);
  std::remove(out.c_str());
  std::remove(err.c_str());
  return r;
}

void WriteBmp(const std::string& path, int w, int h, uint32_t color) {
  // A solid-colour image through the per-pixel overload.
  WriteBmp(path, w, h, [color](int, int) { return color; });
}

void WriteBmp(const std::string& path, int w, int h,
              const std::function<uint32_t(int c, int r)>& pixel) {
  ImageBuffers b;
  // The ASSERT macros return from this void function on the first failure, so no file is written
  // after one.
  ASSERT_TRUE(AllocateImage(b, w, h));
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) b.image.Row(r)[c] = pixel(c, r);
  AtomicFileWriter out;
  ASSERT_TRUE(out.Open(path));
  ASSERT_EQ(WriteBmpImage(out, b.image, w, h, 24, nullptr, 0), BmpWriteError::kNone);
  ASSERT_TRUE(out.Commit());
}

namespace {

// Reads a binary PPM (P6, maxval 255).
bool ReadPpm(const std::string& path, RgbImage& out) {
  std::vector<uint8_t> bytes = ReadFileBytes(path);
  std::string header;
  size_t pos = 0;
  int fields[3] = {0, 0, 0};
  // Only the P6 magic, three decimal fields and whitespace are read. For "P6\n4 2\n255\n" the
  // fields are 4, 2 and 255, so 24 pixel bytes are needed.
  if (bytes.size() < 2 || bytes[0] != 'P' || bytes[1] != '6') return false;
  pos = 2;
  for (int f = 0; f < 3; ++f) {
    while (pos < bytes.size() && std::isspace(bytes[pos])) ++pos;
    while (pos < bytes.size() && std::isdigit(bytes[pos]))
      fields[f] = fields[f] * 10 + (bytes[pos++] - '0');
  }
  // Skips the single whitespace byte that ends the header before the pixel data.
  ++pos;
  if (fields[2] != 255) return false;
  out.width = fields[0];
  out.height = fields[1];
  size_t need = static_cast<size_t>(out.width) * static_cast<size_t>(out.height) * 3;
  if (bytes.size() < pos + need) return false;
  out.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                 bytes.begin() + static_cast<std::ptrdiff_t>(pos + need));
  return true;
}

}  // namespace

ImageBuffer CopyImage(const ImageBuffer& source) {
  ImageBuffer out;
  EXPECT_TRUE(out.Allocate(source.width, source.height));
  // The target is allocated at the source's size first, so copying the whole pixel vector fits.
  std::copy(source.pixels.data(), source.pixels.data() + source.pixels.size(), out.pixels.data());
  return out;
}

ImageBuffer RandomImage(int w, int h, uint32_t seed) {
  ImageBuffer image;
  EXPECT_TRUE(image.Allocate(w, h));
  // A fixed seed gives the same image on every run.
  std::mt19937 rng(seed);
  for (size_t i = 0; i < image.pixels.size(); ++i) image.pixels[i] = static_cast<uint32_t>(rng());
  return image;
}

std::map<std::string, RgbImage> DecodeWithPillow(const std::vector<std::string>& files) {
  std::map<std::string, RgbImage> result;
  // Python reads the paths one per line from list.txt and writes line i's decode to i.ppm, so
  // results map back by index.
  std::string folder = MakeTempFolder("pillow");
  std::string list = folder + "/list.txt";
  {
    std::ofstream out(list);
    for (const auto& f : files) out << f << "\n";
  }
  std::string script = folder + "/decode.py";
  {
    std::ofstream out(script);
    out << "import sys\nfrom PIL import Image\n"
           "for i, line in enumerate(open(sys.argv[1]).read().splitlines()):\n"
           "    try:\n"
           "        im = Image.open(line)\n"
           "        im.load()\n"
           "        im.convert('RGB').save('%s/%d.ppm' % (sys.argv[2], i))\n"
           "    except Exception:\n"
           "        pass\n";
  }
  RunCommand("/usr/bin/python3 " + script + " " + list + " " + folder + " 2>/dev/null");
  for (size_t i = 0; i < files.size(); ++i) {
    RgbImage image;
    // Files Pillow could not open or load have no PPM and are simply absent from the map.
    if (ReadPpm(folder + "/" + std::to_string(i) + ".ppm", image))
      result[files[i]] = std::move(image);
  }
  std::filesystem::remove_all(folder);
  return result;
}

uint32_t PixelNoise(int c, int r) {
  // Depends only on (c, r), so the same pixel always gets the same value, mixed by multiplying and
  // xor-shifting.
  uint32_t x = static_cast<uint32_t>(c) * 73856093u ^ static_cast<uint32_t>(r) * 19349663u;
  x ^= x >> 13;
  x *= 0x5bd1e995u;
  return x ^ (x >> 15);
}

std::vector<PillowFrame> DecodeFramesWithPillow(const std::string& file) {
  std::vector<PillowFrame> frames;
  const std::string folder = MakeTempFolder("pillow_frames");
  const std::string script = folder + "/frames.py";
  {
    std::ofstream out(script);
    out << "import sys\nfrom PIL import Image, ImageSequence\n"
           "im = Image.open(sys.argv[1])\n"
           "with open(sys.argv[2] + '/durations.txt', 'w') as d:\n"
           "    for i, f in enumerate(ImageSequence.Iterator(im)):\n"
           "        f.convert('RGB').save('%s/%d.ppm' % (sys.argv[2], i))\n"
           "        d.write('%d\\n' % f.info.get('duration', 0))\n";
  }
  // Writes one duration per frame alongside each frame's PPM, with 0 when the frame has none.
  RunCommand("/usr/bin/python3 " + script + " '" + file + "' " + folder + " 2>/dev/null");
  std::ifstream durations(folder + "/durations.txt");
  int duration = 0;
  for (int i = 0; durations >> duration; ++i) {
    PillowFrame frame;
    frame.durationMs = duration;
    // Stops at the first frame whose PPM is missing or unreadable, keeping the frames before it.
    if (!ReadPpm(folder + "/" + std::to_string(i) + ".ppm", frame.image)) break;
    frames.push_back(std::move(frame));
  }
  std::filesystem::remove_all(folder);
  return frames;
}

bool DecodeWithImageMagick(const std::string& file, RgbImage& out) {
  std::string folder = MakeTempFolder("magick");
  std::string ppm = folder + "/out.ppm";
  // True only when convert exits 0 and its output parses as an 8-bit P6 PPM.
  bool ok = RunCommand("convert '" + file + "' -depth 8 ppm:'" + ppm + "' 2>/dev/null") == 0 &&
            ReadPpm(ppm, out);
  std::filesystem::remove_all(folder);
  return ok;
}

}  // namespace kelvaro::test

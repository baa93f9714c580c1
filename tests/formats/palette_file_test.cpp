/*
 * Tests the palette-file parser, the serializer and the file read and write functions. Bytes makes
 * repeatable filler, and KeyOf computes the key the tests expect for each 3-byte entry: blue,
 * green and red, each cut to six bits. TempDir and WriteFile create real files for the readers
 * that take a File. The tests cover entry counts at each size boundary, failures that must leave
 * their outputs untouched, round trips through SerializePaletteFile, and writing over a longer
 * file, which must leave only the new bytes.
 */
#include "formats/palette_file.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app.h"
#include "platform/file.h"

namespace kelvaro {
namespace {

// Byte i is (i * 37 + 11) mod 256, so byte 0 = 11, byte 1 = 48 and byte 7 = 270 mod 256 = 14; no
// long run of equal bytes hides a mix-up of offsets.
std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 37 + 11);
  return b;
}

// Keeps the top six bits of each channel: blue is lowest, green is times 64 and red is times 4096,
// so keys run 0..262143 (0x3FFFF). Example: blue 0xFF, green 0x80, red 0x03 gives 63 + 32 * 64 + 0
// = 2111.
uint32_t KeyOf(uint8_t blue, uint8_t green, uint8_t red) {
  return static_cast<uint32_t>(blue / 4 + (green / 4) * 64 + (red / 4) * 4096);
}

// Scratch folder in the system temp directory, named with the process id so that two test
// processes running at once use different folders; the destructor removes it with everything in
// it.
class TempDir {
 public:
  TempDir() {
    path_ =
        std::filesystem::temp_directory_path() / ("kelvaro_palette_" + std::to_string(::getpid()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  // An empty name gives the folder path itself, which EmptyPaletteSaveAndFailures uses to check
  // that a folder cannot be written as a file.
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// ASSERT_NE can be used here because the function returns void; on failure it ends only this
// helper, and the calling test carries on.
void WriteFile(const std::string& name, const std::vector<uint8_t>& bytes) {
  std::FILE* fp = std::fopen(name.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), fp);
  std::fclose(fp);
}

// The entry count is (size + 1) / 3: a 2-byte remnant counts as an entry and a 1-byte remnant is
// dropped. So 1 byte gives 0 entries, 2 and 3 give 1, 769 gives 256 and 770 gives 257. 196608
// bytes (65536 entries) is the largest size accepted.
TEST(PaletteFile, EntryCountsAndLimits) {
  struct Case {
    size_t size;
    PaletteFileError status;
    int entries;
  } cases[] = {{0, PaletteFileError::kEmptyFile, 0},
               {1, PaletteFileError::kNone, 0},
               {2, PaletteFileError::kNone, 1},
               {3, PaletteFileError::kNone, 1},
               {768, PaletteFileError::kNone, 256},
               {769, PaletteFileError::kNone, 256},
               {770, PaletteFileError::kNone, 257},
               {196608, PaletteFileError::kNone, 65536},
               {196609, PaletteFileError::kFileTooLarge, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    const std::vector<uint8_t> bytes = Bytes(c.size);
    // The fill value 0xDEAD and the size -9 are markers, so any write by a failing parse shows up.
    std::vector<uint32_t> palette(kPaletteCapacity, 0xDEAD);
    int paletteSize = -9;
    ASSERT_EQ(ParsePaletteFile(bytes.data(), bytes.size(), palette, paletteSize), c.status);
    if (c.status != PaletteFileError::kNone) {
      EXPECT_EQ(paletteSize, -9);  // nothing touched
      EXPECT_EQ(palette[0], 0xDEADu);
      continue;
    }
    EXPECT_EQ(paletteSize, c.entries);
    for (int i = 0; i < c.entries; ++i) {
      const size_t at = 3 * static_cast<size_t>(i);
      const uint8_t red = at + 2 < c.size ? bytes[at + 2] : 0;  // a 2-byte remnant reads red 0
      ASSERT_EQ(palette[i], KeyOf(bytes[at], bytes[at + 1], red)) << i;
    }
    EXPECT_EQ(palette[c.entries], 0xDEADu);  // past the entries: unchanged

    // The colour map keeps the raw bytes, three per entry in file order, with the missing byte of
    // a 2-byte remnant filled with 0. For size 2 that is 11, 48, 0.
    std::vector<uint8_t> colorMap(3 * kColorMapCapacity, 0xAB);
    int colorMapCount = -9;
    ASSERT_EQ(ParseColorMapFile(bytes.data(), bytes.size(), colorMap, colorMapCount),
              PaletteFileError::kNone);
    EXPECT_EQ(colorMapCount, c.entries);
    for (int i = 0; i < 3 * c.entries; ++i)
      ASSERT_EQ(colorMap[i], static_cast<size_t>(i) < c.size ? bytes[i] : 0) << i;
  }
}

// Empty input, input one byte past the limit and input of 1 MiB must each fail, and neither the
// count nor the map may change.
TEST(PaletteFile, ColorMapFailuresLeaveTheMap) {
  for (size_t size : {size_t{0}, size_t{196609}, size_t{1} << 20}) {
    const std::vector<uint8_t> bytes = Bytes(size);
    std::vector<uint8_t> colorMap(3 * kColorMapCapacity, 0xAB);
    int colorMapCount = 5;
    EXPECT_EQ(ParseColorMapFile(bytes.data(), bytes.size(), colorMap, colorMapCount),
              size == 0 ? PaletteFileError::kEmptyFile : PaletteFileError::kFileTooLarge);
    EXPECT_EQ(colorMapCount, 5);
    EXPECT_EQ(colorMap[0], 0xAB);
  }
}

TEST(PaletteFile, SixBitRoundTrip) {
  const uint8_t entry[] = {0xFF, 0x80, 0x03};
  std::vector<uint32_t> palette;
  int paletteSize = 0;
  ASSERT_EQ(ParsePaletteFile(entry, 3, palette, paletteSize), PaletteFileError::kNone);
  ASSERT_EQ(paletteSize, 1);
  // 0xFF, 0x80 and 0x03 keep the top six bits 63, 32 and 0.
  EXPECT_EQ(palette[0], 63u + 32u * 64u + 0u * 4096u);
  // Writing shifts each 6-bit channel left by 2, so 63, 32 and 0 become 0xFC, 0x80 and 0x00; the
  // low bits of 0xFF and 0x03 are lost.
  EXPECT_EQ(SerializePaletteFile(palette, 1), (std::vector<uint8_t>{0xFC, 0x80, 0x00}));
  // Every key survives a write and a read.
  std::vector<uint32_t> all(kPaletteCapacity);
  for (int k = 0; k < kPaletteCapacity; ++k)
    all[k] = static_cast<uint32_t>((k * 7919) % kPaletteCapacity);
  const std::vector<uint8_t> file = SerializePaletteFile(all, 65536);
  ASSERT_EQ(file.size(), 196608u);
  std::vector<uint32_t> back;
  ASSERT_EQ(ParsePaletteFile(file.data(), file.size(), back, paletteSize), PaletteFileError::kNone);
  ASSERT_EQ(paletteSize, 65536);
  for (int i = 0; i < 65536; ++i) ASSERT_EQ(back[i], all[i]);
  // Because every channel is written shifted by 2, the two low bits of each byte in the file are
  // zero.
  for (uint8_t b : file) ASSERT_EQ(b & 3, 0);
}

// The count is clamped: zero or less writes nothing, and a count above the vector's 10 entries
// writes all 10 (30 bytes). Key 0x3FFFF has all three channels at 63, which is written as 252.
TEST(PaletteFile, SerializeClampsTheSize) {
  std::vector<uint32_t> palette(10, 0x3FFFF);
  EXPECT_TRUE(SerializePaletteFile(palette, 0).empty());
  EXPECT_TRUE(SerializePaletteFile(palette, -4).empty());
  EXPECT_EQ(SerializePaletteFile(palette, 1000).size(), 30u);
  EXPECT_EQ(SerializePaletteFile(palette, 2), (std::vector<uint8_t>{252, 252, 252, 252, 252, 252}));
}

// Writing 16 entries over a 768-byte file must shorten it to 48 bytes rather than leave the old
// tail, which would read back as 256 entries.
TEST(PaletteFile, SavingSixteenOverALongerFileLeavesFortyEightBytes) {
  TempDir dir;
  const std::string name = dir.File("old.pal");
  WriteFile(name, Bytes(768));
  std::vector<uint32_t> palette(kPaletteCapacity, 0);
  for (int i = 0; i < 16; ++i) palette[i] = static_cast<uint32_t>(i * 4100 + 3);
  ASSERT_EQ(WritePaletteFile(name, palette, 16), PaletteFileError::kNone);
  std::vector<uint8_t> written;
  ASSERT_TRUE(ReadWholeFile(name, written));
  EXPECT_EQ(written, SerializePaletteFile(palette, 16));
  EXPECT_EQ(written.size(), 48u);
  // Read back through a File.
  File file;
  ASSERT_TRUE(file.OpenReadOnly(name));
  std::vector<uint32_t> back(kPaletteCapacity, 0);
  int size = 0;
  ASSERT_EQ(ReadPaletteFile(file, back, size), PaletteFileError::kNone);
  EXPECT_EQ(size, 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(back[i], palette[i]);
}

TEST(PaletteFile, EmptyPaletteSaveAndFailures) {
  TempDir dir;
  std::vector<uint32_t> palette(kPaletteCapacity, 0);
  const std::string name = dir.File("empty.pal");
  ASSERT_EQ(WritePaletteFile(name, palette, 0), PaletteFileError::kNone);
  std::vector<uint8_t> written;
  ASSERT_TRUE(ReadWholeFile(name, written));
  EXPECT_TRUE(written.empty());
  // The empty file then reads as unrecognised, and a folder cannot be written.
  File file;
  ASSERT_TRUE(file.OpenReadOnly(name));
  int size = 7;
  EXPECT_EQ(ReadPaletteFile(file, palette, size), PaletteFileError::kEmptyFile);
  EXPECT_EQ(size, 7);
  EXPECT_EQ(WritePaletteFile(dir.File(""), palette, 4), PaletteFileError::kOpenFailed);
  EXPECT_EQ(WritePaletteFile(dir.File("no/such/folder.pal"), palette, 4),
            PaletteFileError::kOpenFailed);
}

// A file one byte over the limit fails without touching count. The 770-byte file gives 257
// entries, the last one a 2-byte remnant.
TEST(PaletteFile, ReadingALargeFileChecksTheLengthFirst) {
  TempDir dir;
  const std::string big = dir.File("big.map"), ok = dir.File("ok.map");
  WriteFile(big, Bytes(196609));
  WriteFile(ok, Bytes(770));
  std::vector<uint8_t> colorMap;
  int count = 3;
  File file;
  ASSERT_TRUE(file.OpenReadOnly(big));
  EXPECT_EQ(ReadColorMapFile(file, colorMap, count), PaletteFileError::kFileTooLarge);
  EXPECT_EQ(count, 3);
  file.Close();
  ASSERT_TRUE(file.OpenReadOnly(ok));
  EXPECT_EQ(ReadColorMapFile(file, colorMap, count), PaletteFileError::kNone);
  EXPECT_EQ(count, 257);
  EXPECT_EQ(colorMap[3 * 256 + 2], 0);  // the missing red byte
  // The 257th entry starts at file byte 768.
  EXPECT_EQ(colorMap[3 * 256], Bytes(770)[768]);
}

}  // namespace
}  // namespace kelvaro

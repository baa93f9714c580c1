// Image buffers: the current image, its working copy and the row and column scratch buffers
// that are allocated together with them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

namespace kelvaro {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Blocks of at least this many bytes ask the kernel for huge pages (MADV_HUGEPAGE).
inline constexpr size_t kHugePageThreshold = size_t{4} << 20;
// Asks for transparent huge pages on the whole pages inside [p, p + bytes): a 2 MiB page is one
// fault where 4 KiB pages are 512, which is most of the cost of first touching a new image.
// A kernel without them, or a refusal, changes nothing.
void AdviseHugePages(void* p, size_t bytes);

// A zero-filled heap block. calloc is used on purpose: large blocks come straight from fresh
// pages, so an allocated buffer costs no memory until it is touched (huge pages included: they
// are had on first touch, by the thread that fills them).
template <typename T>
class ZeroBuffer {
 public:
  ZeroBuffer() = default;
  // Returns false (and leaves *this unchanged) when the memory cannot be had.
  bool Allocate(size_t count) {
    T* p = static_cast<T*>(std::calloc(count ? count : 1, sizeof(T)));
    if (!p) return false;
    if (count * sizeof(T) >= kHugePageThreshold) AdviseHugePages(p, count * sizeof(T));
    data_.reset(p);
    size_ = count;
    return true;
  }
  // Takes ownership of `count` elements at `p`, a block from malloc or calloc (its contents
  // stay as they are).
  void Adopt(T* p, size_t count) {
    data_.reset(p);
    size_ = count;
  }
  T* data() { return data_.get(); }
  const T* data() const { return data_.get(); }
  size_t size() const { return size_; }
  T& operator[](size_t i) { return data_.get()[i]; }
  const T& operator[](size_t i) const { return data_.get()[i]; }
  void swap(ZeroBuffer& other) {
    data_.swap(other.data_);
    std::swap(size_, other.size_);
  }

 private:
  std::unique_ptr<T, FreeDeleter> data_;
  size_t size_ = 0;
};

// Pixels as 32-bit words red << 16 | green << 8 | blue (bytes blue, green, red, fourth in
// memory), rows of `width` pixels one after the other. `width` and `height` are the allocated
// size; the image occupies the top-left imageWidth x imageHeight of it.
struct ImageBuffer {
  ZeroBuffer<uint32_t> pixels;
  int width = 0;
  int height = 0;

  uint32_t* Row(int r) {
    return pixels.data() + static_cast<size_t>(r) * static_cast<size_t>(width);
  }
  const uint32_t* Row(int r) const {
    return pixels.data() + static_cast<size_t>(r) * static_cast<size_t>(width);
  }
  // Allocates a cleared width x height buffer; on failure the old contents stay.
  bool Allocate(int w, int h);
};

// The largest buffer any operation may ask for, in pixels (allocated width x height): the
// ceiling of every pixel limit. 2^28 pixels is 1 GiB per buffer; two buffers of that size still fit a
// machine with a few GiB free, and no camera or scanner image in common use comes near it.
inline constexpr int64_t kMaxImagePixels = int64_t{1} << 28;

// The variable through which a user lowers the pixel limit (read at start-up into App).
inline constexpr const char* kMaxPixelsVariable = "KELVARO_MAX_PIXELS";
// What the variable may say: a decimal number of pixels, optionally followed by K, M or G
// (times 2^10, 2^20, 2^30), nothing before or after. False for anything else; a value beyond
// 2^40 reads as 2^40 (above the ceiling either way).
bool ParsePixelLimit(const char* text, int64_t& pixels);

// Whether a buffer of w x h pixels is within bounds: both sides at least 1, at most `limit`
// pixels in all.
bool ImageSizeAllowed(int64_t w, int64_t h, int64_t limit);

// A size refused for exceeding the pixel limit, as a codec or operation hands it back with its
// "size too large" failure: the buffer asked for (width x height) and the pixels counted for it
// (more than width x height where other buffers count too), against the limit in force.
struct SizeRefusal {
  int64_t width = 0;
  int64_t height = 0;
  int64_t pixels = 0;
  int64_t limit = 0;
  bool operator==(const SizeRefusal&) const = default;
  bool Refused() const { return limit > 0; }
};
// The refusal of w x h against `limit`, counting `pixels` (w x h when 0).
SizeRefusal RefuseSize(int64_t w, int64_t h, int64_t limit, int64_t pixels = 0);
// "2048 x 1024 pixels (2097152) exceeds the pixel limit of 1048576 (KELVARO_MAX_PIXELS)".
std::string SizeRefusalText(const SizeRefusal& refusal);
// Why w x h is refused against `limit` ("a side is below 1", "... exceeds the pixel limit ..."),
// or "" when it is allowed.
std::string SizeRefusalReason(int64_t w, int64_t h, int64_t limit);

struct ImageBuffers {
  // The most pixels any buffer here may have: kMaxImagePixels unless the user lowered it
  // (KELVARO_MAX_PIXELS). Set by start-up; read by the allocation operations below and by
  // every kernel that sizes a buffer for these images (decoders, resize, rotation).
  int64_t pixelLimit = kMaxImagePixels;
  ImageBuffer image;         // the image as loaded, edited or created
  ImageBuffer workingImage;  // copy of image changed by the colour stages; source of resize/rotate
  ZeroBuffer<uint8_t> lineBuffer;          // (allocatedWidth + 1) * 4 bytes of row scratch
  ZeroBuffer<uint8_t> previousLineBuffer;  // same size: previous PNG scanline
  ZeroBuffer<uint8_t> columnBuffer;        // 3 * allocatedHeight + 1 bytes: vertical flip scratch
  int imageWidth = 0;
  int imageHeight = 0;
  int allocatedWidth = 0;
  int allocatedHeight = 0;
};

// Sets imageWidth x imageHeight = allocated size = width x height and reallocates both
// buffers and the scratch buffers, all cleared. Returns false, with nothing changed, when the
// size is out of bounds or the memory cannot be had.
bool AllocateImage(ImageBuffers& b, int width, int height);

// Sets the image size and a (possibly larger) allocated size, then reallocates workingImage,
// image and the scratch buffers. Same failure contract as AllocateImage.
bool ReallocateBuffers(ImageBuffers& b, int imageWidth, int imageHeight, int allocatedWidth,
                       int allocatedHeight);

// Reallocates image and the scratch buffers at allocatedWidth x allocatedHeight, leaving
// workingImage as it is (resize and rotate read their source from it). Sets the image size.
// Same failure contract as AllocateImage.
bool ReallocateImage(ImageBuffers& b, int imageWidth, int imageHeight, int allocatedWidth,
                     int allocatedHeight);

}  // namespace kelvaro

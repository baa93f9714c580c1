// Inflate fuzzer: the fast decoder and the plain reference decoder read the same input, cut into
// runs of a size taken from the first byte, and must agree on the result, on every output
// byte and, where they do not fail, on the number of input bytes used.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/inflate.h"
#include "formats/inflate_reference.h"

namespace {

class RunSource final : public kelvaro::InflateSource {
 public:
  RunSource(const uint8_t* data, size_t size, size_t run) : data_(data), size_(size), run_(run) {
    next = end = data;
  }
  bool Refill() override {
    size_t position = static_cast<size_t>(end - data_);
    if (position >= size_) return false;
    next = end;
    end = next + std::min(run_, size_ - position);
    return true;
  }
  size_t Used() const { return static_cast<size_t>(next - data_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t run_;
};

class Sink final : public kelvaro::InflateSink {
 public:
  void Write(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
  }
  std::vector<uint8_t> bytes;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t run = data[0] == 0 ? size : data[0];
  const int64_t limit = 1 << 22;
  static kelvaro::Inflater fast;
  static kelvaro::ReferenceInflater reference;
  RunSource a(data + 1, size - 1, run), b(data + 1, size - 1, run);
  Sink sa, sb;
  kelvaro::InflateResult ra = fast.InflateStream(a, sa, limit);
  kelvaro::InflateResult rb = reference.InflateStream(b, sb, limit);
  if (ra != rb || sa.bytes != sb.bytes) __builtin_trap();
  if (ra != kelvaro::InflateResult::kDataError && a.Used() != b.Used()) __builtin_trap();
  return 0;
}

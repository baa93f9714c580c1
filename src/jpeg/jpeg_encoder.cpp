// The encoder's sequence of stages; each stage lives in a jpeg_encoder_*.cpp file of its own
// (see jpeg_encoder_internal.h).
#include "jpeg/jpeg_encoder.h"

#include <algorithm>
#include <array>
#include <memory>
#include <new>
#include <vector>

#include "jpeg/jpeg_encoder_internal.h"

namespace kelvaro {

// Runs one baseline save: it checks the size, picks two quantisation tables, writes the file
// start, records every block's Huffman symbols and their frequencies, builds four Huffman tables
// from those frequencies, then writes the tables, the headers, the scan data and the end. The
// bytes go through a JpegByteSink, either the file writer or a growing vector; the two public
// entry points differ only in that sink. JpegEncoderState carries the transform tables from save
// to save and holds the symbol list during one save. A std::bad_alloc anywhere in a save is caught
// and reported as kOutOfMemory.
JpegEncoderState::JpegEncoderState() = default;
JpegEncoderState::~JpegEncoderState() = default;
JpegEncoderState::JpegEncoderState(JpegEncoderState&&) noexcept = default;
JpegEncoderState& JpegEncoderState::operator=(JpegEncoderState&&) noexcept = default;

// For example, 0 becomes 1 and 9 becomes 6.
int ClampJpegQuality(int quality) { return std::clamp(quality, 1, 6); }

int JpegQualityScaling(int qualityPercent) {
  const int q = std::clamp(qualityPercent, 1, 100);
  // Worked values: 25 gives 5000 / 25 = 200, 50 gives 100, 80 gives 40, and 100 gives 0.
  return q < 50 ? 5000 / q : 200 - 2 * q;
}

const char* JpegEncodeErrorText(JpegEncodeError error) {
  switch (error) {
    case JpegEncodeError::kNone:
      return "no error";
    case JpegEncodeError::kBadSize:
      return "image size outside the buffer";
    case JpegEncodeError::kSideTooLarge:
      return "side above 65535";
    case JpegEncodeError::kOutOfMemory:
      return "out of memory";
    case JpegEncodeError::kWriteFailed:
      return "write failed";
  }
  return "unknown JPEG encoder error";
}

namespace {

class FileSink final : public JpegByteSink {
 public:
  explicit FileSink(AtomicFileWriter& out) : out_(out) {}
  bool Write(const uint8_t* data, size_t n) override { return out_.Write(data, n); }

 private:
  AtomicFileWriter& out_;
};

class MemorySink final : public JpegByteSink {
 public:
  explicit MemorySink(std::vector<uint8_t>& out) : out_(out) {}
  bool Write(const uint8_t* data, size_t n) override {
    // Appends, so any bytes already in `out` stay in front of the file.
    out_.insert(out_.end(), data, data + n);
    return true;
  }

 private:
  std::vector<uint8_t>& out_;
};

// The size must fit a frame header and lie within the source buffer.
JpegEncodeError CheckSize(const ImageBuffer& source, int width, int height) {
  // This is tested first, so a side of 70000 reports kSideTooLarge even when the source buffer is
  // smaller.
  if (width > kJpegMaxSide || height > kJpegMaxSide) return JpegEncodeError::kSideTooLarge;
  // The last test rejects a source whose pixel vector is shorter than width times height, so that
  // rows of source.width pixels can be read inside it.
  if (width < 1 || height < 1 || width > source.width || height > source.height ||
      source.pixels.size() <
          static_cast<size_t>(source.width) * static_cast<size_t>(source.height)) {
    return JpegEncodeError::kBadSize;
  }
  return JpegEncodeError::kNone;
}

// The fast transform's tables are derived from the basis table once and kept in the state.
void PrepareTransform(JpegEncoderState& state, const DctBasisTable& basis) {
  // The plain transform works from the basis table directly and needs no derived tables.
  if (state.usePlainTransform) return;
  if (!state.transform) state.transform = std::make_unique<JpegForwardTransform>();
  if (!state.transform->ready) PrepareJpegForwardTransform(basis, *state.transform);
}

// Releases the symbol list, keeping its length for the statistics.
void ReleaseSymbolList(JpegEncoderState& state) {
  // The chunk counts are summed before the chunks are cleared, because the count is kept for the
  // statistics.
  state.lastSymbolCount = 0;
  for (const JpegEncoderState::SymbolChunk& chunk : state.symbolList) {
    state.lastSymbolCount += chunk.count;
  }
  state.symbolList.clear();
  // shrink_to_fit also gives back the storage of the chunk vector itself, not only the chunks.
  state.symbolList.shrink_to_fit();
}

JpegEncodeError Encode(JpegByteSink& sink, const ImageBuffer& source, int width, int height,
                       int quality, JpegEncoderState& state, const DctBasisTable& basis,
                       const JpegEncodeExtras& extras, int threads) {
  if (const JpegEncodeError e = CheckSize(source, width, height); e != JpegEncodeError::kNone) {
    return e;
  }
  std::array<uint8_t, 64> steps[2];
  for (int t = 0; t < 2; ++t) {
    // A qualityPercent above 0 takes precedence over `quality`; table t = 0 and t = 1 are built
    // the same way from their own base table.
    steps[t] = extras.qualityPercent > 0
                   ? JpegScaledQuantTable(t, JpegQualityScaling(extras.qualityPercent))
                   : JpegWorkingQuantTable(t, ClampJpegQuality(quality));
  }
  PrepareTransform(state, basis);
  const JpegFrameGeometry geometry = MakeJpegFrameGeometry(width, height);

  JpegOutput out(sink);
  // The quantisation tables and extra segments go out before any symbol is recorded; only the
  // Huffman tables must wait for the frequencies.
  WriteJpegFileStart(out, steps[0], steps[1], extras.segments);

  JpegFrequencies frequency{};
  std::vector<JpegSymbolPart> parts;
  // If recording fails, the sink already holds the file start written above.
  if (!RecordJpegSymbols(source, geometry, steps, state, basis, frequency, threads, &parts)) {
    return JpegEncodeError::kOutOfMemory;
  }
  JpegHuffmanTable tables[4];
  // Each of the four frequency arrays yields its own table, so the codes fit this image alone.
  for (int t = 0; t < 4; ++t) BuildJpegHuffmanTable(frequency[t], tables[t]);

  WriteJpegHuffmanTables(out, tables);
  WriteJpegFrameAndScanHeaders(out, geometry);
  WriteJpegScanData(out, state, tables, parts);
  state.lastPartCount = static_cast<int>(parts.size());
  WriteJpegFileEnd(out);
  out.Flush();

  ReleaseSymbolList(state);
  // Write failures are checked only here, after Flush, so a refusal earlier does not stop the
  // later stages.
  return out.failed() ? JpegEncodeError::kWriteFailed : JpegEncodeError::kNone;
}

JpegEncodeError EncodeCatchingAllocation(JpegByteSink& sink, const ImageBuffer& source, int width,
                                         int height, int quality, JpegEncoderState& state,
                                         const DctBasisTable& basis, const JpegEncodeExtras& extras,
                                         int threads) {
  try {
    return Encode(sink, source, width, height, quality, state, basis, extras, threads);
  } catch (const std::bad_alloc&) {
    // The list is cleared, so the chunks recorded before the failure are freed.
    state.symbolList.clear();
    return JpegEncodeError::kOutOfMemory;
  }
}

}  // namespace

JpegEncodeError EncodeJpeg(AtomicFileWriter& out, const ImageBuffer& source, int width, int height,
                           int quality, JpegEncoderState& state, const DctBasisTable& basis,
                           const JpegEncodeExtras& extras, int threads) {
  FileSink sink(out);
  return EncodeCatchingAllocation(sink, source, width, height, quality, state, basis, extras,
                                  threads);
}

JpegEncodeError EncodeJpegToMemory(std::vector<uint8_t>& out, const ImageBuffer& source, int width,
                                   int height, int quality, JpegEncoderState& state,
                                   const DctBasisTable& basis, const JpegEncodeExtras& extras,
                                   int threads) {
  MemorySink sink(out);
  return EncodeCatchingAllocation(sink, source, width, height, quality, state, basis, extras,
                                  threads);
}

}  // namespace kelvaro

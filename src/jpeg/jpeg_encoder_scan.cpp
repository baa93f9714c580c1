// The entropy-coded data of the encoder's one scan, in two passes: the first records the
// Huffman symbols of every block with their extra bits in the symbol list (T.81 F.1.2.1,
// F.1.2.2) and counts them; once the tables are built from the counts, the second writes the
// recorded symbols as bits.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "core/parallel.h"

#include "jpeg/jpeg_encoder_internal.h"

namespace kelvaro {

namespace {

// Huffman table numbers of the symbol list: 0 luminance DC, 1 chrominance DC, 2 luminance AC,
// 3 chrominance AC.
struct Recorder {
  uint32_t* next;
  JpegFrequencies* frequency;

  void Record(int table, int symbol, uint32_t bits) {
    ++(*frequency)[table][symbol];
    *next++ =
        static_cast<uint32_t>(table) << 24 | static_cast<uint32_t>(symbol) << 16 | (bits & 0xFFFF);
  }
};

inline int BitCount(uint32_t magnitude) { return magnitude ? 32 - std::countl_zero(magnitude) : 0; }

// Bit k set when coefficient[k] (zigzag order) is not 0.
inline uint64_t NonZeroMask(const int32_t coefficient[64]) {
  uint64_t mask = 0;
  for (int k = 0; k < 64; ++k) mask |= static_cast<uint64_t>(coefficient[k] != 0) << k;
  return mask;
}

// T.81 F.1.2.1 and F.1.2.2: DC difference and AC run/size symbols with their extra bits.
[[gnu::always_inline]] inline void RecordBlock(const int32_t coefficient[64], uint64_t nonZero,
                                               int16_t& predictor, int dcTable, int acTable,
                                               Recorder& recorder) {
  const int32_t diff = coefficient[0] - predictor;
  predictor = static_cast<int16_t>(coefficient[0]);
  if (diff == 0) {
    recorder.Record(dcTable, 0, 0);
  } else {
    const int s = BitCount(static_cast<uint32_t>(diff < 0 ? -diff : diff));
    const uint32_t bits =
        diff > 0 ? static_cast<uint32_t>(diff) : static_cast<uint32_t>(diff + (1 << s) - 1);
    recorder.Record(dcTable, s, bits);
  }
  // Visits the non-zero AC coefficients in zigzag order, as the loop over k = 1..63 does.
  uint64_t mask = nonZero & ~uint64_t{1};
  int last = 1;
  while (mask) {
    const int k = std::countr_zero(mask);
    mask &= mask - 1;
    const int32_t c = coefficient[k];
    while (k - last > 15) {
      last += 16;
      recorder.Record(acTable, 0xF0, 0);
    }
    const int s = BitCount(static_cast<uint32_t>(c < 0 ? -c : c));
    const uint32_t bits =
        c > 0 ? static_cast<uint32_t>(c) : static_cast<uint32_t>(c + (1 << s) - 1);
    recorder.Record(acTable, (k - last) * 16 + s, bits);
    last = k + 1;
  }
  if (last < 64) recorder.Record(acTable, 0, 0);
}

// Most entries a block can add: the DC symbol, one symbol per non-zero AC coefficient, at most
// three F0 (63 positions hold no more than three runs of 16 zeros) and the end of block: 68.
constexpr size_t kMaxEntriesPerBlock = 68;

}  // namespace

size_t JpegRecordBlock(const int32_t coefficient[64], int16_t& predictor, int dcTable, int acTable,
                       uint32_t* entries, JpegFrequencies& frequency) {
  Recorder recorder{entries, &frequency};
  RecordBlock(coefficient, NonZeroMask(coefficient), predictor, dcTable, acTable, recorder);
  return static_cast<size_t>(recorder.next - entries);
}

JpegFrameGeometry MakeJpegFrameGeometry(int width, int height) {
  JpegFrameGeometry g;
  g.width = width;
  g.height = height;
  g.codedWidth = (width + 7) & ~7;
  g.codedHeight = (height + 7) & ~7;
  g.frameWidth = width;
  g.frameHeight = height;
  return g;
}

namespace {

// The DC symbol and its extra bits for a difference (T.81 F.1.2.1).
inline void DcSymbol(int32_t diff, int& symbol, uint32_t& bits) {
  if (diff == 0) {
    symbol = 0;
    bits = 0;
    return;
  }
  symbol = BitCount(static_cast<uint32_t>(diff < 0 ? -diff : diff));
  bits = diff > 0 ? static_cast<uint32_t>(diff) : static_cast<uint32_t>(diff + (1 << symbol) - 1);
}

// What the first pass hands over from one run of block rows: its symbol chunks, its counts, and
// enough of its DC coding to join it to the run before it. A run after the first starts with
// predictors 0, so the first DC entry of each component holds the block's own DC value as the
// difference; the join recodes it against the previous run's last DC value.
struct RowRun {
  std::vector<JpegEncoderState::SymbolChunk> chunks;
  JpegFrequencies frequency{};
  int32_t firstDc[3] = {0, 0, 0};     // DC coefficient of the run's first block of each component
  size_t firstDcEntry[3] = {0, 0, 0};  // its entry's index in chunks[0]
  int16_t lastDc[3] = {0, 0, 0};      // the predictors after the run's last block
  bool ok = false;
};

// Converts, transforms, quantises and records block rows [firstRow, endRow).
void RecordBlockRows(const ImageBuffer& source, const JpegFrameGeometry& geometry,
                     const std::array<uint8_t, 64> steps[2], const JpegEncoderState& state,
                     const DctBasisTable& basis, int firstRow, int endRow, RowRun& run) {
  const int width = geometry.width, height = geometry.height;
  const int codedWidth = geometry.codedWidth;
  const int blockColumns = geometry.codedWidth / 8;
  const bool plain = state.usePlainTransform;

  // The symbol list grows by chunks of 2^20 entries (4 MB: a 12 MP photo at quality 4 takes
  // about five), each holding whole block rows; entries are written before they are read, so
  // chunks are not cleared.
  const size_t rowEntries = kMaxEntriesPerBlock * 3 * static_cast<size_t>(blockColumns);
  const size_t chunkCapacity = std::max<size_t>(size_t{1} << 20, rowEntries);
  std::vector<JpegEncoderState::SymbolChunk>& chunks = run.chunks;

  std::vector<int16_t> planes(static_cast<size_t>(3) * 8 * codedWidth);
  int16_t* planeY = planes.data();
  int16_t* planeCb = planeY + 8 * codedWidth;
  int16_t* planeCr = planeCb + 8 * codedWidth;
  int16_t predictor[3] = {0, 0, 0};
  alignas(16) int16_t block[64];
  int32_t wideBlock[64];
  alignas(16) int32_t coefficient[64];
  JpegDivisors divisors[2];
  if (!plain) {
    divisors[0] = MakeJpegDivisors(*state.transform, steps[0].data());
    divisors[1] = MakeJpegDivisors(*state.transform, steps[1].data());
  }

  for (int by = firstRow; by < endRow; ++by) {
    // Colour conversion of the block row: Y, Cb, Cr in double, summed left to right, rounded
    // half to even.
    for (int r = 0; r < 8; ++r) {
      const uint32_t* row = source.Row(std::min(by * 8 + r, height - 1));
      int16_t* outY = planeY + r * codedWidth;
      int16_t* outCb = planeCb + r * codedWidth;
      int16_t* outCr = planeCr + r * codedWidth;
      JpegColorConvertRow(row, width, outY, outCb, outCr);
      // Padding: the last column repeats up to the right edge of the last block (and the last
      // row, through the row index above, down to the bottom of the last block row).
      for (int x = width; x < codedWidth; ++x) {
        outY[x] = outY[width - 1];
        outCb[x] = outCb[width - 1];
        outCr[x] = outCr[width - 1];
      }
    }
    if (chunks.empty() || chunkCapacity - chunks.back().count < rowEntries) {
      JpegEncoderState::SymbolChunk chunk;
      chunk.entries.reset(new (std::nothrow) uint32_t[chunkCapacity]);
      if (!chunk.entries) {
        chunks.clear();
        return;
      }
      chunks.push_back(std::move(chunk));
    }
    JpegEncoderState::SymbolChunk& chunk = chunks.back();
    Recorder recorder{chunk.entries.get() + chunk.count, &run.frequency};
    const int16_t* componentPlanes[3] = {planeY, planeCb, planeCr};
    for (int bx = 0; bx < blockColumns; ++bx) {
      for (int c = 0; c < 3; ++c) {
        const int16_t* plane = componentPlanes[c] + bx * 8;
        const uint8_t* step = steps[c == 0 ? 0 : 1].data();
        uint64_t nonZero;
        if (plain) {
          for (int r = 0; r < 8; ++r) {
            for (int x = 0; x < 8; ++x) wideBlock[r * 8 + x] = plane[r * codedWidth + x];
          }
          ForwardTransformPlain(wideBlock, basis, step, coefficient);
          nonZero = NonZeroMask(coefficient);
        } else {
          for (int r = 0; r < 8; ++r) std::memcpy(block + r * 8, plane + r * codedWidth, 16);
          nonZero = ForwardTransformFast(block, *state.transform, divisors[c == 0 ? 0 : 1],
                                         coefficient, true);
        }
        if (by == firstRow && bx == 0) {
          run.firstDc[c] = coefficient[0];
          run.firstDcEntry[c] = static_cast<size_t>(recorder.next - chunk.entries.get());
        }
        RecordBlock(coefficient, nonZero, predictor[c], c == 0 ? 0 : 1, c == 0 ? 2 : 3, recorder);
      }
    }
    chunk.count = static_cast<size_t>(recorder.next - chunk.entries.get());
  }
  for (int c = 0; c < 3; ++c) run.lastDc[c] = predictor[c];
  run.ok = true;
}

// Recodes the first DC entry of each component of `run` against the predictors `previous` left,
// moving its count from the provisional symbol to the true one.
void JoinRun(RowRun& run, const int16_t previous[3]) {
  uint32_t* entries = run.chunks.front().entries.get();
  for (int c = 0; c < 3; ++c) {
    const int table = c == 0 ? 0 : 1;
    int provisional, symbol;
    uint32_t provisionalBits, bits;
    DcSymbol(run.firstDc[c], provisional, provisionalBits);
    DcSymbol(run.firstDc[c] - previous[c], symbol, bits);
    --run.frequency[table][provisional];
    ++run.frequency[table][symbol];
    entries[run.firstDcEntry[c]] = static_cast<uint32_t>(table) << 24 |
                                   static_cast<uint32_t>(symbol) << 16 | (bits & 0xFFFF);
  }
}

}  // namespace

bool RecordJpegSymbols(const ImageBuffer& source, const JpegFrameGeometry& geometry,
                       const std::array<uint8_t, 64> steps[2], JpegEncoderState& state,
                       const DctBasisTable& basis, JpegFrequencies& frequency, int threads) {
  const int blockRows = geometry.codedHeight / 8;
  const int64_t rowBlocks = int64_t{3} * (geometry.codedWidth / 8);
  const int64_t minimumRows =
      std::max<int64_t>(1, static_cast<int64_t>(state.minimumBlocksPerPart) / rowBlocks);
  const int parts = PartsFor(threads, blockRows, minimumRows);
  state.symbolList.clear();

  std::vector<RowRun> runs(static_cast<size_t>(parts));
  auto recordPart = [&](int part) {
    const int firstRow = static_cast<int>(int64_t{blockRows} * part / parts);
    const int endRow = static_cast<int>(int64_t{blockRows} * (part + 1) / parts);
    try {
      RecordBlockRows(source, geometry, steps, state, basis, firstRow, endRow, runs[part]);
    } catch (const std::bad_alloc&) {
      runs[part].chunks.clear();
      runs[part].ok = false;
    }
  };
  if (parts == 1) {
    recordPart(0);
  } else {
    RunParts(parts, recordPart);
  }

  // The join, in row order: the DC entries at each seam are recoded, the counts summed (the
  // same totals the one-pass order counts), the chunks moved into the list.
  for (const RowRun& run : runs) {
    if (!run.ok) return false;
  }
  for (int part = 0; part < parts; ++part) {
    RowRun& run = runs[part];
    if (part > 0) JoinRun(run, runs[part - 1].lastDc);
    for (int t = 0; t < 4; ++t) {
      for (int s = 0; s < 256; ++s) frequency[t][s] += run.frequency[t][s];
    }
    for (JpegEncoderState::SymbolChunk& chunk : run.chunks) {
      state.symbolList.push_back(std::move(chunk));
    }
  }
  return true;
}

void WriteJpegScanData(JpegOutput& out, const JpegEncoderState& state,
                       const JpegHuffmanTable tables[4]) {
  uint32_t codeOf[4][256];
  uint8_t lengthOf[4][256];
  for (int t = 0; t < 4; ++t) {
    for (int s = 0; s < 256; ++s) {
      codeOf[t][s] = tables[t].code[s];
      lengthOf[t][s] = tables[t].length[s];
    }
  }
  uint64_t accumulator = 0;
  int pending = 0;  // bits in the accumulator not yet written, < 8 between entries
  auto emitBytes = [&]() {
    // At most 63 pending bits: 7 bytes, 14 with stuffing.
    uint8_t* dst = out.Room(16);
    size_t n = 0;
    while (pending >= 8) {
      pending -= 8;
      const uint8_t byte = static_cast<uint8_t>(accumulator >> pending);
      dst[n++] = byte;
      if (byte == 0xFF) dst[n++] = 0;
    }
    out.Commit(n);
  };
  for (const JpegEncoderState::SymbolChunk& chunk : state.symbolList) {
    const uint32_t* list = chunk.entries.get();
    for (size_t e = 0; e < chunk.count; ++e) {
      const uint32_t entry = list[e];
      const int t = static_cast<int>(entry >> 24);
      const int symbol = static_cast<int>((entry >> 16) & 0xFF);
      const int extra = symbol & 15;
      const int length = lengthOf[t][symbol];
      accumulator = (accumulator << length) | codeOf[t][symbol];
      accumulator = (accumulator << extra) | (entry & 0xFFFF & ((1u << extra) - 1));
      pending += length + extra;
      if (pending >= 32) emitBytes();
    }
  }
  // T.81 F.1.2.3: the last byte is completed with 1-bits.
  if (pending % 8) {
    const int fill = 8 - pending % 8;
    accumulator = (accumulator << fill) | ((1u << fill) - 1);
    pending += fill;
  }
  emitBytes();
}

}  // namespace kelvaro

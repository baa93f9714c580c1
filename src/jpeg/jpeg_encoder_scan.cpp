// The entropy-coded data of the encoder's one scan, in two passes: the first records the
// Huffman symbols of every block with their extra bits in the symbol list (T.81 F.1.2.1,
// F.1.2.2) and counts them; once the tables are built from the counts, the second writes the
// recorded symbols as bits. Both passes can split the block rows into runs coded on threads of
// their own; the joins give the list, the counts and the bytes of one thread.
#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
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
  int dcSymbol;
  uint32_t dcBits;
  DcSymbol(coefficient[0] - predictor, dcSymbol, dcBits);
  predictor = static_cast<int16_t>(coefficient[0]);
  recorder.Record(dcTable, dcSymbol, dcBits);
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

// What the first pass hands over from one run of block rows: its symbol chunks, its counts, and
// enough of its DC coding to join it to the run before it. A run after the first starts with
// predictors 0, so the first DC entry of each component holds the block's own DC value as the
// difference; the join recodes it against the previous run's last DC value.
struct RowRun {
  std::vector<JpegEncoderState::SymbolChunk> chunks;
  JpegFrequencies frequency{};
  int32_t firstDc[3] = {0, 0, 0};      // DC coefficient of the run's first block of each component
  size_t firstDcEntry[3] = {0, 0, 0};  // its entry's index in chunks[0]
  int16_t lastDc[3] = {0, 0, 0};       // the predictors after the run's last block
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
  // about five), each holding whole block rows, or less when the rows cannot fill that much;
  // entries are written before they are read, so chunks are not cleared.
  const size_t rowEntries = kMaxEntriesPerBlock * 3 * static_cast<size_t>(blockColumns);
  const size_t runEntries = rowEntries * static_cast<size_t>(endRow - firstRow);
  const size_t chunkCapacity = std::max(rowEntries, std::min<size_t>(size_t{1} << 20, runEntries));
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
    entries[run.firstDcEntry[c]] =
        static_cast<uint32_t>(table) << 24 | static_cast<uint32_t>(symbol) << 16 | (bits & 0xFFFF);
  }
}

}  // namespace

bool RecordJpegSymbols(const ImageBuffer& source, const JpegFrameGeometry& geometry,
                       const std::array<uint8_t, 64> steps[2], JpegEncoderState& state,
                       const DctBasisTable& basis, JpegFrequencies& frequency, int threads,
                       std::vector<JpegSymbolPart>* parts) {
  const int blockRows = geometry.codedHeight / 8;
  const int64_t rowBlocks = int64_t{3} * (geometry.codedWidth / 8);
  const int64_t minimumBlocks =
      static_cast<int64_t>(std::clamp<size_t>(state.minimumBlocksPerPart, 1, size_t{1} << 40));
  const int64_t minimumRows = (minimumBlocks + rowBlocks - 1) / rowBlocks;
  const int runCount = PartsFor(threads, blockRows, minimumRows);
  state.symbolList.clear();
  if (parts) parts->clear();

  std::vector<RowRun> runs(static_cast<size_t>(runCount));
  auto recordPart = [&](int part) {
    const int firstRow = static_cast<int>(int64_t{blockRows} * part / runCount);
    const int endRow = static_cast<int>(int64_t{blockRows} * (part + 1) / runCount);
    try {
      RecordBlockRows(source, geometry, steps, state, basis, firstRow, endRow, runs[part]);
    } catch (const std::bad_alloc&) {
      runs[part].chunks.clear();
      runs[part].ok = false;
    }
  };
  if (runCount == 1) {
    recordPart(0);
  } else {
    RunParts(runCount, recordPart);
  }

  // The join, in row order: the DC entries at each seam are recoded, the counts summed (the
  // same totals the one-pass order counts), the chunks moved into the list.
  for (const RowRun& run : runs) {
    if (!run.ok) return false;
  }
  for (int part = 0; part < runCount; ++part) {
    RowRun& run = runs[part];
    if (part > 0) JoinRun(run, runs[part - 1].lastDc);
    for (int t = 0; t < 4; ++t) {
      for (int s = 0; s < 256; ++s) frequency[t][s] += run.frequency[t][s];
    }
    if (parts) parts->push_back({state.symbolList.size(), run.frequency});
    for (JpegEncoderState::SymbolChunk& chunk : run.chunks) {
      state.symbolList.push_back(std::move(chunk));
    }
  }
  return true;
}

namespace {

// Code words and lengths of the four tables, indexed by table and symbol.
struct CodeTables {
  uint32_t code[4][256];
  uint8_t length[4][256];

  explicit CodeTables(const JpegHuffmanTable tables[4]) {
    for (int t = 0; t < 4; ++t) {
      for (int s = 0; s < 256; ++s) {
        code[t][s] = tables[t].code[s];
        length[t][s] = tables[t].length[s];
      }
    }
  }
};

// Bytes of a part coded apart, grown as needed.
class PartBytes {
 public:
  explicit PartBytes(size_t capacity) : capacity_(std::max<size_t>(capacity, 64)) {
    data_.reset(new uint8_t[capacity_]);
  }
  uint8_t* Room(size_t n) {
    if (capacity_ - size_ < n) {
      capacity_ = capacity_ * 2 + n;
      std::unique_ptr<uint8_t[]> grown(new uint8_t[capacity_]);
      std::memcpy(grown.get(), data_.get(), size_);
      data_ = std::move(grown);
    }
    return data_.get() + size_;
  }
  void Commit(size_t n) { size_ += n; }
  const uint8_t* data() const { return data_.get(); }
  size_t size() const { return size_; }

 private:
  std::unique_ptr<uint8_t[]> data_;
  size_t size_ = 0;
  size_t capacity_;
};

// The bit packer of the second pass: code words and extra bits into a 64-bit accumulator, whole
// bytes out (00 after FF) through Room/Commit of `Sink` once 32 bits are pending.
template <typename Sink>
class BitPacker {
 public:
  explicit BitPacker(Sink& sink) : sink_(sink) {}

  // Starts as though `bits` zero bits came before (a part whose first byte it shares).
  void Preload(int bits) { pending_ = bits; }

  void Code(const JpegEncoderState::SymbolChunk* first, const JpegEncoderState::SymbolChunk* end,
            const CodeTables& tables) {
    for (const JpegEncoderState::SymbolChunk* chunk = first; chunk != end; ++chunk) {
      const uint32_t* list = chunk->entries.get();
      for (size_t e = 0; e < chunk->count; ++e) {
        const uint32_t entry = list[e];
        const int t = static_cast<int>(entry >> 24);
        const int symbol = static_cast<int>((entry >> 16) & 0xFF);
        const int extra = symbol & 15;
        const int length = tables.length[t][symbol];
        accumulator_ = (accumulator_ << length) | tables.code[t][symbol];
        accumulator_ = (accumulator_ << extra) | (entry & 0xFFFF & ((1u << extra) - 1));
        pending_ += length + extra;
        if (pending_ >= 32) EmitBytes();
      }
    }
  }

  // Writes the whole bytes pending; fewer than 8 bits stay.
  void EmitBytes() {
    // At most 63 pending bits: 7 bytes, 14 with stuffing.
    uint8_t* dst = sink_.Room(16);
    size_t n = 0;
    while (pending_ >= 8) {
      pending_ -= 8;
      const uint8_t byte = static_cast<uint8_t>(accumulator_ >> pending_);
      dst[n++] = byte;
      if (byte == 0xFF) dst[n++] = 0;
    }
    sink_.Commit(n);
  }

  // T.81 F.1.2.3: the last byte is completed with 1-bits.
  void Finish() {
    if (pending_ % 8) {
      const int fill = 8 - pending_ % 8;
      accumulator_ = (accumulator_ << fill) | ((1u << fill) - 1);
      pending_ += fill;
    }
    EmitBytes();
  }

  // The bits left after EmitBytes (fewer than 8), in the low bits.
  uint32_t LeftBits() const {
    return static_cast<uint32_t>(accumulator_ & ((uint64_t{1} << pending_) - 1));
  }
  int LeftCount() const { return pending_; }

 private:
  Sink& sink_;
  uint64_t accumulator_ = 0;
  int pending_ = 0;
};

// A part after the first, coded apart. Its first bit falls `offset` bits (0..7) into a byte the
// part before it began: the part's first 8 - offset bits (fewer if the part is shorter) belong
// to that byte and are kept in `head`; `bytes` are the part's whole bytes after it, stuffed;
// `tail` holds the bits of the byte the part leaves unfinished.
struct CodedPart {
  explicit CodedPart(size_t capacity) : bytes(capacity) {}
  uint32_t head = 0;
  int headCount = 0;
  PartBytes bytes;
  size_t firstByte = 0;  // where the whole bytes begin in `bytes` (1 after a shared byte)
  uint32_t tail = 0;
  int tailCount = 0;
};

void CodePartApart(const JpegEncoderState::SymbolChunk* first,
                   const JpegEncoderState::SymbolChunk* end, const CodeTables& tables, int offset,
                   CodedPart& part) {
  BitPacker<PartBytes> packer(part.bytes);
  packer.Preload(offset);
  packer.Code(first, end, tables);
  packer.EmitBytes();
  if (offset == 0) {
    part.tail = packer.LeftBits();
    part.tailCount = packer.LeftCount();
    return;
  }
  const int headBits = 8 - offset;
  if (part.bytes.size() == 0) {
    // The whole part lies within the shared byte: offset zero bits and its own.
    part.headCount = packer.LeftCount() - offset;
    part.head = packer.LeftBits();
    return;
  }
  // The first byte written is the shared one: offset zero bits, then the head. Its leading zero
  // means it was never FF, so no stuffed 00 follows it; the join stuffs the true byte.
  part.head = part.bytes.data()[0] & ((1u << headBits) - 1);
  part.headCount = headBits;
  part.firstByte = 1;
  part.tail = packer.LeftBits();
  part.tailCount = packer.LeftCount();
}

// Bits the entries of one part take: code word and extra bits of every symbol counted.
uint64_t PartBits(const JpegFrequencies& frequency, const JpegHuffmanTable tables[4]) {
  uint64_t bits = 0;
  for (int t = 0; t < 4; ++t) {
    for (int s = 0; s < 256; ++s) {
      bits += static_cast<uint64_t>(frequency[t][s]) * (tables[t].length[s] + (s & 15));
    }
  }
  return bits;
}

// The bytes of a JpegOutput as a Sink of BitPacker.
struct OutputSink {
  JpegOutput& out;
  uint8_t* Room(size_t n) { return out.Room(n); }
  void Commit(size_t n) { out.Commit(n); }
};

// Writes bits (fewer than 8 at a time) to `out` through a carry of fewer than 8 bits.
struct CarryJoin {
  JpegOutput& out;
  uint32_t carry = 0;
  int count = 0;

  void Add(uint32_t bits, int n) {
    carry = (carry << n) | bits;
    count += n;
    if (count == 8) {
      const uint8_t byte = static_cast<uint8_t>(carry);
      out.Byte(byte);
      if (byte == 0xFF) out.Byte(0);
      carry = 0;
      count = 0;
    }
  }
};

}  // namespace

void WriteJpegScanData(JpegOutput& out, const JpegEncoderState& state,
                       const JpegHuffmanTable tables[4], const std::vector<JpegSymbolPart>& parts) {
  const CodeTables codes(tables);
  const JpegEncoderState::SymbolChunk* chunks = state.symbolList.data();
  const size_t chunkCount = state.symbolList.size();
  OutputSink sink{out};
  BitPacker<OutputSink> packer(sink);
  if (parts.size() < 2) {
    packer.Code(chunks, chunks + chunkCount, codes);
    packer.Finish();
    return;
  }

  // Where each part begins: bit offsets from the counts.
  const int count = static_cast<int>(parts.size());
  std::vector<int> offset(static_cast<size_t>(count), 0);
  std::vector<size_t> capacity(static_cast<size_t>(count), 0);
  uint64_t bitsBefore = 0;
  for (int p = 0; p < count; ++p) {
    offset[p] = static_cast<int>(bitsBefore % 8);
    const uint64_t bits = PartBits(parts[p].frequency, tables);
    // Room for the bytes and a few stuffed ones; more is made if needed.
    capacity[p] = static_cast<size_t>(bits / 8 + bits / 1024 + 32);
    bitsBefore += bits;
  }
  auto range = [&](int p) {
    const size_t end = p + 1 < count ? parts[p + 1].firstChunk : chunkCount;
    return std::make_pair(chunks + parts[p].firstChunk, chunks + end);
  };
  std::vector<std::unique_ptr<CodedPart>> coded(static_cast<size_t>(count));
  for (int p = 1; p < count; ++p) coded[p] = std::make_unique<CodedPart>(capacity[p]);
  std::vector<char> failed(static_cast<size_t>(count), 0);
  RunParts(count, [&](int p) {
    const auto [first, end] = range(p);
    if (p == 0) {
      packer.Code(first, end, codes);
      packer.EmitBytes();
      return;
    }
    try {
      CodePartApart(first, end, codes, offset[p], *coded[p]);
    } catch (const std::bad_alloc&) {
      failed[p] = 1;  // a buffer could not grow: the encode fails as out of memory
    }
  });
  for (const char f : failed) {
    if (f) throw std::bad_alloc();
  }

  // The join: each part's head completes the byte the parts before it left open.
  CarryJoin join{out, packer.LeftBits(), packer.LeftCount()};
  for (int p = 1; p < count; ++p) {
    const CodedPart& part = *coded[p];
    if (part.headCount > 0) join.Add(part.head, part.headCount);
    if (part.bytes.size() > part.firstByte) {
      // Whole bytes follow only once the shared byte is complete.
      const uint8_t* data = part.bytes.data() + part.firstByte;
      size_t left = part.bytes.size() - part.firstByte;
      while (left > 0) {
        const size_t n = std::min(left, JpegOutput::kBlockSize);
        std::memcpy(out.Room(n), data, n);
        out.Commit(n);
        data += n;
        left -= n;
      }
    }
    if (part.headCount == 8 - offset[p] || offset[p] == 0) {
      join.carry = part.tail;
      join.count = part.tailCount;
    }
  }
  // T.81 F.1.2.3: the last byte is completed with 1-bits.
  if (join.count > 0) join.Add((1u << (8 - join.count)) - 1, 8 - join.count);
}

}  // namespace kelvaro

#include "formats/inflate.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace kelvaro {

const uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                  31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
const uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
const uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                    33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                    1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
const uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
const uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

const char* InflateErrorText(InflateError error) {
  switch (error) {
    case InflateError::kNone:
      return "no error";
    case InflateError::kInputEnded:
      return "compressed data ended early";
    case InflateError::kCodeLengthCodeOverSubscribed:
      return "over-subscribed code-length code";
    case InflateError::kInvalidCodeLengthCode:
      return "invalid code-length code";
    case InflateError::kRepeatWithoutLength:
      return "length repeat with no length before it";
    case InflateError::kLiteralLengthCodeOverSubscribed:
      return "over-subscribed literal/length code";
    case InflateError::kDistanceCodeOverSubscribed:
      return "over-subscribed distance code";
    case InflateError::kInvalidLiteralLengthCode:
      return "invalid literal/length code";
    case InflateError::kInvalidLiteralLengthSymbol:
      return "invalid literal/length symbol";
    case InflateError::kInvalidDistanceCode:
      return "invalid distance code";
    case InflateError::kInvalidDistanceSymbol:
      return "invalid distance symbol";
    case InflateError::kDistanceTooFarBack:
      return "distance too far back";
  }
  return "unknown inflate error";
}

namespace {

constexpr int kMaxCodeLength = 15;
constexpr int kWindowSize = 32768;

// Root table sizes: a 10-bit literal/length root resolves nearly every symbol of real streams
// in one probe and still fits L1 (4 KiB); distances are fewer and rarer, 8 bits suffice.
// Longer codes continue in a subtable. The subtables of one prefix-free code never need more
// than 2^15 entries in all (their Kraft weights add up to at most 1).
constexpr int kLiteralRootBits = 10;
constexpr int kDistanceRootBits = 8;
constexpr int kCodeLengthRootBits = 7;
constexpr int kLiteralTableSize = (1 << kLiteralRootBits) + (1 << kMaxCodeLength);
constexpr int kDistanceTableSize = (1 << kDistanceRootBits) + (1 << kMaxCodeLength);

// Output buffer: 32 KiB of history, then room for 128 KiB of new output before the history is
// moved down (one 32 KiB move per 128 KiB produced), then slack for the 8-byte copy overrun.
constexpr ptrdiff_t kSpanSize = 1 << 17;
constexpr ptrdiff_t kWrapOffset = kWindowSize + kSpanSize;
constexpr ptrdiff_t kBufferSize = kWrapOffset + 512;
constexpr ptrdiff_t kMaxMatch = 258;

// Table entry, 32 bits:
//   bits 0-7    bits this entry consumes (code length; in a subtable, the length beyond the root)
//   bits 8-11   extra bits of a length or distance symbol; subtable index bits for kSubtable
//   bits 12-15  flags
//   bits 16-31  literal byte, length base, distance base, code-length symbol or subtable offset
constexpr uint32_t kLiteral = 0x1000;
constexpr uint32_t kEndOfBlock = 0x2000;
constexpr uint32_t kSubtable = 0x4000;
constexpr uint32_t kInvalid = 0x8000;

constexpr uint32_t MakeEntry(uint32_t bits, uint32_t extra, uint32_t flags, uint32_t value) {
  return bits | extra << 8 | flags | value << 16;
}

inline uint32_t EntryBits(uint32_t e) { return e & 0xFF; }
inline uint32_t EntryExtra(uint32_t e) { return (e >> 8) & 0xF; }
inline uint32_t EntryValue(uint32_t e) { return e >> 16; }

inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);  // little-endian host assumed: bits come out of byte 0 first
  return v;
}

uint32_t ReverseBits(uint32_t code, int length) {
  uint32_t r = 0;
  for (int i = 0; i < length; ++i) {
    r = r << 1 | (code & 1);
    code >>= 1;
  }
  return r;
}

// Builds a lookup table for the canonical code of RFC 1951 3.2.2. `info` gives the extra,
// flags and value fields of each symbol. Indices are the code bits in reading order (first bit
// read = bit 0). Returns false for an over-subscribed set.
bool BuildTable(uint32_t* table, int rootBits, const uint8_t* lengths, int count,
                const uint32_t* info) {
  int lengthCount[kMaxCodeLength + 1] = {};
  for (int s = 0; s < count; ++s) ++lengthCount[lengths[s]];
  lengthCount[0] = 0;
  int left = 1;
  for (int len = 1; len <= kMaxCodeLength; ++len) {
    left = 2 * left - lengthCount[len];
    if (left < 0) return false;
  }
  uint32_t nextCode[kMaxCodeLength + 2] = {};
  for (int len = 1; len <= kMaxCodeLength; ++len)
    nextCode[len + 1] = (nextCode[len] + lengthCount[len]) << 1;
  uint32_t codes[288];
  for (int s = 0; s < count; ++s) codes[s] = lengths[s] ? nextCode[lengths[s]]++ : 0;

  const uint32_t rootSize = 1u << rootBits;
  const uint32_t invalid = MakeEntry(0, 0, kInvalid, 0);
  std::fill(table, table + rootSize, invalid);
  uint8_t subBits[1 << kLiteralRootBits] = {};
  uint32_t subStart[1 << kLiteralRootBits];
  bool anyLong = false;
  for (int s = 0; s < count; ++s) {
    int len = lengths[s];
    if (len <= rootBits) continue;
    anyLong = true;
    uint32_t prefix = ReverseBits(codes[s] >> (len - rootBits), rootBits);
    subBits[prefix] = std::max<uint8_t>(subBits[prefix], static_cast<uint8_t>(len - rootBits));
  }
  if (anyLong) {
    uint32_t position = rootSize;
    for (uint32_t prefix = 0; prefix < rootSize; ++prefix) {
      if (!subBits[prefix]) continue;
      table[prefix] = MakeEntry(rootBits, subBits[prefix], kSubtable, position);
      subStart[prefix] = position;
      std::fill(table + position, table + position + (1u << subBits[prefix]), invalid);
      position += 1u << subBits[prefix];
    }
  }
  for (int s = 0; s < count; ++s) {
    int len = lengths[s];
    if (!len) continue;
    if (len <= rootBits) {
      uint32_t entry = MakeEntry(len, 0, 0, 0) | info[s];
      for (uint32_t i = ReverseBits(codes[s], len); i < rootSize; i += 1u << len) table[i] = entry;
    } else {
      uint32_t prefix = ReverseBits(codes[s] >> (len - rootBits), rootBits);
      int rest = len - rootBits;
      uint32_t entry = MakeEntry(rest, 0, 0, 0) | info[s];
      uint32_t size = 1u << subBits[prefix];
      uint32_t* sub = table + subStart[prefix];
      for (uint32_t i = ReverseBits(codes[s] & ((1u << rest) - 1), rest); i < size; i += 1u << rest)
        sub[i] = entry;
    }
  }
  return true;
}

struct SymbolInfo {
  uint32_t literal[288];
  uint32_t distance[32];
  uint32_t codeLength[19];
  SymbolInfo() {
    for (int s = 0; s < 256; ++s) literal[s] = MakeEntry(0, 0, kLiteral, s);
    literal[256] = MakeEntry(0, 0, kEndOfBlock, 0);
    for (int s = 257; s < 286; ++s)
      literal[s] = MakeEntry(0, kLengthExtra[s - 257], 0, kLengthBase[s - 257]);
    literal[286] = literal[287] = MakeEntry(0, 0, kInvalid, 0);
    for (int s = 0; s < 30; ++s) distance[s] = MakeEntry(0, kDistanceExtra[s], 0, kDistanceBase[s]);
    distance[30] = distance[31] = MakeEntry(0, 0, kInvalid, 0);
    for (int s = 0; s < 19; ++s) codeLength[s] = MakeEntry(0, 0, 0, s);
  }
};

const SymbolInfo kSymbolInfo;

enum class Step { kContinue, kBlockEnd, kLimit, kError };

}  // namespace

struct Inflater::Context {
  InflateSource* source = nullptr;
  InflateSink* sink = nullptr;
  InflateError error = InflateError::kNone;  // set where a decode fails

  // Bit buffer. Invariants: `bits` (0..63) bits are valid, first bit to read = bit 0. Above
  // them the buffer holds either zeros or the true bits of the bytes at `in` and after. Every
  // whole byte among the valid bits came from the current run and lies just before `in`, so a
  // byte-aligned stop can hand those bytes back (in -= bits / 8).
  uint64_t acc = 0;
  int bits = 0;
  const uint8_t* in = nullptr;
  const uint8_t* inEnd = nullptr;

  // Output: history and new bytes in `buffer`; [flushed, out) not yet given to the sink.
  std::vector<uint8_t> buffer;
  uint8_t* out = nullptr;
  uint8_t* flushed = nullptr;
  int64_t limitOffset = 0;  // buffer offset at which the output limit is reached

  uint32_t literalTable[kLiteralTableSize];
  uint32_t distanceTable[kDistanceTableSize];
  uint32_t codeLengthTable[1 << kCodeLengthRootBits];

  Context() : buffer(kBufferSize) {}

  uint8_t* Base() { return buffer.data(); }
  ptrdiff_t OutOffset() { return out - buffer.data(); }

  void Flush() {
    if (out > flushed) sink->Write(flushed, static_cast<size_t>(out - flushed));
    flushed = out;
  }

  // Hands the output to the sink and keeps the last 32 KiB as history in front.
  void Wrap() {
    Flush();
    ptrdiff_t drop = OutOffset() - kWindowSize;
    std::memmove(Base(), out - kWindowSize, kWindowSize);
    out = flushed = Base() + kWindowSize;
    limitOffset -= drop;
  }

  void CleanBits() { acc &= (uint64_t{1} << bits) - 1; }

  bool Fail(InflateError e) {
    error = e;
    return false;
  }

  // Asks the source for the next run once the current one is used up.
  bool NextRun() {
    source->next = in;
    if (!source->Refill()) return Fail(InflateError::kInputEnded);
    in = source->next;
    inEnd = source->end;
    return true;
  }

  // Takes one more byte into the bit buffer, asking the source for a new run if needed.
  bool FetchByte() {
    if (in == inEnd && !NextRun()) return false;
    acc |= uint64_t{*in++} << bits;
    bits += 8;
    return true;
  }

  bool NeedBits(int n) {
    while (bits < n) {
      if (!FetchByte()) return false;
    }
    return true;
  }

  bool ReadBits(int n, uint32_t& value) {
    if (!NeedBits(n)) return false;
    value = static_cast<uint32_t>(acc & ((uint64_t{1} << n) - 1));
    acc >>= n;
    bits -= n;
    return true;
  }

  // Drops the bits of a partly used byte and hands whole unused bytes back to the run.
  void AlignToByte() {
    in -= bits >> 3;
    acc = 0;
    bits = 0;
  }

  bool ReadByteDirect(uint8_t& b) {
    if (in == inEnd && !NextRun()) return false;
    b = *in++;
    return true;
  }

  // Decodes one symbol, asking for input only while the bits held cannot settle the code: a
  // lookup on the bits held (zeros above them) is final once the code it finds is no longer
  // than the bits held; a pattern that is no code is final at 15 bits. A code of a symbol that
  // never decodes (an invalid entry with a length) fails with `invalidSymbol` once it is whole.
  bool DecodeSlow(const uint32_t* table, int rootBits, uint32_t& result, InflateError invalidCode,
                  InflateError invalidSymbol) {
    for (;;) {
      uint32_t e = table[acc & ((1u << rootBits) - 1)];
      int used = 0;
      if (e & kSubtable) {
        used = rootBits;
        e = table[EntryValue(e) + ((acc >> rootBits) & ((1u << EntryExtra(e)) - 1))];
      }
      if (!(e & kInvalid) || EntryBits(e) != 0) {
        int total = used + static_cast<int>(EntryBits(e));
        if (total <= bits) {
          if (e & kInvalid) return Fail(invalidSymbol);
          acc >>= total;
          bits -= total;
          result = e;
          return true;
        }
      } else if (bits >= kMaxCodeLength) {
        return Fail(invalidCode);
      }
      if (!FetchByte()) return false;
    }
  }

  static void CopyMatch(uint8_t* dst, ptrdiff_t distance, int length) {
    const uint8_t* src = dst - distance;
    if (distance >= 8) {
      // Each 8-byte step reads only bytes already written (distance >= 8); it may write up to
      // 7 bytes past the match, into space that is not yet output.
      uint8_t* end = dst + length;
      do {
        std::memcpy(dst, src, 8);
        dst += 8;
        src += 8;
      } while (dst < end);
    } else if (distance == 1) {
      std::memset(dst, dst[-1], static_cast<size_t>(length));
    } else {
      for (int i = 0; i < length; ++i) dst[i] = src[i];
    }
  }

  bool StoredBlock(bool& limitReached) {
    AlignToByte();
    uint8_t header[4];
    for (uint8_t& b : header) {
      if (!ReadByteDirect(b)) return false;
    }
    int64_t len = header[0] | header[1] << 8;  // NLEN is not checked
    while (len > 0) {
      if (OutOffset() >= kWrapOffset) Wrap();
      if (in == inEnd && !NextRun()) return false;
      int64_t n = std::min<int64_t>(
          {len, inEnd - in, limitOffset - OutOffset(), kWrapOffset - OutOffset()});
      std::memcpy(out, in, static_cast<size_t>(n));
      out += n;
      in += n;
      len -= n;
      if (OutOffset() == limitOffset) {
        limitReached = true;
        return true;
      }
    }
    return true;
  }

  bool FixedTables() {
    uint8_t lengths[288];
    std::fill(lengths, lengths + 144, 8);
    std::fill(lengths + 144, lengths + 256, 9);
    std::fill(lengths + 256, lengths + 280, 7);
    std::fill(lengths + 280, lengths + 288, 8);
    uint8_t distanceLengths[32];
    std::fill(distanceLengths, distanceLengths + 32, 5);
    // RFC 1951 3.2.6: symbols 286, 287 and distances 30, 31 shape the code but never decode.
    return LiteralAndDistanceTables(lengths, 288, distanceLengths, 32);
  }

  bool LiteralAndDistanceTables(const uint8_t* literalLengths, int literalCount,
                                const uint8_t* distanceLengths, int distanceCount) {
    if (!BuildTable(literalTable, kLiteralRootBits, literalLengths, literalCount,
                    kSymbolInfo.literal)) {
      return Fail(InflateError::kLiteralLengthCodeOverSubscribed);
    }
    if (!BuildTable(distanceTable, kDistanceRootBits, distanceLengths, distanceCount,
                    kSymbolInfo.distance)) {
      return Fail(InflateError::kDistanceCodeOverSubscribed);
    }
    return true;
  }

  bool DynamicTables() {
    uint32_t hlit, hdist, hclen;
    if (!ReadBits(5, hlit) || !ReadBits(5, hdist) || !ReadBits(4, hclen)) return false;
    uint8_t codeLengthLengths[19] = {};
    for (uint32_t i = 0; i < hclen + 4; ++i) {
      uint32_t v;
      if (!ReadBits(3, v)) return false;
      codeLengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(v);
    }
    if (!BuildTable(codeLengthTable, kCodeLengthRootBits, codeLengthLengths, 19,
                    kSymbolInfo.codeLength)) {
      return Fail(InflateError::kCodeLengthCodeOverSubscribed);
    }
    uint8_t lengths[320] = {};
    const int total = static_cast<int>(hlit + 257 + hdist + 1);
    int previousLength = 0;
    int n = 0;
    while (n < total) {
      uint32_t e;
      if (!DecodeSlow(codeLengthTable, kCodeLengthRootBits, e, InflateError::kInvalidCodeLengthCode,
                      InflateError::kInvalidCodeLengthCode)) {
        return false;
      }
      int symbol = static_cast<int>(EntryValue(e));
      if (symbol < 16) {
        lengths[n++] = static_cast<uint8_t>(symbol);
        previousLength = symbol;
        continue;
      }
      uint32_t repeat;
      int value = 0;
      if (symbol == 16) {
        if (n == 0) return Fail(InflateError::kRepeatWithoutLength);
        if (!ReadBits(2, repeat)) return false;
        repeat += 3;
        value = previousLength;
      } else if (symbol == 17) {
        if (!ReadBits(3, repeat)) return false;
        repeat += 3;
        previousLength = 0;
      } else {
        if (!ReadBits(7, repeat)) return false;
        repeat += 11;
        previousLength = 0;
      }
      // Lengths past the end of the sequence are dropped.
      int stop = std::min<int>(total, n + static_cast<int>(repeat));
      std::fill(lengths + n, lengths + stop, static_cast<uint8_t>(value));
      n = stop;
    }
    const int literalCount = std::min<int>(static_cast<int>(hlit) + 257, 286);
    const int distanceCount = std::min<int>(static_cast<int>(hdist) + 1, 30);
    return LiteralAndDistanceTables(lengths, literalCount, lengths + hlit + 257, distanceCount);
  }

  // The hot loop. Assumptions that let it run without checks inside an iteration: at least 8
  // input bytes remain in the run (one unaligned 64-bit refill), and at least 258 bytes of
  // output space remain before both the wrap point and the output limit. One refill gives at
  // least 56 bits: literal/length code (15) + length extra (5) + distance code (15) + distance
  // extra (13) = 48.
  Step FastLoop() {
    const ptrdiff_t stopOffset = std::min<int64_t>(limitOffset, kWrapOffset);
    if (stopOffset < kMaxMatch) return Step::kContinue;
    uint8_t* const fastOutEnd = Base() + (stopOffset - kMaxMatch);
    const uint8_t* const base = Base();
    uint64_t a = acc;
    int b = bits;
    const uint8_t* p = in;
    uint8_t* o = out;
    Step step = Step::kContinue;
    const uint32_t* lit = literalTable;
    const uint32_t* dist = distanceTable;
    while (inEnd - p >= 8 && o <= fastOutEnd) {
      a |= Load64(p) << b;
      p += (63 - b) >> 3;
      b |= 56;
      uint32_t e = lit[a & ((1u << kLiteralRootBits) - 1)];
      if (e & kSubtable) {
        a >>= kLiteralRootBits;
        b -= kLiteralRootBits;
        e = lit[EntryValue(e) + (a & ((1u << EntryExtra(e)) - 1))];
      }
      a >>= EntryBits(e);
      b -= static_cast<int>(EntryBits(e));
      if (e & kLiteral) {
        *o++ = static_cast<uint8_t>(EntryValue(e));
        // A second literal needs no refill: at least 56 - 15 = 41 bits remain.
        uint32_t e2 = lit[a & ((1u << kLiteralRootBits) - 1)];
        if ((e2 & (kLiteral | kSubtable)) == kLiteral) {
          a >>= EntryBits(e2);
          b -= static_cast<int>(EntryBits(e2));
          *o++ = static_cast<uint8_t>(EntryValue(e2));
        }
        continue;
      }
      if (e & (kEndOfBlock | kInvalid)) {
        if (e & kEndOfBlock) {
          step = Step::kBlockEnd;
        } else {
          step = Step::kError;
          error = EntryBits(e) ? InflateError::kInvalidLiteralLengthSymbol
                               : InflateError::kInvalidLiteralLengthCode;
        }
        break;
      }
      uint32_t extra = EntryExtra(e);
      int length = static_cast<int>(EntryValue(e) + (a & ((1u << extra) - 1)));
      a >>= extra;
      b -= static_cast<int>(extra);
      uint32_t d = dist[a & ((1u << kDistanceRootBits) - 1)];
      if (d & kSubtable) {
        a >>= kDistanceRootBits;
        b -= kDistanceRootBits;
        d = dist[EntryValue(d) + (a & ((1u << EntryExtra(d)) - 1))];
      }
      if (d & kInvalid) {
        step = Step::kError;
        error = EntryBits(d) ? InflateError::kInvalidDistanceSymbol
                             : InflateError::kInvalidDistanceCode;
        break;
      }
      a >>= EntryBits(d);
      b -= static_cast<int>(EntryBits(d));
      extra = EntryExtra(d);
      ptrdiff_t distance = static_cast<ptrdiff_t>(EntryValue(d) + (a & ((1u << extra) - 1)));
      a >>= extra;
      b -= static_cast<int>(extra);
      if (distance > o - base) {
        step = Step::kError;
        error = InflateError::kDistanceTooFarBack;
        break;
      }
      CopyMatch(o, distance, length);
      o += length;
    }
    acc = a;
    bits = b;
    in = p;
    out = o;
    CleanBits();
    return step;
  }

  // One symbol with exact input demand and exact output limit.
  Step SlowStep() {
    if (OutOffset() > kWrapOffset - kMaxMatch) Wrap();
    uint32_t e;
    if (!DecodeSlow(literalTable, kLiteralRootBits, e, InflateError::kInvalidLiteralLengthCode,
                    InflateError::kInvalidLiteralLengthSymbol)) {
      return Step::kError;
    }
    if (e & kLiteral) {
      *out++ = static_cast<uint8_t>(EntryValue(e));
      return OutOffset() == limitOffset ? Step::kLimit : Step::kContinue;
    }
    if (e & kEndOfBlock) return Step::kBlockEnd;
    uint32_t extra;
    if (!ReadBits(static_cast<int>(EntryExtra(e)), extra)) return Step::kError;
    int length = static_cast<int>(EntryValue(e) + extra);
    uint32_t d;
    if (!DecodeSlow(distanceTable, kDistanceRootBits, d, InflateError::kInvalidDistanceCode,
                    InflateError::kInvalidDistanceSymbol)) {
      return Step::kError;
    }
    if (!ReadBits(static_cast<int>(EntryExtra(d)), extra)) return Step::kError;
    ptrdiff_t distance = static_cast<ptrdiff_t>(EntryValue(d) + extra);
    if (distance > OutOffset()) {
      error = InflateError::kDistanceTooFarBack;
      return Step::kError;
    }
    int64_t room = limitOffset - OutOffset();
    if (room <= length) {
      CopyMatch(out, distance, static_cast<int>(room));
      out += room;
      return Step::kLimit;
    }
    CopyMatch(out, distance, length);
    out += length;
    return Step::kContinue;
  }

  Step HuffmanBlock() {
    for (;;) {
      Step step = FastLoop();
      if (step != Step::kContinue) return step;
      step = SlowStep();
      if (step != Step::kContinue) return step;
    }
  }

  InflateResult Stream() {
    uint8_t header;
    if (!ReadByteDirect(header) || !ReadByteDirect(header))
      return InflateResult::kDataError;  // CMF, FLG
    uint32_t final = 0;
    do {
      uint32_t type;
      if (!ReadBits(1, final) || !ReadBits(2, type)) return InflateResult::kDataError;
      Step step = Step::kBlockEnd;
      if (type == 0) {
        bool limitReached = false;
        if (!StoredBlock(limitReached)) return InflateResult::kDataError;
        if (limitReached) return InflateResult::kOutputLimit;
      } else if (type == 1 || type == 2) {
        if (!(type == 1 ? FixedTables() : DynamicTables())) return InflateResult::kDataError;
        step = HuffmanBlock();
      }
      // BTYPE 3: an empty block.
      if (step == Step::kError) return InflateResult::kDataError;
      if (step == Step::kLimit) return InflateResult::kOutputLimit;
    } while (!final);
    AlignToByte();
    for (int i = 0; i < 4; ++i) {  // Adler-32, not checked
      uint8_t b;
      if (!ReadByteDirect(b)) return InflateResult::kDataError;
    }
    return InflateResult::kStreamEnd;
  }
};

Inflater::Inflater() : context_(std::make_unique<Context>()) {}
Inflater::~Inflater() = default;

InflateError Inflater::error() const { return context_->error; }

InflateResult Inflater::InflateStream(InflateSource& source, InflateSink& sink,
                                      int64_t outputLimit) {
  Context& c = *context_;
  c.error = InflateError::kNone;
  if (outputLimit <= 0) return InflateResult::kOutputLimit;
  c.source = &source;
  c.sink = &sink;
  c.in = source.next;
  c.inEnd = source.end;
  c.acc = 0;
  c.bits = 0;
  c.out = c.flushed = c.Base();
  c.limitOffset = outputLimit;
  InflateResult result = c.Stream();
  if (result != InflateResult::kDataError) c.error = InflateError::kNone;
  c.Flush();
  // Whole bytes still in the bit buffer were never needed; they go back to the run.
  source.next = c.in - (c.bits >> 3);
  source.end = c.inEnd;
  return result;
}

}  // namespace kelvaro

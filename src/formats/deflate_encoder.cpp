#include "formats/deflate_encoder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace kelvaro {

namespace {

// Format notes (RFC 1951 3.2.5). A block is a sequence of symbols from two alphabets. The
// literal/length alphabet has 286 symbols: 0-255 are literal bytes, 256 ends the block, 257-285
// start a match and give its length (3-258) as a base plus extra bits. Each match symbol is
// followed by a distance symbol (0-29) giving the distance back (1-32768), again as a base plus
// extra bits.
constexpr int kLiteralLengthSymbols = 286;
constexpr int kDistanceSymbols = 30;
constexpr int kCodeLengthSymbols = 19;
constexpr int kEndOfBlock = 256;
constexpr int kMinMatch = 3;
constexpr int kMaxMatch = 258;
constexpr uint32_t kWindowSize = 32768;
constexpr uint32_t kWindowMask = kWindowSize - 1;
// Heads of the hash chains: 2^15 chains over 3-byte prefixes, as zlib's default memory level
// uses; more chains cost cache misses on every insertion, fewer make longer, mixed chains.
constexpr int kHashBits = 15;

constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {
    1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
    193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// RFC 1951 3.2.7: the order in which the code-length code lengths are sent.
constexpr uint8_t kCodeLengthOrder[kCodeLengthSymbols] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                          11, 4,  12, 3, 13, 2, 14, 1, 15};

struct SymbolTables {
  uint8_t lengthSymbol[kMaxMatch + 1];  // match length -> literal/length symbol - 257
  uint8_t distanceLow[512];             // distance - 1 < 512 -> distance symbol
  uint8_t distanceHigh[256];            // (distance - 1) >> 7 -> distance symbol, above 512
  constexpr SymbolTables() : lengthSymbol(), distanceLow(), distanceHigh() {
    for (int s = 0; s < 29; ++s) {
      const int last = s == 28 ? kMaxMatch : kLengthBase[s + 1] - 1;
      for (int len = kLengthBase[s]; len <= last; ++len)
        lengthSymbol[len] = static_cast<uint8_t>(s);
    }
    // Length 258 has its own symbol 285, though 227 + 31 would also reach it through 284.
    lengthSymbol[kMaxMatch] = 28;
    for (int s = 0; s < kDistanceSymbols; ++s) {
      const int first = kDistanceBase[s] - 1;
      const int last = first + (1 << kDistanceExtra[s]) - 1;
      for (int d = first; d <= last; ++d) {
        if (d < 512)
          distanceLow[d] = static_cast<uint8_t>(s);
        else
          distanceHigh[d >> 7] = static_cast<uint8_t>(s);
      }
    }
  }
};
constexpr SymbolTables kSymbols;

inline int DistanceSymbol(uint32_t distance) {
  const uint32_t d = distance - 1;
  return d < 512 ? kSymbols.distanceLow[d] : kSymbols.distanceHigh[d >> 7];
}

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// The hash of the prefix of a position: its first 3 or 4 bytes (`prefixMask`).
inline uint32_t HashPrefix(const uint8_t* p, uint32_t prefixMask) {
  return ((Load32(p) & prefixMask) * 0x9E3779B1u) >> (32 - kHashBits);
}

// How many bytes a[0..] and b[0..] share, up to `limit`.
inline int MatchLength(const uint8_t* a, const uint8_t* b, int limit) {
  int n = 0;
  while (n + 8 <= limit) {
    const uint64_t x = Load64(a + n) ^ Load64(b + n);
    if (x != 0) return n + (__builtin_ctzll(x) >> 3);
    n += 8;
  }
  while (n < limit && a[n] == b[n]) ++n;
  return n;
}

uint32_t ReverseBits(uint32_t code, int length) {
  uint32_t r = 0;
  for (int i = 0; i < length; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// RFC 1951 3.2.2: canonical codes from code lengths, bit-reversed because deflate sends Huffman
// codes starting with their most significant bit into a stream that fills bytes from bit 0.
void CanonicalCodes(const uint8_t* lengths, int n, uint16_t* codes) {
  int count[16] = {};
  for (int i = 0; i < n; ++i) ++count[lengths[i]];
  count[0] = 0;
  int next[16] = {};
  int code = 0;
  for (int bits = 1; bits < 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  for (int i = 0; i < n; ++i) {
    codes[i] = lengths[i] ? static_cast<uint16_t>(
                                ReverseBits(static_cast<uint32_t>(next[lengths[i]]++), lengths[i]))
                          : 0;
  }
}

// Bits into bytes, least significant bit first. The output has been sized for the worst case
// beforehand, so Put never checks room.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : out_(out) {}
  // n <= 32.
  void Put(uint32_t value, int n) {
    bits_ |= uint64_t{value} << count_;
    count_ += n;
    if (count_ >= 32) {
      const uint32_t low = static_cast<uint32_t>(bits_);
      std::memcpy(out_, &low, 4);
      out_ += 4;
      bits_ >>= 32;
      count_ -= 32;
    }
  }
  // Pads with zero bits to the next byte boundary and writes out every whole byte.
  void AlignToByte() {
    count_ = (count_ + 7) & ~7;
    while (count_ > 0) {
      *out_++ = static_cast<uint8_t>(bits_);
      bits_ >>= 8;
      count_ -= 8;
    }
    bits_ = 0;
    count_ = 0;
  }
  // Only after AlignToByte.
  void PutBytes(const uint8_t* data, size_t n) {
    std::memcpy(out_, data, n);
    out_ += n;
  }
  uint8_t* position() const { return out_; }

 private:
  uint8_t* out_;
  uint64_t bits_ = 0;
  int count_ = 0;
};

// One block's symbols as the matcher found them: a literal is (byte, distance 0), a match
// (length, distance 1..32768).
struct BlockSymbols {
  std::array<uint16_t, kDeflateBlockSymbols> value;
  std::array<uint16_t, kDeflateBlockSymbols> distance;
  std::array<uint32_t, kLiteralLengthSymbols> literalFreq;
  std::array<uint32_t, kDistanceSymbols> distanceFreq;
  size_t count = 0;
  size_t rawBytes = 0;  // input bytes the symbols cover
  void Reset() {
    count = rawBytes = 0;
    literalFreq.fill(0);
    distanceFreq.fill(0);
  }
  void Literal(uint8_t byte) {
    value[count] = byte;
    distance[count++] = 0;
    ++literalFreq[byte];
    ++rawBytes;
  }
  void Match(int length, uint32_t dist) {
    value[count] = static_cast<uint16_t>(length);
    distance[count++] = static_cast<uint16_t>(dist);
    ++literalFreq[static_cast<size_t>(257 + kSymbols.lengthSymbol[length])];
    ++distanceFreq[static_cast<size_t>(DistanceSymbol(dist))];
    rawBytes += static_cast<size_t>(length);
  }
  bool Full() const { return count == kDeflateBlockSymbols; }
};

// A Huffman code ready to send: lengths and bit-reversed codes.
template <int N>
struct Code {
  uint8_t length[N] = {};
  uint16_t code[N] = {};
  void Finish() { CanonicalCodes(length, N, code); }
};

// Bits the symbols take with the given code lengths, extra bits included.
uint64_t SymbolBits(const BlockSymbols& s, const uint8_t* litLengths, const uint8_t* distLengths) {
  uint64_t bits = 0;
  for (int i = 0; i < kLiteralLengthSymbols; ++i) {
    const int extra = i >= 257 ? kLengthExtra[i - 257] : 0;
    bits += uint64_t{s.literalFreq[static_cast<size_t>(i)]} *
            static_cast<uint64_t>(litLengths[i] + extra);
  }
  for (int i = 0; i < kDistanceSymbols; ++i) {
    bits += uint64_t{s.distanceFreq[static_cast<size_t>(i)]} *
            static_cast<uint64_t>(distLengths[i] + kDistanceExtra[i]);
  }
  return bits;
}

// LitN is 288 for the fixed code, which defines two more (unused) symbols that take part in its
// canonical assignment.
template <int LitN>
void PutSymbols(BitWriter& w, const BlockSymbols& s, const Code<LitN>& lit,
                const Code<kDistanceSymbols>& dist) {
  for (size_t i = 0; i < s.count; ++i) {
    const uint32_t v = s.value[i];
    const uint32_t d = s.distance[i];
    if (d == 0) {
      w.Put(lit.code[v], lit.length[v]);
      continue;
    }
    const int ls = kSymbols.lengthSymbol[v];
    const int lsym = 257 + ls;
    w.Put(lit.code[lsym] | ((v - kLengthBase[ls]) << lit.length[lsym]),
          lit.length[lsym] + kLengthExtra[ls]);
    const int ds = DistanceSymbol(d);
    w.Put(dist.code[ds] | ((d - kDistanceBase[ds]) << dist.length[ds]),
          dist.length[ds] + kDistanceExtra[ds]);
  }
  w.Put(lit.code[kEndOfBlock], lit.length[kEndOfBlock]);
}

// RFC 1951 3.2.7: the literal/length and distance code lengths as one sequence, run-length coded
// with the code-length symbols 16 (repeat the previous length 3-6 times), 17 (3-10 zeros) and 18
// (11-138 zeros). Each entry is symbol | extra value << 8.
int RunLengthCode(const uint8_t* lengths, int n, uint16_t* out, uint32_t* freq) {
  int count = 0;
  auto emit = [&](int symbol, int extra) {
    out[count++] = static_cast<uint16_t>(symbol | extra << 8);
    ++freq[symbol];
  };
  int i = 0;
  while (i < n) {
    const int len = lengths[i];
    int run = 1;
    while (i + run < n && lengths[i + run] == len) ++run;
    i += run;
    if (len == 0) {
      while (run >= 11) {
        const int r = std::min(run, 138);
        emit(18, r - 11);
        run -= r;
      }
      if (run >= 3) {
        emit(17, run - 3);
        run = 0;
      }
      while (run-- > 0) emit(0, 0);
    } else {
      emit(len, 0);
      --run;
      while (run >= 3) {
        const int r = std::min(run, 6);
        emit(16, r - 3);
        run -= r;
      }
      while (run-- > 0) emit(len, 0);
    }
  }
  return count;
}

// Makes sure a code has at least two used symbols: some decoders refuse a code of a single
// symbol, and a distance code with none would otherwise be sent empty.
void KeepTwoSymbols(uint32_t* freq, int n) {
  int used = 0;
  for (int i = 0; i < n && used < 2; ++i) used += freq[i] != 0;
  for (int i = 0; i < n && used < 2; ++i) {
    if (freq[i] == 0) {
      freq[i] = 1;
      ++used;
    }
  }
}

class Encoder {
 public:
  Encoder(const uint8_t* data, size_t size, const DeflateEffort& effort, BitWriter& writer)
      : data_(data),
        size_(size),
        effort_(effort),
        w_(writer),
        head_(size_t{1} << kHashBits, 0),
        prev_(kWindowSize, 0) {
    effort_.minLength = std::clamp(effort_.minLength, kMinMatch, kMaxMatch);
    prefixMask_ = effort_.minLength >= 4 ? 0xFFFFFFFFu : 0xFFFFFFu;
    symbols_.Reset();
  }

  void Run() {
    if (size_ == 0) {
      // One final fixed block holding only the end of block.
      w_.Put(1 | 1 << 1, 3);
      w_.Put(0, 7);
      return;
    }
    Match();
    FlushBlock(true);
  }

 private:
  // Inserts position `pos` into its hash chain and returns the previous head (position + 1,
  // 0 for none). Needs 4 readable bytes at pos.
  uint32_t Insert(size_t pos) {
    uint32_t& slot = head_[HashPrefix(data_ + pos, prefixMask_)];
    const uint32_t previous = slot;
    prev_[pos & kWindowMask] = previous;
    slot = static_cast<uint32_t>(pos + 1);
    return previous;
  }

  // The longest match for `pos` along the chain starting at `candidate` (a position + 1) that is
  // longer than `best`: its length in `best`, its distance returned (0 when none is longer).
  // Needs pos + 4 <= size.
  uint32_t LongestMatch(size_t pos, uint32_t candidate, int& best, int chain) const {
    const int limit = static_cast<int>(std::min<size_t>(kMaxMatch, size_ - pos));
    if (best >= limit) return 0;
    const uint8_t* here = data_ + pos;
    const uint32_t here32 = Load32(here);
    const int nice = std::min(effort_.niceLength, limit);
    uint32_t bestDistance = 0;
    while (candidate != 0 && chain-- > 0) {
      const size_t c = candidate - 1;
      const size_t distance = pos - c;
      if (distance > kWindowSize) break;
      const uint8_t* there = data_ + c;
      // The byte that would make this match longer than the best one rejects most candidates.
      if (there[best] == here[best] && ((Load32(there) ^ here32) & prefixMask_) == 0) {
        const int length = 3 + MatchLength(there + 3, here + 3, limit - 3);
        if (length > best) {
          best = length;
          bestDistance = static_cast<uint32_t>(distance);
          if (length >= nice) break;
        }
      }
      candidate = prev_[c & kWindowMask];
    }
    return bestDistance;
  }

  void Literal(size_t pos) {
    symbols_.Literal(data_[pos]);
    if (symbols_.Full()) FlushBlock(false);
  }
  void EmitMatch(int length, uint32_t distance) {
    symbols_.Match(length, distance);
    if (symbols_.Full()) FlushBlock(false);
  }

  // LZ77 with one step of lazy evaluation, as zlib's deflate_slow: the match found at a position
  // is held back until the next position has been searched; if that one is longer, the held byte
  // goes out as a literal and the new match is held instead.
  void Match() {
    // Positions from which 4 bytes can be read take part in matching; the last 3 bytes at most
    // go out as literals.
    const size_t matchEnd = size_ >= 4 ? size_ - 3 : 0;
    size_t pos = 0;
    int heldLength = 0;  // the held match, starting at pos - 1, or 0
    uint32_t heldDistance = 0;
    bool heldLiteral = false;  // pos - 1 still has to go out
    while (pos < matchEnd) {
      const uint32_t candidate = Insert(pos);
      int length = kMinMatch - 1;
      uint32_t distance = 0;
      if (heldLength < effort_.lazyLimit) {
        const int chain =
            heldLength >= effort_.goodLength ? effort_.maxChain >> 2 : effort_.maxChain;
        int best = std::max(heldLength, kMinMatch - 1);
        distance = LongestMatch(pos, candidate, best, chain);
        if (distance != 0) length = best;
        // A 3-byte match far back costs more bits than three literals, as zlib's TOO_FAR says.
        if (length == kMinMatch && distance > 4096) distance = 0;
        if (length < effort_.minLength) distance = 0;
        if (distance == 0) length = kMinMatch - 1;
      }
      if (heldLength >= kMinMatch && length <= heldLength) {
        EmitMatch(heldLength, heldDistance);
        // Index the positions inside the match, then go on after it.
        const size_t end = pos - 1 + static_cast<size_t>(heldLength);
        const size_t insertEnd = std::min(end, matchEnd);
        for (size_t p = pos + 1; p < insertEnd; ++p) Insert(p);
        pos = end;
        heldLength = 0;
        heldLiteral = false;
        continue;
      }
      if (heldLiteral) Literal(pos - 1);
      heldLiteral = true;
      heldLength = distance != 0 ? length : 0;
      heldDistance = distance;
      ++pos;
    }
    if (heldLength >= kMinMatch) {
      EmitMatch(heldLength, heldDistance);
      pos = pos - 1 + static_cast<size_t>(heldLength);
    } else if (heldLiteral) {
      Literal(pos - 1);
    }
    for (; pos < size_; ++pos) Literal(pos);
  }

  // Sends the symbols gathered so far as one block in whichever form is smallest.
  void FlushBlock(bool final) {
    BlockSymbols& s = symbols_;
    ++s.literalFreq[kEndOfBlock];
    KeepTwoSymbols(s.literalFreq.data(), kLiteralLengthSymbols);
    KeepTwoSymbols(s.distanceFreq.data(), kDistanceSymbols);

    Code<kLiteralLengthSymbols> lit;
    Code<kDistanceSymbols> dist;
    BuildHuffmanLengths(s.literalFreq.data(), kLiteralLengthSymbols, 15, lit.length);
    BuildHuffmanLengths(s.distanceFreq.data(), kDistanceSymbols, 15, dist.length);
    int hlit = kLiteralLengthSymbols;
    while (hlit > 257 && lit.length[hlit - 1] == 0) --hlit;
    int hdist = kDistanceSymbols;
    while (hdist > 1 && dist.length[hdist - 1] == 0) --hdist;

    uint8_t all[kLiteralLengthSymbols + kDistanceSymbols];
    std::memcpy(all, lit.length, static_cast<size_t>(hlit));
    std::memcpy(all + hlit, dist.length, static_cast<size_t>(hdist));
    uint16_t rle[kLiteralLengthSymbols + kDistanceSymbols];
    uint32_t clFreq[kCodeLengthSymbols] = {};
    const int rleCount = RunLengthCode(all, hlit + hdist, rle, clFreq);
    Code<kCodeLengthSymbols> cl;
    BuildHuffmanLengths(clFreq, kCodeLengthSymbols, 7, cl.length);
    int hclen = kCodeLengthSymbols;
    while (hclen > 4 && cl.length[kCodeLengthOrder[hclen - 1]] == 0) --hclen;

    uint64_t dynamicBits = 3 + 5 + 5 + 4 + 3 * static_cast<uint64_t>(hclen);
    for (int i = 0; i < kCodeLengthSymbols; ++i) {
      const int extra = i == 16 ? 2 : i == 17 ? 3 : i == 18 ? 7 : 0;
      dynamicBits += uint64_t{clFreq[i]} * static_cast<uint64_t>(cl.length[i] + extra);
    }
    dynamicBits += SymbolBits(s, lit.length, dist.length);

    // The fixed code (RFC 1951 3.2.6), counted with the real symbol counts.
    static constexpr Code<kLiteralLengthSymbols> kFixedLit = [] {
      Code<kLiteralLengthSymbols> c;
      for (int i = 0; i < kLiteralLengthSymbols; ++i)
        c.length[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
      return c;
    }();
    uint8_t fixedDist[kDistanceSymbols];
    std::fill(fixedDist, fixedDist + kDistanceSymbols, 5);
    const uint64_t fixedBits = 3 + SymbolBits(s, kFixedLit.length, fixedDist);

    // Stored: header bits, padding to a byte (counted as the worst case), LEN and NLEN per
    // 65535 bytes.
    const uint64_t storedBlocks = std::max<uint64_t>(1, (s.rawBytes + 65534) / 65535);
    const uint64_t storedBits = storedBlocks * (3 + 7 + 32) + 8 * uint64_t{s.rawBytes};

    if (storedBits <= fixedBits && storedBits <= dynamicBits) {
      const uint8_t* p = data_ + blockStart_;
      size_t left = s.rawBytes;
      do {
        const size_t n = std::min<size_t>(left, 65535);
        left -= n;
        w_.Put((final && left == 0) ? 1 : 0, 3);
        w_.AlignToByte();
        const uint8_t header[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                   static_cast<uint8_t>(~n), static_cast<uint8_t>(~n >> 8)};
        w_.PutBytes(header, 4);
        w_.PutBytes(p, n);
        p += n;
      } while (left > 0);
    } else if (fixedBits <= dynamicBits) {
      w_.Put((final ? 1 : 0) | 1 << 1, 3);
      static const Code<kLiteralLengthSymbols + 2> kFixedLitCodes = [] {
        Code<kLiteralLengthSymbols + 2> c;
        std::memcpy(c.length, kFixedLit.length, kLiteralLengthSymbols);
        c.length[kLiteralLengthSymbols] = c.length[kLiteralLengthSymbols + 1] = 8;
        c.Finish();
        return c;
      }();
      static const Code<kDistanceSymbols> kFixedDistCodes = [] {
        Code<kDistanceSymbols> c;
        for (int i = 0; i < kDistanceSymbols; ++i) c.length[i] = 5;
        c.Finish();
        return c;
      }();
      PutSymbols(w_, s, kFixedLitCodes, kFixedDistCodes);
    } else {
      w_.Put((final ? 1 : 0) | 2 << 1, 3);
      w_.Put(static_cast<uint32_t>(hlit - 257), 5);
      w_.Put(static_cast<uint32_t>(hdist - 1), 5);
      w_.Put(static_cast<uint32_t>(hclen - 4), 4);
      for (int i = 0; i < hclen; ++i) w_.Put(cl.length[kCodeLengthOrder[i]], 3);
      cl.Finish();
      for (int i = 0; i < rleCount; ++i) {
        const int symbol = rle[i] & 0xFF;
        const uint32_t extra = rle[i] >> 8;
        w_.Put(cl.code[symbol], cl.length[symbol]);
        if (symbol == 16)
          w_.Put(extra, 2);
        else if (symbol == 17)
          w_.Put(extra, 3);
        else if (symbol == 18)
          w_.Put(extra, 7);
      }
      lit.Finish();
      dist.Finish();
      PutSymbols(w_, s, lit, dist);
    }
    blockStart_ += s.rawBytes;
    s.Reset();
  }

  const uint8_t* data_;
  size_t size_;
  DeflateEffort effort_;
  BitWriter& w_;
  std::vector<uint32_t> head_;  // hash -> most recent position + 1 with that hash, 0 for none
  std::vector<uint32_t> prev_;  // position & kWindowMask -> the chain's next older position + 1
  uint32_t prefixMask_ = 0xFFFFFFu;  // the prefix bytes hashed and compared first
  BlockSymbols symbols_;
  size_t blockStart_ = 0;  // first input byte of the block being gathered
};

}  // namespace

void BuildHuffmanLengths(const uint32_t* freq, int n, int maxBits, uint8_t* lengths) {
  std::fill(lengths, lengths + n, uint8_t{0});
  // (count, symbol), sorted by count; after the Moffat-Katajainen pass `key` holds code lengths.
  struct Entry {
    uint32_t key;
    uint16_t symbol;
  };
  Entry a[320];
  int used = 0;
  for (int i = 0; i < n; ++i) {
    if (freq[i] != 0) a[used++] = {freq[i], static_cast<uint16_t>(i)};
  }
  if (used == 0) return;
  if (used == 1) {
    lengths[a[0].symbol] = 1;
    return;
  }
  std::sort(a, a + used, [](const Entry& x, const Entry& y) {
    return x.key != y.key ? x.key < y.key : x.symbol < y.symbol;
  });
  // In-place minimum-redundancy code lengths (Moffat and Katajainen, "In-place calculation of
  // minimum-redundancy codes", 1995): first the internal node weights with parent pointers, then
  // the depths of the internal nodes, then the depths of the leaves.
  a[0].key += a[1].key;
  int root = 0, leaf = 2;
  for (int next = 1; next < used - 1; ++next) {
    if (leaf >= used || a[root].key < a[leaf].key) {
      a[next].key = a[root].key;
      a[root++].key = static_cast<uint32_t>(next);
    } else {
      a[next].key = a[leaf++].key;
    }
    if (leaf >= used || (root < next && a[root].key < a[leaf].key)) {
      a[next].key += a[root].key;
      a[root++].key = static_cast<uint32_t>(next);
    } else {
      a[next].key += a[leaf++].key;
    }
  }
  a[used - 2].key = 0;
  for (int next = used - 3; next >= 0; --next) a[next].key = a[a[next].key].key + 1;
  int available = 1, usedNodes = 0, depth = 0;
  root = used - 2;
  int next = used - 1;
  while (available > 0) {
    while (root >= 0 && static_cast<int>(a[root].key) == depth) {
      ++usedNodes;
      --root;
    }
    while (available > usedNodes) {
      a[next--].key = static_cast<uint32_t>(depth);
      --available;
    }
    available = 2 * usedNodes;
    ++depth;
    usedNodes = 0;
  }
  // Length limit: lengths above maxBits become maxBits, then the Kraft sum is brought back to
  // exactly 1 by lengthening the longest codes below the limit, one at a time.
  int count[33] = {};
  for (int i = 0; i < used; ++i) ++count[std::min<uint32_t>(a[i].key, 32)];
  for (int len = maxBits + 1; len <= 32; ++len) {
    count[maxBits] += count[len];
    count[len] = 0;
  }
  uint64_t total = 0;
  for (int len = 1; len <= maxBits; ++len)
    total += uint64_t{static_cast<uint32_t>(count[len])} << (maxBits - len);
  while (total > (uint64_t{1} << maxBits)) {
    --count[maxBits];
    for (int len = maxBits - 1; len > 0; --len) {
      if (count[len] != 0) {
        --count[len];
        count[len + 1] += 2;
        break;
      }
    }
    --total;
  }
  // The least frequent symbols (first in `a`) take the longest codes.
  int k = 0;
  for (int len = maxBits; len > 0; --len) {
    for (int j = count[len]; j > 0; --j) lengths[a[k++].symbol] = static_cast<uint8_t>(len);
  }
}

uint32_t Adler32(const uint8_t* data, size_t size, uint32_t adler) {
  // 5552 is the largest run for which the sums cannot overflow 32 bits before the modulo.
  constexpr uint32_t kBase = 65521;
  constexpr size_t kRun = 5552;
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  while (size > 0) {
    const size_t n = std::min(size, kRun);
    size -= n;
    for (size_t i = 0; i < n; ++i) {
      a += data[i];
      b += a;
    }
    data += n;
    a %= kBase;
    b %= kBase;
  }
  return b << 16 | a;
}

void DeflateZlib(const uint8_t* data, size_t size, std::vector<uint8_t>& out,
                 const DeflateEffort& effort) {
  // Worst case: every block stored (5 bytes per 65535 and per block of at least
  // kDeflateBlockSymbols input bytes), plus the wrapper and the bit writer's 4-byte stores.
  const size_t bound = size + 5 * (size / kDeflateBlockSymbols + size / 65535 + 2) + 64;
  const size_t start = out.size();
  out.resize(start + bound);
  uint8_t* p = out.data() + start;
  *p++ = 0x78;  // RFC 1950 2.2: deflate, 32 KiB window
  *p++ = 0x9C;  // default level; 0x789C is a multiple of 31
  BitWriter writer(p);
  Encoder encoder(data, size, effort, writer);
  encoder.Run();
  writer.AlignToByte();
  p = writer.position();
  const uint32_t adler = Adler32(data, size);
  for (int shift = 24; shift >= 0; shift -= 8) *p++ = static_cast<uint8_t>(adler >> shift);
  out.resize(static_cast<size_t>(p - out.data()));
}

}  // namespace kelvaro

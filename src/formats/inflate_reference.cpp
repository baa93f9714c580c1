#include "formats/inflate_reference.h"

#include <cstring>
#include <vector>

namespace kelvaro {

namespace {

constexpr int kWindowSize = 32768;
constexpr int kMaxCodeLength = 15;

// The two ways a decode stops early; both are caught in InflateStream.
struct DecodeFailure {
  InflateError error;
};
struct LimitReached {};

// A table indexed by the numeric value of a code (most significant bit first). Canonical codes
// of different lengths never share a value, so one entry per value suffices.
struct CodeTable {
  uint8_t lengthByCode[1 << kMaxCodeLength];
  uint16_t symbolByCode[1 << kMaxCodeLength];
};

}  // namespace

struct ReferenceInflater::Context {
  InflateSource* source = nullptr;
  InflateSink* sink = nullptr;
  InflateError error = InflateError::kNone;
  int64_t outputLimit = 0;
  int64_t produced = 0;  // bytes of this stream, for the distance check

  uint8_t window[kWindowSize] = {};
  int windowPosition = 0;
  uint8_t currentByte = 0;
  int bitsLeft = 0;

  CodeTable literalTable;
  CodeTable distanceTable;

  uint8_t ReadDataByte() {
    if (source->next == source->end && !source->Refill()) {
      throw DecodeFailure{InflateError::kInputEnded};
    }
    return *source->next++;
  }

  int ReadBit() {
    if (bitsLeft == 0) {
      currentByte = ReadDataByte();
      bitsLeft = 8;
    }
    int bit = currentByte & 1;
    currentByte >>= 1;
    --bitsLeft;
    return bit;
  }

  // The first bit taken becomes bit 0 of the result.
  int ReadBits(int n) {
    int value = 0;
    for (int i = 0; i < n; ++i) value |= ReadBit() << i;
    return value;
  }

  // Huffman codes are read most significant bit first.
  int ReadCodeBit(int v) { return 2 * v + ReadBit(); }

  void DropBits() { bitsLeft = 0; }

  void Output(uint8_t b) {
    window[windowPosition] = b;
    windowPosition = (windowPosition + 1) & (kWindowSize - 1);
    sink->Write(&b, 1);
    ++produced;
    if (produced == outputLimit) throw LimitReached{};
  }

  // RFC 1951 3.2.2: canonical codes, shorter codes first, equal lengths in symbol order. A set
  // that needs a code value of 2^length or more is over-subscribed and fails with
  // `overSubscribed`.
  static void BuildCodeTable(CodeTable& table, const uint8_t* lengths, int count,
                             InflateError overSubscribed) {
    std::memset(table.lengthByCode, 0, sizeof(table.lengthByCode));
    int code = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
      for (int symbol = 0; symbol < count; ++symbol) {
        if (lengths[symbol] != length) continue;
        if (code >= (1 << length)) throw DecodeFailure{overSubscribed};
        table.lengthByCode[code] = static_cast<uint8_t>(length);
        table.symbolByCode[code] = static_cast<uint16_t>(symbol);
        ++code;
      }
      code *= 2;
    }
  }

  // A bit pattern that is no code within 15 bits fails with `invalidCode`.
  int DecodeSymbol(const CodeTable& table, InflateError invalidCode) {
    int v = 0;
    for (int length = 1; length <= kMaxCodeLength; ++length) {
      v = ReadCodeBit(v);
      if (table.lengthByCode[v] == length) return table.symbolByCode[v];
    }
    throw DecodeFailure{invalidCode};
  }

  void StoredBlock() {
    DropBits();
    int len = ReadDataByte();
    len |= ReadDataByte() << 8;
    ReadDataByte();  // NLEN, not checked
    ReadDataByte();
    for (int i = 0; i < len; ++i) Output(ReadDataByte());
  }

  void FixedTables() {
    // RFC 1951 3.2.6. Literal/length symbols 286 and 287 and distance symbols 30 and 31 take
    // part in the code construction (they shift the 9-bit codes) but never decode.
    uint8_t lengths[288];
    for (int i = 0; i < 144; ++i) lengths[i] = 8;
    for (int i = 144; i < 256; ++i) lengths[i] = 9;
    for (int i = 256; i < 280; ++i) lengths[i] = 7;
    for (int i = 280; i < 288; ++i) lengths[i] = 8;
    BuildCodeTable(literalTable, lengths, 288, InflateError::kLiteralLengthCodeOverSubscribed);
    uint8_t distanceLengths[32];
    std::memset(distanceLengths, 5, sizeof(distanceLengths));
    BuildCodeTable(distanceTable, distanceLengths, 32, InflateError::kDistanceCodeOverSubscribed);
  }

  void DynamicTables() {
    // RFC 1951 3.2.7.
    int hlit = ReadBits(5);
    int hdist = ReadBits(5);
    int hclen = ReadBits(4);
    uint8_t codeLengthLengths[19] = {};
    for (int i = 0; i < hclen + 4; ++i)
      codeLengthLengths[kCodeLengthOrder[i]] = static_cast<uint8_t>(ReadBits(3));
    // Canonical codes of the code-length alphabet.
    int codeLengthCodes[19] = {};
    int code = 0;
    for (int length = 1; length <= 7; ++length) {
      for (int symbol = 0; symbol < 19; ++symbol) {
        if (codeLengthLengths[symbol] != length) continue;
        if (code >= (1 << length)) {
          throw DecodeFailure{InflateError::kCodeLengthCodeOverSubscribed};
        }
        codeLengthCodes[symbol] = code++;
      }
      code *= 2;
    }
    uint8_t lengths[320] = {};
    const int total = hlit + 257 + hdist + 1;
    int previousLength = 0;
    int n = 0;
    while (n < total) {
      int symbol = -1;
      int v = 0;
      for (int length = 1; length <= kMaxCodeLength && symbol < 0; ++length) {
        v = ReadCodeBit(v);
        for (int s = 0; s < 19; ++s) {
          if (codeLengthLengths[s] == length && codeLengthCodes[s] == v) {
            symbol = s;
            break;
          }
        }
      }
      if (symbol < 0) throw DecodeFailure{InflateError::kInvalidCodeLengthCode};
      int repeat = 0;
      int value = 0;
      if (symbol < 16) {
        lengths[n++] = static_cast<uint8_t>(symbol);
        previousLength = symbol;
        continue;
      } else if (symbol == 16) {
        if (n == 0) throw DecodeFailure{InflateError::kRepeatWithoutLength};
        repeat = 3 + ReadBits(2);
        value = previousLength;
      } else if (symbol == 17) {
        repeat = 3 + ReadBits(3);
        previousLength = 0;
      } else {
        repeat = 11 + ReadBits(7);
        previousLength = 0;
      }
      for (int i = 0; i < repeat && n < total; ++i) lengths[n++] = static_cast<uint8_t>(value);
    }
    BuildCodeTable(literalTable, lengths, hlit + 257 < 286 ? hlit + 257 : 286,
                   InflateError::kLiteralLengthCodeOverSubscribed);
    BuildCodeTable(distanceTable, lengths + hlit + 257, hdist + 1 < 30 ? hdist + 1 : 30,
                   InflateError::kDistanceCodeOverSubscribed);
  }

  void HuffmanBlock() {
    for (;;) {
      int symbol = DecodeSymbol(literalTable, InflateError::kInvalidLiteralLengthCode);
      if (symbol < 256) {
        Output(static_cast<uint8_t>(symbol));
        continue;
      }
      if (symbol == 256) return;
      if (symbol > 285) throw DecodeFailure{InflateError::kInvalidLiteralLengthSymbol};
      symbol -= 257;
      int length = kLengthBase[symbol] + ReadBits(kLengthExtra[symbol]);
      int d = DecodeSymbol(distanceTable, InflateError::kInvalidDistanceCode);
      if (d > 29) throw DecodeFailure{InflateError::kInvalidDistanceSymbol};
      int distance = kDistanceBase[d] + ReadBits(kDistanceExtra[d]);
      if (distance > produced) throw DecodeFailure{InflateError::kDistanceTooFarBack};
      for (int i = 0; i < length; ++i) {
        Output(window[(windowPosition - distance) & (kWindowSize - 1)]);
      }
    }
  }

  void Stream() {
    bitsLeft = 0;
    ReadDataByte();  // CMF and FLG, not checked
    ReadDataByte();
    int final = 0;
    do {
      final = ReadBits(1);
      int type = ReadBits(2);
      if (type == 0) {
        StoredBlock();
      } else if (type == 1) {
        FixedTables();
        HuffmanBlock();
      } else if (type == 2) {
        DynamicTables();
        HuffmanBlock();
      }
      // BTYPE 3 is an empty block.
    } while (!final);
    DropBits();
    for (int i = 0; i < 4; ++i) ReadDataByte();  // Adler-32, not checked
  }
};

ReferenceInflater::ReferenceInflater() : context_(std::make_unique<Context>()) {}
ReferenceInflater::~ReferenceInflater() = default;

InflateError ReferenceInflater::error() const { return context_->error; }

InflateResult ReferenceInflater::InflateStream(InflateSource& source, InflateSink& sink,
                                               int64_t outputLimit) {
  Context& c = *context_;
  c.error = InflateError::kNone;
  if (outputLimit <= 0) return InflateResult::kOutputLimit;
  c.source = &source;
  c.sink = &sink;
  c.outputLimit = outputLimit;
  c.produced = 0;
  try {
    c.Stream();
  } catch (const DecodeFailure& failure) {
    c.error = failure.error;
    return InflateResult::kDataError;
  } catch (const LimitReached&) {
    return InflateResult::kOutputLimit;
  }
  return InflateResult::kStreamEnd;
}

}  // namespace kelvaro

// Huffman table building of the JPEG encoder: code lengths from the symbol frequencies of the
// image, limited to 16 bits, then the code words of T.81 Annex C.
#include <cstdint>

#include "jpeg/huffman_codes.h"
#include "jpeg/jpeg_encoder_internal.h"

namespace kelvaro {

namespace {

// Lengths can exceed 16 before limiting: at most one more than the number of halvings of a
// 64-bit total.
constexpr int kMaxRuleLength = 70;

// The code lengths while they are built: how many codes each length has, and the symbols in
// table order (the order the rule gave them lengths, which later steps keep).
struct LengthCounts {
  int count[kMaxRuleLength + 2] = {};
  int longest = 0;
  uint8_t order[256];
  int ordered = 0;

  // The code space the lengths 1..upTo use, in units of 2^-upTo.
  uint64_t CodeSpace(int upTo) const {
    uint64_t used = 0;
    for (int l = 1; l <= upTo; ++l) used += static_cast<uint64_t>(count[l]) << (upTo - l);
    return used;
  }
};

// The halving-threshold rule. Every symbol given length L has a frequency above
// floor(total / 2^L), so the lengths given so far cover less than the whole code space while
// symbols remain; `available` stays positive and the loop ends within 64 halvings. The symbols
// left when they fit the codes of the current length all take that length.
void AssignRuleLengths(const std::array<uint32_t, 256>& frequency, LengthCounts& lengths) {
  uint64_t counter[256];
  uint64_t total = 0;
  int remaining = 0;
  for (int s = 0; s < 256; ++s) {
    counter[s] = frequency[s];
    total += frequency[s];
    if (frequency[s] > 0) ++remaining;
  }
  uint64_t threshold = total;
  int64_t available = 2;
  int length = 1;
  for (;;) {
    threshold >>= 1;
    if (remaining <= available) break;
    for (int s = 0; s < 256; ++s) {
      if (counter[s] > threshold) {
        lengths.order[lengths.ordered++] = static_cast<uint8_t>(s);
        ++lengths.count[length];
        counter[s] = 0;
        --remaining;
        --available;
      }
    }
    ++length;
    available *= 2;
  }
  for (int s = 0; s < 256; ++s) {
    if (counter[s] > 0) {
      lengths.order[lengths.ordered++] = static_cast<uint8_t>(s);
      ++lengths.count[length];
    }
  }
  for (int l = 1; l <= kMaxRuleLength; ++l) {
    if (lengths.count[l]) lengths.longest = l;
  }
}

// T.81 C.2: the all-ones code word of a length is never used. When the rule's lengths fill the
// longest length completely, the last symbol in table order (the last one of the longest length)
// moves one length down.
void KeepAllOnesWordFree(LengthCounts& lengths) {
  if (lengths.longest == 0) return;
  const int longest = lengths.longest;
  if (lengths.CodeSpace(longest) == uint64_t{1} << longest) {
    --lengths.count[longest];
    ++lengths.count[longest + 1];
    ++lengths.longest;
  }
}

// T.81 K.2, Figure K.3 (Adjust_BITS) as printed, for lengths that fill the code space together
// with the reserved all-ones code point: that point joins the longest length as one more code, a
// pair of codes at a length above 16 moves up (their common prefix becomes a code and a shorter
// code splits into two, leaving the code space unchanged), then the reserved code leaves the
// longest length of 16 or less.
void LimitFullCodeSpace(LengthCounts& lengths) {
  int* count = lengths.count;
  ++count[lengths.longest];
  for (int i = lengths.longest; i > 16; --i) {
    while (count[i] > 0) {
      int j = i - 2;
      while (j > 0 && count[j] == 0) --j;
      if (j == 0) break;  // cannot happen in a full code space
      count[i] -= 2;
      count[i - 1] += 1;
      count[j + 1] += 2;
      count[j] -= 1;
    }
  }
  int i = 16;
  while (i > 0 && count[i] == 0) --i;
  --count[i];
}

// Lengths that leave code space free besides the reserved code point: the same pair moves, and
// a single code at the longest length (whose sibling is free) moves up a length; if that would
// use the all-ones word, a shorter code moves one length down as the split of Figure K.3 does.
void LimitWithFreeCodeSpace(LengthCounts& lengths) {
  int* count = lengths.count;
  for (int i = lengths.longest; i > 16; --i) {
    while (count[i] > 0) {
      int j = i - 2;
      while (j > 0 && count[j] == 0) --j;
      if (count[i] >= 2 && j > 0) {
        count[i] -= 2;
        count[i - 1] += 1;
        count[j + 1] += 2;
        count[j] -= 1;
        continue;
      }
      --count[i];
      ++count[i - 1];
      if (lengths.CodeSpace(i) == uint64_t{1} << i && j > 0) {
        --count[j];
        ++count[j + 1];
      }
    }
  }
}

// Brings every length to 16 or less (T.81 K.2).
void LimitToSixteenBits(LengthCounts& lengths) {
  const int longest = lengths.longest;
  if (longest <= 16) return;
  if (lengths.CodeSpace(longest) + 1 == uint64_t{1} << longest) {
    LimitFullCodeSpace(lengths);
  } else {
    LimitWithFreeCodeSpace(lengths);
  }
}

// Table order: the symbols in the order the rule gave them lengths; the counts (possibly changed
// by the limit) give the lengths in that order. Then the code words in table order (T.81 C.2),
// filed by symbol.
void FileCodeWords(const LengthCounts& lengths, JpegHuffmanTable& table) {
  table.symbolCount = lengths.ordered;
  for (int k = 0; k < lengths.ordered; ++k) table.symbols[k] = lengths.order[k];
  for (int l = 1; l <= 16; ++l) table.counts[l] = static_cast<uint8_t>(lengths.count[l]);

  uint16_t codeWords[256];
  GenerateCodeWords(table.counts.data() + 1, codeWords);
  int k = 0;
  for (int l = 1; l <= 16; ++l) {
    for (int c = 0; c < lengths.count[l]; ++c, ++k) {
      const uint8_t symbol = table.symbols[k];
      table.code[symbol] = codeWords[k];
      table.length[symbol] = static_cast<uint8_t>(l);
    }
  }
}

}  // namespace

void BuildJpegHuffmanTable(const std::array<uint32_t, 256>& frequency, JpegHuffmanTable& table) {
  table = JpegHuffmanTable{};
  LengthCounts lengths;
  AssignRuleLengths(frequency, lengths);
  KeepAllOnesWordFree(lengths);
  LimitToSixteenBits(lengths);
  FileCodeWords(lengths, table);
}

}  // namespace kelvaro
